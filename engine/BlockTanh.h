#pragma once
// tanh of a run of floats, the same bits as std::tanh(float) of the C library this is built
// against, eight values at a time. The library's float tanh (by its expm1) takes one value per
// call and was a third of the leveler's time (warmth shapes every sample of both channels); the
// same operations in vectors give the same roundings, flushed denormals included. A test
// compares the two across the float range.

namespace orvane {

// values[i] = std::tanh(values[i]) for i < count.
void tanhInPlace(float* values, int count);

}  // namespace orvane
