// Compiled with -mavx2 -mfma -mavx512f -mavx512vl; only called after a run-time check of the
// processor. The same arithmetic per output as the AVX2 kernels: two vectors' panel products in
// 512-bit registers whose halves are the two vectors' 256-bit accumulators, and the blocked product
// on 512-bit strips.
#include "platform/nn/kernels/MatMulBlocks.h"
#include "platform/nn/kernels/MatVecPanels.h"

namespace nn::detail {

namespace {
// (the zero-masked forms: the plain ones leave an undefined register that GCC 12 warns about)
constexpr __mmask8 kAll = 0xFF;
// eight floats of the first vector in the low half, eight of the second in the high half
inline __m512 halves(__m256 first, __m256 second) {
    const __m512d low = _mm512_maskz_insertf64x4(kAll, _mm512_setzero_pd(), _mm256_castps_pd(first), 0);
    return _mm512_castpd_ps(_mm512_maskz_insertf64x4(kAll, low, _mm256_castps_pd(second), 1));
}
// the same eight weights in both halves
inline __m512 twice(const float* p) {
    return _mm512_castpd_ps(_mm512_maskz_broadcast_f64x4(kAll, _mm256_castps_pd(_mm256_load_ps(p))));
}
inline __m256 half(__m512 v, int which) {
    return _mm256_castpd_ps(which == 0 ? _mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0)
                                       : _mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1));
}
}  // namespace

// Two vectors against the panels at once: each weight chunk is loaded once into both halves of a
// register and meets both vectors in one FMA, so each half runs exactly the FMA chains of the
// one-vector kernel (panelProduct) for its vector, with half the instructions of two passes.
void matVecPanelsPairAvx512(const float* p, const float* x0, const float* x1, float* y0, float* y1,
                            const float* bias, int rows, int cols) {
    const int full = cols / 8 * 8;
    const int rest = cols - full;
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPanelMask + 8 - rest));
    float* const y[2] = {y0, y1};
    for (int r = 0; r < rows; r += 4) {
        __m512 a[4], b[4];
        for (int i = 0; i < 4; ++i) a[i] = b[i] = _mm512_setzero_ps();
        int c = 0;
        for (; c + 16 <= full; c += 16, p += 64) {
            const __m512 xv = halves(_mm256_loadu_ps(x0 + c), _mm256_loadu_ps(x1 + c));
            const __m512 xw = halves(_mm256_loadu_ps(x0 + c + 8), _mm256_loadu_ps(x1 + c + 8));
            for (int i = 0; i < 4; ++i) {
                a[i] = _mm512_fmadd_ps(twice(p + 8 * i), xv, a[i]);
                b[i] = _mm512_fmadd_ps(twice(p + 32 + 8 * i), xw, b[i]);
            }
        }
        if (c < full) {
            const __m512 xv = halves(_mm256_loadu_ps(x0 + c), _mm256_loadu_ps(x1 + c));
            for (int i = 0; i < 4; ++i) a[i] = _mm512_fmadd_ps(twice(p + 8 * i), xv, a[i]);
            p += 32;
            c += 8;
        }
        if (rest) {
            // the panel's zero padding meets masked-out (zero) lanes of x
            const __m512 xv = halves(_mm256_maskload_ps(x0 + c, mask), _mm256_maskload_ps(x1 + c, mask));
            for (int i = 0; i < 4; ++i) b[i] = _mm512_fmadd_ps(twice(p + 8 * i), xv, b[i]);
            p += 32;
        }
        for (int l = 0; l < 2; ++l) {
            // the four row sums side by side, as the one-vector kernel adds them
            __m256 s[4];
            for (int i = 0; i < 4; ++i) s[i] = _mm256_add_ps(half(a[i], l), half(b[i], l));
            const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(s[0], s[1]), _mm256_hadd_ps(s[2], s[3]));
            __m128 v = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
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

// The blocked product on 16-column strips: half the broadcasts of W per product, the same bits.
void matMulAvx512(const float* w, const float* x, float* y, int m, int k, int n, const float* bias,
                  bool relu) {
    blockedMatMul<Zmm>(w, x, y, m, k, n, bias, relu);
}

void matMulRowsAvx512(const float* w, const float* x, const int* rowAt, float* y, int m, int k, int n,
                      const float* bias, bool relu) {
    blockedMatMul<Zmm, true>(w, x, y, m, k, n, bias, relu, rowAt);
}

}  // namespace nn::detail
