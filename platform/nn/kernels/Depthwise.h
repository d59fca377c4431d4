// Depthwise convolution of one channel: each output channel reads only its own input channel, so it
// is a direct sum over the kernel taps, no column matrix. An AVX2/FMA version is used when the
// processor has it (see MatVec.h).
#pragma once

#include <cstddef>
#include <vector>

namespace nn {

struct DepthwiseShape {
    int channels = 1;
    int h = 1, w = 1;    // input rows and columns
    int oh = 1, ow = 1;  // output rows and columns
    int kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1, ph = 0, pw = 0;

    // Per tap column j: input column offset j·dw − pw and the output columns [first, last] that
    // read inside [0, w). Computed by prepare(), once, not per channel.
    struct TapColumns {
        int off, first, last;
    };
    std::vector<TapColumns> taps;
    // The vector kernel first lays every input row between zeros: `rowFloats` per row, the row at
    // `rowLeft`, so that taps outside it read zeros. Computed by prepare().
    int rowLeft = 0, rowFloats = 0;
    void prepare();
    // Temporary floats depthwiseConv needs.
    size_t scratchFloats() const { return size_t(channels) * size_t(h) * size_t(rowFloats) + 8; }
};

// For each channel c: y[c][oy][ox] = bias[c] + Σ_ij k[c][i][j] · x[c][oy·sh − ph + i·dh][ox·sw − pw + j·dw],
// over taps inside x; with `relu` negative results become zero. `bias` may be null; `scratch` holds
// s.scratchFloats().
void depthwiseConv(const float* x, const float* k, float* y, const float* bias, bool relu,
                   const DepthwiseShape& s, float* scratch);

namespace detail {
void depthwiseConvGeneric(const float* x, const float* k, float* y, const float* bias, bool relu,
                          const DepthwiseShape& s);
void depthwiseConvAvx2(const float* x, const float* k, float* y, const float* bias, bool relu,
                       const DepthwiseShape& s, float* scratch);
}  // namespace detail

}  // namespace nn
