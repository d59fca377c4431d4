// Matrix products: MatMul, Gemm and two-operand Einsum.
#pragma once

#include "platform/nn/kernels/Kernel.h"

namespace nn {

// Broadcasting batched product of a by b; a known b is laid out once for matrix × vector runs. A
// bias, when given, is added along the last axis.
std::unique_ptr<Kernel> makeMatMulKernel(const std::vector<int64_t>& a, const std::vector<int64_t>& b,
                                         const Value* bKnown, const Value* bias = nullptr);
std::unique_ptr<Kernel> makeGemmKernel(const KernelSetup& s);
// The equation as the analysis expanded it (no ellipsis).
std::unique_ptr<Kernel> makeEinsumKernel(const KernelSetup& s);

}  // namespace nn
