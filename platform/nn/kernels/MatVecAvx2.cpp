// Compiled with -mavx2 -mfma; only called after a run-time check of the processor.
#include "platform/nn/kernels/MatVec.h"
#include "platform/nn/kernels/MatVecPanels.h"

#include <immintrin.h>

namespace nn::detail {

namespace {
// loaded from kMask + 8 - count: the first `count` lanes set
alignas(32) const int kMask[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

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

void matVecAvx2(const float* w, const float* x, float* y, int rows, int cols) {
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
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
    panelProducts<1>(p, &x, &y, bias, rows, cols);
}

}  // namespace nn::detail

namespace nn::detail {

namespace {

// R rows of W against V strips of 8 columns of X: R·V independent accumulators, starting from the
// rows' biases; `mask` covers the last strip when the columns run out.
template <int R, int V, bool Masked>
__attribute__((always_inline)) inline void block(const float* w, const float* x, float* y, int k, int n,
                                                 int c, __m256i mask, const float* bias, bool relu) {
    __m256 acc[R][V];
    for (int i = 0; i < R; ++i)
        for (int v = 0; v < V; ++v) acc[i][v] = bias ? _mm256_broadcast_ss(bias + i) : _mm256_setzero_ps();
    for (int q = 0; q < k; ++q) {
        const float* xq = x + size_t(q) * size_t(n) + c;
        __m256 xv[V];
        for (int v = 0; v < V; ++v)
            xv[v] =
                (Masked && v == V - 1) ? _mm256_maskload_ps(xq + 8 * v, mask) : _mm256_loadu_ps(xq + 8 * v);
        for (int i = 0; i < R; ++i) {
            const __m256 wv = _mm256_broadcast_ss(w + size_t(i) * size_t(k) + q);
            for (int v = 0; v < V; ++v) acc[i][v] = _mm256_fmadd_ps(wv, xv[v], acc[i][v]);
        }
    }
    for (int i = 0; i < R; ++i)
        for (int v = 0; v < V; ++v) {
            float* yo = y + size_t(i) * size_t(n) + c + 8 * v;
            if (relu) acc[i][v] = _mm256_max_ps(acc[i][v], _mm256_setzero_ps());
            if (Masked && v == V - 1)
                _mm256_maskstore_ps(yo, mask, acc[i][v]);
            else
                _mm256_storeu_ps(yo, acc[i][v]);
        }
}

template <int R>
__attribute__((always_inline)) inline void rows(const float* w, const float* x, float* y, int k, int n,
                                                const float* bias, bool relu) {
    int c = 0;
    // about eight accumulators whatever the row count, enough to cover the FMA latency
    if constexpr (R <= 2) {
        for (; c + 32 <= n; c += 32) block<R, 4, false>(w, x, y, k, n, c, __m256i{}, bias, relu);
    }
    if constexpr (R < 8) {
        for (; c + 16 <= n; c += 16) block<R, 2, false>(w, x, y, k, n, c, __m256i{}, bias, relu);
    }
    for (; c + 8 <= n; c += 8) block<R, 1, false>(w, x, y, k, n, c, __m256i{}, bias, relu);
    if (c < n) {
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kMask + 8 - (n - c)));
        block<R, 1, true>(w, x, y, k, n, c, mask, bias, relu);
    }
}

}  // namespace

void matMulAvx2(const float* w, const float* x, float* y, int m, int k, int n, const float* bias, bool relu) {
    auto wr = [&](int r) { return w + size_t(r) * size_t(k); };
    auto yr = [&](int r) { return y + size_t(r) * size_t(n); };
    auto br = [&](int r) { return bias ? bias + r : nullptr; };
    int r = 0;
    // six rows against 16 columns (two 8-column strips): twelve accumulators in flight, each k step
    // six broadcasts of W and two loads of X that use a whole cache line
    for (; r + 6 <= m; r += 6) rows<6>(wr(r), x, yr(r), k, n, br(r), relu);
    for (; r + 4 <= m; r += 4) rows<4>(wr(r), x, yr(r), k, n, br(r), relu);
    if (m - r == 3)
        rows<3>(wr(r), x, yr(r), k, n, br(r), relu);
    else if (m - r == 2)
        rows<2>(wr(r), x, yr(r), k, n, br(r), relu);
    else if (m - r == 1)
        rows<1>(wr(r), x, yr(r), k, n, br(r), relu);
}

}  // namespace nn::detail
