// Reductions over axes and the softmax.
#pragma once

#include "platform/nn/kernels/Kernel.h"

namespace nn {

enum class Reduction { Sum, Mean, Max, Min, Prod, SumSquare, L2 };

// `axes` normalised and sorted out by the caller; `outCount` elements in the output.
std::unique_ptr<Kernel> makeReduceKernel(Reduction op, const std::vector<int64_t>& x,
                                         const std::vector<int64_t>& axes, int64_t outCount);
// Softmax along an axis of `length` between `outer` and `inner` elements.
std::unique_ptr<Kernel> makeSoftmaxKernel(int64_t outer, int64_t length, int64_t inner);

}  // namespace nn
