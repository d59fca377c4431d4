// Row-major matrix products for one-frame runs, the hot paths of the engine. An AVX2/FMA version
// is chosen at run time when the processor has it.
#pragma once

#include <cstddef>
#include <vector>

namespace nn {

// y[rows] = W[rows × cols] · x[cols]
void matVec(const float* w, const float* x, float* y, int rows, int cols);

// Y[m × n] = W[m × k] · X[k × n], all row-major and densely packed; with `bias`, bias[i] is added to
// row i, and with `relu` negative results become zero.
void matMul(const float* w, const float* x, float* y, int m, int k, int n, const float* bias = nullptr,
            bool relu = false);

// The same product (with AVX2; the bits of matMul for n > 1) with row q of X starting at
// x + rowAt[q]: rows read in place, such as shifted views of a padded input instead of an im2col
// copy. Only while vectorKernelsEnabled().
void matMulRows(const float* w, const float* x, const int* rowAt, float* y, int m, int k, int n,
                const float* bias = nullptr, bool relu = false);

// A constant matrix laid out once for repeated products with vectors. With AVX2 it is stored as
// panels of four rows whose columns are interleaved eight at a time, so a product reads the weights
// as one contiguous, cache-line aligned stream (one-frame runs are bound by reading the weights, and
// two streams' vectors share one read); otherwise it stays row-major for the generic kernel. The
// layout is fixed at construction.
class PackedMatrix {
public:
    PackedMatrix() = default;
    PackedMatrix(const float* rowMajor, int rows, int cols);
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    bool empty() const { return rows_ == 0; }

    // y[rows] = W · x (+ bias[rows] when bias is given)
    void apply(const float* x, float* y, const float* bias = nullptr) const;
    // y0 = W · x0 and y1 = W · x1 (+ bias), the weights read once; each result has exactly the bits
    // apply() gives for its vector.
    void applyPair(const float* x0, const float* x1, float* y0, float* y1, const float* bias = nullptr) const;

private:
    const float* data() const { return buf_.data() + offset_; }
    std::vector<float> buf_;
    size_t offset_ = 0;  // to the first 64-byte aligned float of buf_
    int rows_ = 0, cols_ = 0;
    bool panels_ = false;
};

namespace detail {
void matVecGeneric(const float* w, const float* x, float* y, int rows, int cols);
void matVecAvx2(const float* w, const float* x, float* y, int rows, int cols);
void matMulGeneric(const float* w, const float* x, float* y, int m, int k, int n);
void matMulAvx2(const float* w, const float* x, float* y, int m, int k, int n, const float* bias, bool relu);
void matMulAvx512(const float* w, const float* x, float* y, int m, int k, int n, const float* bias,
                  bool relu);
void matMulRowsAvx2(const float* w, const float* x, const int* rowAt, float* y, int m, int k, int n,
                    const float* bias, bool relu);
void matMulRowsAvx512(const float* w, const float* x, const int* rowAt, float* y, int m, int k, int n,
                      const float* bias, bool relu);

constexpr int kPanelRows = 4;
constexpr int kPanelCols = 8;
// W in panels (rows padded to kPanelRows, columns to kPanelCols, with zeros) times x[cols], and the
// same for two vectors at once with identical results per vector (AVX-512VL).
void matVecPanelsAvx2(const float* panels, const float* x, float* y, const float* bias, int rows, int cols);
void matVecPanelsPairAvx512(const float* panels, const float* x0, const float* x1, float* y0, float* y1,
                            const float* bias, int rows, int cols);

// Whether the AVX2 kernels are used: true when the processor has AVX2 and FMA, unless turned off
// here (tests use this to exercise the generic kernels on any machine). Takes effect for products
// and for matrices packed afterwards.
bool vectorKernelsEnabled();
void setVectorKernelsEnabled(bool on);
// Whether two-vector products read the weights once (AVX-512VL present and vector kernels on);
// otherwise they are two one-vector products.
bool pairKernelEnabled();
}  // namespace detail

}  // namespace nn
