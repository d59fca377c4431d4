// The panel matrix-vector product: per row, one FMA chain over the even column chunks and one over
// the odd ones, so eight chains hide the FMA latency while the weights stream in order. The
// two-vector kernel (MatVecAvx512.cpp) runs exactly these chains for each of its vectors. Needs AVX2
// and FMA.
#pragma once

#include "platform/nn/kernels/MatVec.h"

#include <immintrin.h>

namespace nn::detail {

// loaded from kPanelMask + 8 - count: the first `count` lanes set
alignas(32) inline const int kPanelMask[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// y = W · x (+ bias) for one vector against the panels.
__attribute__((always_inline)) inline void panelProduct(const float* p, const float* x, float* y,
                                                        const float* bias, int rows, int cols) {
    static_assert(kPanelRows == 4 && kPanelCols == 8, "the kernel is written for 4 × 8 panel chunks");
    const int full = cols / 8 * 8;
    const int rest = cols - full;
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPanelMask + 8 - rest));
    for (int r = 0; r < rows; r += 4) {
        __m256 a[4], b[4];
        for (int i = 0; i < 4; ++i) a[i] = b[i] = _mm256_setzero_ps();
        int c = 0;
        for (; c + 16 <= full; c += 16, p += 64) {
            const __m256 xv = _mm256_loadu_ps(x + c), xw = _mm256_loadu_ps(x + c + 8);
            for (int i = 0; i < 4; ++i) {
                a[i] = _mm256_fmadd_ps(_mm256_load_ps(p + 8 * i), xv, a[i]);
                b[i] = _mm256_fmadd_ps(_mm256_load_ps(p + 32 + 8 * i), xw, b[i]);
            }
        }
        if (c < full) {
            const __m256 xv = _mm256_loadu_ps(x + c);
            for (int i = 0; i < 4; ++i) a[i] = _mm256_fmadd_ps(_mm256_loadu_ps(p + 8 * i), xv, a[i]);
            p += 32;
            c += 8;
        }
        if (rest) {
            // the panel's zero padding meets masked-out (zero) lanes of x
            const __m256 xv = _mm256_maskload_ps(x + c, mask);
            for (int i = 0; i < 4; ++i) b[i] = _mm256_fmadd_ps(_mm256_loadu_ps(p + 8 * i), xv, b[i]);
            p += 32;
        }
        // the four row sums side by side
        const __m256 s = _mm256_hadd_ps(_mm256_hadd_ps(_mm256_add_ps(a[0], b[0]), _mm256_add_ps(a[1], b[1])),
                                        _mm256_hadd_ps(_mm256_add_ps(a[2], b[2]), _mm256_add_ps(a[3], b[3])));
        __m128 v = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
        if (r + 4 <= rows) {
            if (bias) v = _mm_add_ps(v, _mm_loadu_ps(bias + r));
            _mm_storeu_ps(y + r, v);
        } else {
            alignas(16) float t[4];
            _mm_store_ps(t, v);
            for (int i = 0; r + i < rows; ++i) y[r + i] = t[i] + (bias ? bias[r + i] : 0.0f);
        }
    }
}

}  // namespace nn::detail
