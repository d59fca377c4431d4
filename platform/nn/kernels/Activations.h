// Vectorised logistic and tanh (Eigen's rational approximations, a few ulp from the exact values),
// shared by the element-wise and the recurrent kernels.
#pragma once

#include <Eigen/Core>

#include <cstddef>

namespace nn {

inline void sigmoidInto(const float* x, float* y, size_t n) {
    Eigen::Map<Eigen::ArrayXf>(y, Eigen::Index(n)) =
        Eigen::Map<const Eigen::ArrayXf>(x, Eigen::Index(n)).logistic();
}
inline void tanhInto(const float* x, float* y, size_t n) {
    Eigen::Map<Eigen::ArrayXf>(y, Eigen::Index(n)) =
        Eigen::Map<const Eigen::ArrayXf>(x, Eigen::Index(n)).tanh();
}

}  // namespace nn
