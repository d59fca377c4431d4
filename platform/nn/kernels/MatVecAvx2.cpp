// Compiled with -mavx2 -mfma; only called after a run-time check of the processor.
#include "platform/nn/kernels/MatMulBlocks.h"
#include "platform/nn/kernels/MatVec.h"
#include "platform/nn/kernels/MatVecPanels.h"

#include <immintrin.h>

namespace nn::detail {

namespace {

// Adds the eight lanes by folding: upper half onto lower, then odd lanes onto even ones, then lane
// 2 onto lane 0. For 1 to 8 the first fold gives 6, 8, 10, 12, the second leaves 14 and 22 in
// lanes 0 and 2, and the last gives 36.
inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    __m128 sh = _mm_movehdup_ps(lo);
    __m128 s = _mm_add_ps(lo, sh);
    sh = _mm_movehl_ps(sh, s);
    s = _mm_add_ss(s, sh);
    return _mm_cvtss_f32(s);
}
}  // namespace

// Computes y = W · x for W stored row by row without padding. Blocks of four rows share each load
// of x; with rows = 6, rows 0 to 3 go together and rows 4 and 5 singly. y must not overlap x,
// which is read again for later rows.
void matVecAvx2(const float* w, const float* x, float* y, int rows, int cols) {
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
        // Widened before multiplying, so a large matrix does not overflow int.
        const float* w0 = w + size_t(r) * size_t(cols);
        const float* w1 = w0 + cols;
        const float* w2 = w1 + cols;
        const float* w3 = w2 + cols;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
               a3 = _mm256_setzero_ps();
        // second set of accumulators so the FMA latency does not limit the weight stream
        __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(),
               b3 = _mm256_setzero_ps();
        int c = 0;
        // With cols = 27 this loop takes columns 0 to 15, the next 16 to 23 and the scalar tail 24
        // to 26, so no load reaches past a row or past x.
        for (; c + 16 <= cols; c += 16) {
            const __m256 xv = _mm256_loadu_ps(x + c), xw = _mm256_loadu_ps(x + c + 8);
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w0 + c), xv, a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w1 + c), xv, a1);
            a2 = _mm256_fmadd_ps(_mm256_loadu_ps(w2 + c), xv, a2);
            a3 = _mm256_fmadd_ps(_mm256_loadu_ps(w3 + c), xv, a3);
            b0 = _mm256_fmadd_ps(_mm256_loadu_ps(w0 + c + 8), xw, b0);
            b1 = _mm256_fmadd_ps(_mm256_loadu_ps(w1 + c + 8), xw, b1);
            b2 = _mm256_fmadd_ps(_mm256_loadu_ps(w2 + c + 8), xw, b2);
            b3 = _mm256_fmadd_ps(_mm256_loadu_ps(w3 + c + 8), xw, b3);
        }
        // The 8-wide loop continues only the a sums, so the b sums must be folded in before the
        // horizontal add.
        a0 = _mm256_add_ps(a0, b0);
        a1 = _mm256_add_ps(a1, b1);
        a2 = _mm256_add_ps(a2, b2);
        a3 = _mm256_add_ps(a3, b3);
        for (; c + 8 <= cols; c += 8) {
            const __m256 xv = _mm256_loadu_ps(x + c);
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w0 + c), xv, a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w1 + c), xv, a1);
            a2 = _mm256_fmadd_ps(_mm256_loadu_ps(w2 + c), xv, a2);
            a3 = _mm256_fmadd_ps(_mm256_loadu_ps(w3 + c), xv, a3);
        }
        float s0 = hsum(a0), s1 = hsum(a1), s2 = hsum(a2), s3 = hsum(a3);
        for (; c < cols; ++c) {
            s0 += w0[c] * x[c];
            s1 += w1[c] * x[c];
            s2 += w2[c] * x[c];
            s3 += w3[c] * x[c];
        }
        y[r] = s0;
        y[r + 1] = s1;
        y[r + 2] = s2;
        y[r + 3] = s3;
    }
    // Up to three leftover rows use a single FMA chain, so their rounding can differ from that of
    // the same row inside a block of four.
    for (; r < rows; ++r) {
        const float* wr = w + size_t(r) * size_t(cols);
        __m256 a = _mm256_setzero_ps();
        int c = 0;
        for (; c + 8 <= cols; c += 8) a = _mm256_fmadd_ps(_mm256_loadu_ps(wr + c), _mm256_loadu_ps(x + c), a);
        float s = hsum(a);
        for (; c < cols; ++c) s += wr[c] * x[c];
        y[r] = s;
    }
}

// One vector against the panel layout of PackedMatrix (see MatVecPanels.h).
void matVecPanelsAvx2(const float* p, const float* x, float* y, const float* bias, int rows, int cols) {
    // p must be 32-byte aligned, since the 16-column loop uses aligned loads; x, y and bias need
    // not be. A null bias adds nothing.
    panelProduct(p, x, y, bias, rows, cols);
}

}  // namespace nn::detail

namespace nn::detail {

void matMulAvx2(const float* w, const float* x, float* y, int m, int k, int n, const float* bias, bool relu) {
    blockedMatMul<Ymm>(w, x, y, m, k, n, bias, relu);
}

void matMulRowsAvx2(const float* w, const float* x, const int* rowAt, float* y, int m, int k, int n,
                    const float* bias, bool relu) {
    // The true template argument goes together with passing rowAt; the plain product above gives
    // neither.
    blockedMatMul<Ymm, true>(w, x, y, m, k, n, bias, relu, rowAt);
}

}  // namespace nn::detail
