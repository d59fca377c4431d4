// The panel matrix-vector product for one or two vectors, written once so that both give each
// vector the same bits: per row, one FMA chain over the even column chunks and one over the odd
// ones, so eight chains per vector hide the FMA latency while the weights stream in order. Included
// by the kernel files of each instruction set; needs AVX2 and FMA, and for two vectors the 32
// vector registers of AVX-512VL (sixteen accumulators).
#pragma once

#include "platform/nn/kernels/MatVec.h"

#include <immintrin.h>

namespace nn::detail {

// loaded from kPanelMask + 8 - count: the first `count` lanes set
alignas(32) inline const int kPanelMask[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

template <int L>
__attribute__((always_inline)) inline void panelProducts(const float* p, const float* const* x,
                                                         float* const* y, const float* bias, int rows,
                                                         int cols) {
    static_assert(kPanelRows == 4 && kPanelCols == 8, "the kernel is written for 4 × 8 panel chunks");
    const int full = cols / 8 * 8;
    const int rest = cols - full;
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPanelMask + 8 - rest));
    for (int r = 0; r < rows; r += 4) {
        __m256 a[L][4], b[L][4];
        for (int l = 0; l < L; ++l)
            for (int i = 0; i < 4; ++i) a[l][i] = b[l][i] = _mm256_setzero_ps();
        int c = 0;
        for (; c + 16 <= full; c += 16, p += 64) {
            __m256 xv[L], xw[L];
            for (int l = 0; l < L; ++l)
                xv[l] = _mm256_loadu_ps(x[l] + c), xw[l] = _mm256_loadu_ps(x[l] + c + 8);
            // each weight chunk loaded once, whatever the number of vectors
            for (int i = 0; i < 4; ++i) {
                __m256 w = _mm256_load_ps(p + 8 * i), v = _mm256_load_ps(p + 32 + 8 * i);
                if constexpr (L > 1) {
                    // kept in registers: folded into each FMA, the loads would outnumber the FMAs
                    asm("" : "+v"(w), "+v"(v));
                }
                for (int l = 0; l < L; ++l) {
                    a[l][i] = _mm256_fmadd_ps(w, xv[l], a[l][i]);
                    b[l][i] = _mm256_fmadd_ps(v, xw[l], b[l][i]);
                }
            }
        }
        if (c < full) {
            for (int l = 0; l < L; ++l) {
                const __m256 xv = _mm256_loadu_ps(x[l] + c);
                for (int i = 0; i < 4; ++i)
                    a[l][i] = _mm256_fmadd_ps(_mm256_loadu_ps(p + 8 * i), xv, a[l][i]);
            }
            p += 32;
            c += 8;
        }
        if (rest) {
            // the panel's zero padding meets masked-out (zero) lanes of x
            for (int l = 0; l < L; ++l) {
                const __m256 xv = _mm256_maskload_ps(x[l] + c, mask);
                for (int i = 0; i < 4; ++i)
                    b[l][i] = _mm256_fmadd_ps(_mm256_loadu_ps(p + 8 * i), xv, b[l][i]);
            }
            p += 32;
        }
        for (int l = 0; l < L; ++l) {
            // the four row sums side by side
            const __m256 s = _mm256_hadd_ps(
                _mm256_hadd_ps(_mm256_add_ps(a[l][0], b[l][0]), _mm256_add_ps(a[l][1], b[l][1])),
                _mm256_hadd_ps(_mm256_add_ps(a[l][2], b[l][2]), _mm256_add_ps(a[l][3], b[l][3])));
            __m128 v = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
            float* yl = y[l];
            if (r + 4 <= rows) {
                if (bias) v = _mm_add_ps(v, _mm_loadu_ps(bias + r));
                _mm_storeu_ps(yl + r, v);
            } else {
                alignas(16) float t[4];
                _mm_store_ps(t, v);
                for (int i = 0; r + i < rows; ++i) yl[r + i] = t[i] + (bias ? bias[r + i] : 0.0f);
            }
        }
    }
}

}  // namespace nn::detail
