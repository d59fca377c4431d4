// Row-major matrix × vector, the hot path of one-frame runs. An AVX2/FMA version is chosen at
// run time when the processor has it.
#pragma once

namespace nn {

// y[rows] = W[rows × cols] · x[cols]
void matVec(const float* w, const float* x, float* y, int rows, int cols);

namespace detail {
void matVecGeneric(const float* w, const float* x, float* y, int rows, int cols);
void matVecAvx2(const float* w, const float* x, float* y, int rows, int cols);
}  // namespace detail

}  // namespace nn
