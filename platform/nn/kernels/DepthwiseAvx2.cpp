// Compiled with -mavx2 -mfma; only called after a run-time check of the processor.
#include "platform/nn/kernels/Depthwise.h"

#include <immintrin.h>

namespace nn::detail {

// Eight output columns per step; stride 2 (the down-sampling layers) reads sixteen input columns and
// keeps the even ones. Columns the vectors cannot reach safely are summed one by one.
void depthwiseConvAvx2(const float* x, const float* k, float* y, const float* bias, bool relu,
                       const DepthwiseShape& s) {
    const int inPlane = s.h * s.w, outPlane = s.oh * s.ow;
    const __m256 zero = _mm256_setzero_ps();
    for (int c = 0; c < s.channels; ++c, x += inPlane, y += outPlane, k += s.kh * s.kw) {
        const float b = bias ? bias[c] : 0.0f;
        const __m256 bv = _mm256_set1_ps(b);
        int p = 0;
        for (; p + 8 <= outPlane; p += 8) _mm256_storeu_ps(y + p, bv);
        for (; p < outPlane; ++p) y[p] = b;
        for (int oy = 0; oy < s.oh; ++oy) {
            float* yr = y + oy * s.ow;
            for (int i = 0; i < s.kh; ++i) {
                const int iy = oy * s.sh - s.ph + i * s.dh;
                if (iy < 0 || iy >= s.h) continue;
                const float* xr = x + iy * s.w;
                for (int j = 0; j < s.kw; ++j) {
                    const auto [off, first, last] = s.taps[size_t(j)];
                    const float kv = k[i * s.kw + j];
                    const __m256 kk = _mm256_set1_ps(kv);
                    int ox = first;
                    if (s.sw == 1) {
                        for (; ox + 7 <= last; ox += 8)
                            _mm256_storeu_ps(yr + ox, _mm256_fmadd_ps(kk, _mm256_loadu_ps(xr + ox + off),
                                                                      _mm256_loadu_ps(yr + ox)));
                    } else if (s.sw == 2) {
                        // input columns 2·ox + off .. 2·ox + off + 15 must lie inside the row
                        for (; ox + 7 <= last && 2 * ox + off + 16 <= s.w; ox += 8) {
                            const __m256 a = _mm256_loadu_ps(xr + 2 * ox + off),
                                         bb = _mm256_loadu_ps(xr + 2 * ox + off + 8);
                            const __m256 even = _mm256_castpd_ps(_mm256_permute4x64_pd(
                                _mm256_castps_pd(_mm256_shuffle_ps(a, bb, _MM_SHUFFLE(2, 0, 2, 0))),
                                _MM_SHUFFLE(3, 1, 2, 0)));
                            _mm256_storeu_ps(yr + ox, _mm256_fmadd_ps(kk, even, _mm256_loadu_ps(yr + ox)));
                        }
                    }
                    for (; ox <= last; ++ox) yr[ox] += kv * xr[ox * s.sw + off];
                }
            }
        }
        if (relu) {
            for (p = 0; p + 8 <= outPlane; p += 8)
                _mm256_storeu_ps(y + p, _mm256_max_ps(_mm256_loadu_ps(y + p), zero));
            for (; p < outPlane; ++p) y[p] = y[p] > 0.0f ? y[p] : 0.0f;
        }
    }
}

}  // namespace nn::detail
