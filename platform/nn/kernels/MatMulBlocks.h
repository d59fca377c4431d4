// The register-blocked matrix product Y = W·X (+ bias, Relu), written once for 256-bit and 512-bit
// vectors. Every output is one FMA chain from its bias over the k products in order, so the two
// widths give the same bits. Included by the kernel file of each instruction set.
#pragma once

#include <immintrin.h>

#include <cstddef>

namespace nn::detail {

// loaded from kBlockMask + 8 - count: the first `count` lanes set
alignas(32) inline const int kBlockMask[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

struct Ymm {
    using V = __m256;
    using M = __m256i;
    static constexpr int kWidth = 8;
    static M mask(int count) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kBlockMask + 8 - count));
    }
    static V zero() { return _mm256_setzero_ps(); }
    static V broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static V load(const float* p, M m) { return _mm256_maskload_ps(p, m); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static V max(V a, V b) { return _mm256_max_ps(a, b); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static void store(float* p, M m, V v) { _mm256_maskstore_ps(p, m, v); }
};

#ifdef __AVX512F__
struct Zmm {
    using V = __m512;
    using M = __mmask16;
    static constexpr int kWidth = 16;
    static M mask(int count) { return M((1u << count) - 1u); }
    static V zero() { return _mm512_setzero_ps(); }
    static V broadcast(const float* p) { return _mm512_set1_ps(*p); }
    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static V load(const float* p, M m) { return _mm512_maskz_loadu_ps(m, p); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static V max(V a, V b) { return _mm512_mask_max_ps(a, 0xFFFF, a, b); }  // the plain form warns in GCC 12
    static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    static void store(float* p, M m, V v) { _mm512_mask_storeu_ps(p, m, v); }
};
#endif

// R rows of W against V strips of columns of X: R·V independent accumulators, starting from the
// rows' biases; `mask` covers the last strip when the columns run out. Row q of X starts at x + q·n,
// or, with a table of rows, at x + rowAt[q] (rows of n columns read in place from a larger array).
template <class S, int R, int V, bool Masked, bool Table>
__attribute__((always_inline)) inline void block(const float* w, const float* x, const int* rowAt, float* y,
                                                 int k, int n, int c, typename S::M mask, const float* bias,
                                                 bool relu) {
    constexpr int W = S::kWidth;
    typename S::V acc[R][V];
    for (int i = 0; i < R; ++i)
        for (int v = 0; v < V; ++v) acc[i][v] = bias ? S::broadcast(bias + i) : S::zero();
    for (int q = 0; q < k; ++q) {
        const float* xq;
        if constexpr (Table)
            xq = x + rowAt[q] + c;
        else
            xq = x + size_t(q) * size_t(n) + c;
        typename S::V xv[V];
        for (int v = 0; v < V; ++v)
            xv[v] = (Masked && v == V - 1) ? S::load(xq + W * v, mask) : S::load(xq + W * v);
        for (int i = 0; i < R; ++i) {
            const typename S::V wv = S::broadcast(w + size_t(i) * size_t(k) + q);
            for (int v = 0; v < V; ++v) acc[i][v] = S::fma(wv, xv[v], acc[i][v]);
        }
    }
    for (int i = 0; i < R; ++i)
        for (int v = 0; v < V; ++v) {
            float* yo = y + size_t(i) * size_t(n) + c + W * v;
            if (relu) acc[i][v] = S::max(acc[i][v], S::zero());
            if (Masked && v == V - 1)
                S::store(yo, mask, acc[i][v]);
            else
                S::store(yo, acc[i][v]);
        }
}

template <class S, int R, bool Table>
__attribute__((always_inline)) inline void rows(const float* w, const float* x, const int* rowAt, float* y,
                                                int k, int n, const float* bias, bool relu) {
    constexpr int W = S::kWidth;
    using M = typename S::M;
    int c = 0;
    // about eight accumulators whatever the row count, enough to cover the FMA latency
    if constexpr (R <= 2) {
        for (; c + 4 * W <= n; c += 4 * W)
            block<S, R, 4, false, Table>(w, x, rowAt, y, k, n, c, M(), bias, relu);
    }
    if constexpr (R < 8) {
        for (; c + 2 * W <= n; c += 2 * W)
            block<S, R, 2, false, Table>(w, x, rowAt, y, k, n, c, M(), bias, relu);
    }
    for (; c + W <= n; c += W) block<S, R, 1, false, Table>(w, x, rowAt, y, k, n, c, M(), bias, relu);
    if (c < n) block<S, R, 1, true, Table>(w, x, rowAt, y, k, n, c, S::mask(n - c), bias, relu);
}

// With Table, row q of X starts at x + rowAt[q]; else X is dense, k rows of n.
template <class S, bool Table = false>
void blockedMatMul(const float* w, const float* x, float* y, int m, int k, int n, const float* bias,
                   bool relu, const int* rowAt = nullptr) {
    auto wr = [&](int r) { return w + size_t(r) * size_t(k); };
    auto yr = [&](int r) { return y + size_t(r) * size_t(n); };
    auto br = [&](int r) { return bias ? bias + r : nullptr; };
    int r = 0;
    // six rows against two strips: twelve accumulators in flight, each k step six broadcasts of W
    // and two loads of X
    for (; r + 6 <= m; r += 6) rows<S, 6, Table>(wr(r), x, rowAt, yr(r), k, n, br(r), relu);
    for (; r + 4 <= m; r += 4) rows<S, 4, Table>(wr(r), x, rowAt, yr(r), k, n, br(r), relu);
    if (m - r == 3)
        rows<S, 3, Table>(wr(r), x, rowAt, yr(r), k, n, br(r), relu);
    else if (m - r == 2)
        rows<S, 2, Table>(wr(r), x, rowAt, yr(r), k, n, br(r), relu);
    else if (m - r == 1)
        rows<S, 1, Table>(wr(r), x, rowAt, yr(r), k, n, br(r), relu);
}

}  // namespace nn::detail
