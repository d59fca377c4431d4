// Row-major matrix products for one-frame runs, the hot paths of the engine. An AVX2/FMA version
// is chosen at run time when the processor has it.
#pragma once

namespace nn {

// y[rows] = W[rows × cols] · x[cols]
void matVec(const float* w, const float* x, float* y, int rows, int cols);

// Y[m × n] = W[m × k] · X[k × n], all row-major and densely packed.
void matMul(const float* w, const float* x, float* y, int m, int k, int n);

namespace detail {
void matVecGeneric(const float* w, const float* x, float* y, int rows, int cols);
void matVecAvx2(const float* w, const float* x, float* y, int rows, int cols);
void matMulGeneric(const float* w, const float* x, float* y, int m, int k, int n);
void matMulAvx2(const float* w, const float* x, float* y, int m, int k, int n);
}  // namespace detail

}  // namespace nn
