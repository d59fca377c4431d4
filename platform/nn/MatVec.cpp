#include "platform/nn/MatVec.h"

#include <Eigen/Core>

namespace nn {

namespace detail {
void matVecGeneric(const float* w, const float* x, float* y, int rows, int cols) {
    using RowMat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Eigen::Map<Eigen::VectorXf>(y, rows).noalias() =
        Eigen::Map<const RowMat>(w, rows, cols) * Eigen::Map<const Eigen::VectorXf>(x, cols);
}
}  // namespace detail

namespace {
using Fn = void (*)(const float*, const float*, float*, int, int);
Fn choose() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return detail::matVecAvx2;
    return detail::matVecGeneric;
}
const Fn kMatVec = choose();
}  // namespace

void matVec(const float* w, const float* x, float* y, int rows, int cols) { kMatVec(w, x, y, rows, cols); }

}  // namespace nn
