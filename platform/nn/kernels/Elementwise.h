// Element-wise kernels: copies, unary functions, broadcasting binary operators and per-channel
// affine transforms.
#pragma once

#include "platform/nn/kernels/Kernel.h"

namespace nn {

enum class UnaryOp {
    Relu,
    Sigmoid,
    Tanh,
    LeakyRelu,  // a: alpha
    Sqrt,
    Neg,
    Exp,
    Log,
    Abs,
    Clip,  // a: low, b: high
    Reciprocal,
    Softplus,
    Elu,          // a: alpha
    HardSigmoid,  // a: alpha, b: beta
    Erf,
    Floor,
    Ceil,
    Sin,
    Cos,
    Affine  // x·a + b
};

enum class BinaryOp { Add, Sub, Mul, Div, Pow, Max, Min };

std::unique_ptr<Kernel> makeCopyKernel(int64_t count);
std::unique_ptr<Kernel> makeUnaryKernel(UnaryOp op, int64_t count, float a = 0.0f, float b = 0.0f);
// Broadcasts the operands' shapes to `out`.
std::unique_ptr<Kernel> makeBinaryKernel(BinaryOp op, const std::vector<int64_t>& a,
                                         const std::vector<int64_t>& b, const std::vector<int64_t>& out);
// y = x·scale[c] + shift[c] over [outer, channels, inner].
std::unique_ptr<Kernel> makeChannelAffineKernel(std::vector<float> scale, std::vector<float> shift,
                                                int64_t outer, int64_t inner);

}  // namespace nn
