/*
 * Computes depthwise convolutions straight from the kernel taps. DepthwiseShape::prepare() must
 * run first, since both the scalar loop and the vector kernel index its tap table. depthwiseConv
 * then picks one of the two on each call.
 */
#include "platform/nn/kernels/Depthwise.h"

#include "platform/nn/kernels/MatVec.h"

#include <algorithm>

namespace nn {

void DepthwiseShape::prepare() {
    taps.clear();
    for (int j = 0; j < kw; ++j) {
        const int off = j * dw - pw;
        const int first = off >= 0 ? 0 : (-off + sw - 1) / sw;
        // The -1 is needed because division truncates towards zero: -1 / 2 would give 0 and admit
        // a column outside the row. With w = 8, ow = 4, sw = 2 and off = -1, first is 1 and last
        // is 3.
        const int last = w - 1 - off < 0 ? -1 : std::min(ow - 1, (w - 1 - off) / sw);
        taps.push_back({off, first, last});
    }
    // the vector kernel reads eight output columns at a time, sixteen input columns per vector at
    // stride 2
    rowLeft = 0;
    int right = 0;
    const int vectors = (ow + 7) / 8;
    for (const auto& t : taps) {
        rowLeft = std::max(rowLeft, -t.off);
        right = std::max(right, (vectors * 8 - 1) * sw + t.off + 16 - w);
    }
    rowFloats = (rowLeft + w + right + 7) / 8 * 8;
}

namespace detail {
void depthwiseConvGeneric(const float* x, const float* k, float* y, const float* bias, bool relu,
                          const DepthwiseShape& s) {
    const int inPlane = s.h * s.w, outPlane = s.oh * s.ow;
    for (int c = 0; c < s.channels; ++c, x += inPlane, y += outPlane, k += s.kh * s.kw) {
        std::fill(y, y + outPlane, bias ? bias[c] : 0.0f);
        for (int oy = 0; oy < s.oh; ++oy) {
            float* yr = y + oy * s.ow;
            for (int i = 0; i < s.kh; ++i) {
                const int iy = oy * s.sh - s.ph + i * s.dh;
                // Skipping a row outside the input has the effect of zero padding.
                if (iy < 0 || iy >= s.h) continue;
                const float* xr = x + iy * s.w;
                for (int j = 0; j < s.kw; ++j) {
                    const auto [off, first, last] = s.taps[size_t(j)];
                    const float kv = k[i * s.kw + j];
                    if (s.sw == 1)
                        for (int ox = first; ox <= last; ++ox) yr[ox] += kv * xr[ox + off];
                    else
                        for (int ox = first; ox <= last; ++ox) yr[ox] += kv * xr[ox * s.sw + off];
                }
            }
        }
        // Clamping waits until every tap is summed, as partial sums may dip below zero; a NaN also
        // becomes zero.
        if (relu)
            for (int p = 0; p < outPlane; ++p) y[p] = y[p] > 0.0f ? y[p] : 0.0f;
    }
}
}  // namespace detail

void depthwiseConv(const float* x, const float* k, float* y, const float* bias, bool relu,
                   const DepthwiseShape& s, float* scratch) {
    // The vector kernel loads columns at stride 1 or 2 only; the scalar loop takes any stride and
    // leaves `scratch` untouched.
    if (detail::vectorKernelsEnabled() && (s.sw == 1 || s.sw == 2))
        detail::depthwiseConvAvx2(x, k, y, bias, relu, s, scratch);
    else
        detail::depthwiseConvGeneric(x, k, y, bias, relu, s);
}

}  // namespace nn
