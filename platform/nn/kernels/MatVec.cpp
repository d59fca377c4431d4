/*
 * Routes matrix products to AVX-512, AVX2 or Eigen code, according to processor features read once
 * at start-up and a switch that can turn the vector code off. matVec and matMul read the switch on
 * each call, whereas a PackedMatrix reads it when built and then keeps to the kernels that fit its
 * layout. The Eigen products take no bias or Relu, so their callers apply these in a second pass.
 */
#include "platform/nn/kernels/MatVec.h"

#include <Eigen/Core>

#include <atomic>
#include <cstdint>

namespace nn {

namespace detail {
using RowMat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// noalias() lets Eigen write straight into y without a temporary, so y must not overlap w or x.
void matVecGeneric(const float* w, const float* x, float* y, int rows, int cols) {
    Eigen::Map<Eigen::VectorXf>(y, rows).noalias() =
        Eigen::Map<const RowMat>(w, rows, cols) * Eigen::Map<const Eigen::VectorXf>(x, cols);
}

void matMulGeneric(const float* w, const float* x, float* y, int m, int k, int n) {
    Eigen::Map<RowMat>(y, m, n).noalias() =
        Eigen::Map<const RowMat>(w, m, k) * Eigen::Map<const RowMat>(x, k, n);
}
}  // namespace detail

namespace {
bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
// These three are initialised in order: hasAvx2() sets up the CPU data that the next line queries,
// and the switch starts from its result.
const bool kHasAvx2 = hasAvx2();
const bool kHasAvx512vl = kHasAvx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
std::atomic<bool> gAvx2{kHasAvx2};

bool avx2() { return gAvx2.load(std::memory_order_relaxed); }
}  // namespace

namespace detail {
bool vectorKernelsEnabled() { return avx2(); }
// Turning the switch on has no effect on a processor without AVX2 and FMA.
void setVectorKernelsEnabled(bool on) { gAvx2.store(on && kHasAvx2, std::memory_order_relaxed); }
bool pairKernelEnabled() { return avx2() && kHasAvx512vl; }
}  // namespace detail

void matVec(const float* w, const float* x, float* y, int rows, int cols) {
    if (avx2())
        detail::matVecAvx2(w, x, y, rows, cols);
    else
        detail::matVecGeneric(w, x, y, rows, cols);
}

void matMul(const float* w, const float* x, float* y, int m, int k, int n, const float* bias, bool relu) {
    if (avx2() && n > 1)
        return kHasAvx512vl ? detail::matMulAvx512(w, x, y, m, k, n, bias, relu)
                            : detail::matMulAvx2(w, x, y, m, k, n, bias, relu);
    if (n == 1)
        matVec(w, x, y, m, k);
    else
        detail::matMulGeneric(w, x, y, m, k, n);
    for (int i = 0; i < m && (bias || relu); ++i) {
        float* yr = y + size_t(i) * size_t(n);
        const float b = bias ? bias[i] : 0.0f;
        for (int j = 0; j < n; ++j) {
            const float v = yr[j] + b;
            // Written as !(v > 0) so that NaN becomes 0 as well.
            yr[j] = relu && !(v > 0.0f) ? 0.0f : v;
        }
    }
}

void matMulRows(const float* w, const float* x, const int* rowAt, float* y, int m, int k, int n,
                const float* bias, bool relu) {
    if (kHasAvx512vl)
        detail::matMulRowsAvx512(w, x, rowAt, y, m, k, n, bias, relu);
    else
        detail::matMulRowsAvx2(w, x, rowAt, y, m, k, n, bias, relu);
}

PackedMatrix::PackedMatrix(const float* w, int rows, int cols) : rows_(rows), cols_(cols), panels_(avx2()) {
    constexpr size_t kAlignFloats = 16;  // 64 bytes
    using detail::kPanelCols;
    using detail::kPanelRows;
    // Rounds up to whole panels: 6 × 10 is stored as 8 × 16, and the padding keeps the zeros
    // assigned below.
    const size_t pr = size_t((rows + kPanelRows - 1) / kPanelRows) * kPanelRows;
    const size_t pc = size_t((cols + kPanelCols - 1) / kPanelCols) * kPanelCols;
    const size_t n = panels_ ? pr * pc : size_t(rows) * size_t(cols);
    buf_.assign(n + kAlignFloats, 0.0f);
    // Floats to skip to reach a 64-byte boundary: an address 5 floats past one gives 11. The outer
    // remainder turns 16 into 0.
    offset_ = (kAlignFloats - (reinterpret_cast<uintptr_t>(buf_.data()) / sizeof(float)) % kAlignFloats) %
              kAlignFloats;
    float* d = buf_.data() + offset_;
    if (!panels_) {
        std::copy(w, w + n, d);
        return;
    }
    // panel p, column chunk q: kPanelRows × kPanelCols floats, row by row
    for (size_t r = 0; r < size_t(rows); ++r)
        for (size_t c = 0; c < size_t(cols); ++c) {
            // For 10 columns (pc = 16), r = 5 and c = 10 give p = 1, i = 1, q = 1, j = 2, hence
            // index 64 + 32 + 8 + 2 = 106.
            const size_t p = r / kPanelRows, i = r % kPanelRows, q = c / kPanelCols, j = c % kPanelCols;
            d[p * kPanelRows * pc + q * kPanelRows * kPanelCols + i * kPanelCols + j] =
                w[r * size_t(cols) + c];
        }
}

void PackedMatrix::apply(const float* x, float* y, const float* bias) const {
    // Tests the stored layout, not the current switch, since panel data makes sense only to the
    // panel kernels.
    if (panels_) return detail::matVecPanelsAvx2(data(), x, y, bias, rows_, cols_);
    detail::matVecGeneric(data(), x, y, rows_, cols_);
    if (bias)
        for (int r = 0; r < rows_; ++r) y[r] += bias[r];
}

void PackedMatrix::applyPair(const float* x0, const float* x1, float* y0, float* y1,
                             const float* bias) const {
    if (panels_ && kHasAvx512vl)
        return detail::matVecPanelsPairAvx512(data(), x0, x1, y0, y1, bias, rows_, cols_);
    apply(x0, y0, bias);
    apply(x1, y1, bias);
}

}  // namespace nn
