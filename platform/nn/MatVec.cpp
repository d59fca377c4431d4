/*
 * Sends each product to an AVX2/FMA kernel or an Eigen fallback, by a flag worked out once during
 * static initialization.
 */
#include "platform/nn/MatVec.h"

#include <Eigen/Core>

namespace nn {

namespace detail {
using RowMat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

void matVecGeneric(const float* w, const float* x, float* y, int rows, int cols) {
    // noalias() writes straight into y without a temporary, so y must not overlap w or x.
    Eigen::Map<Eigen::VectorXf>(y, rows).noalias() =
        Eigen::Map<const RowMat>(w, rows, cols) * Eigen::Map<const Eigen::VectorXf>(x, cols);
}

void matMulGeneric(const float* w, const float* x, float* y, int m, int k, int n) {
    Eigen::Map<RowMat>(y, m, n).noalias() = Eigen::Map<const RowMat>(w, m, k) * Eigen::Map<const RowMat>(x, k, n);
}
}  // namespace detail

namespace {
bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
// Zero until its initializer runs, so an earlier call from another file's static initializer takes
// the generic path.
const bool kAvx2 = hasAvx2();
}  // namespace

void matVec(const float* w, const float* x, float* y, int rows, int cols) {
    if (kAvx2) detail::matVecAvx2(w, x, y, rows, cols);
    else detail::matVecGeneric(w, x, y, rows, cols);
}

void matMul(const float* w, const float* x, float* y, int m, int k, int n) {
    // With n == 1, X and Y are contiguous columns, which is the layout matVec expects.
    if (n == 1) return matVec(w, x, y, m, k);
    if (kAvx2) detail::matMulAvx2(w, x, y, m, k, n);
    else detail::matMulGeneric(w, x, y, m, k, n);
}

}  // namespace nn
