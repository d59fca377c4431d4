// Compiled with -mavx2 -mfma; only called after a run-time check of the processor.
#include "platform/nn/kernels/Depthwise.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace nn::detail {

namespace {
// loaded from kLanes + 8 - count: the first `count` lanes set
alignas(32) const int kLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// Eight input columns from `x` at stride 1 or 2 (sixteen read, the even ones kept).
template <int Stride>
__attribute__((always_inline)) inline __m256 columns(const float* x) {
    if constexpr (Stride == 1) {
        return _mm256_loadu_ps(x);
    } else {
        const __m256 a = _mm256_loadu_ps(x), b = _mm256_loadu_ps(x + 8);
        return _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

// The `n` floats of x between zeros: `left` before them, up to `size` in all (eight at a time; the
// last group of x masked, as x may end there).
inline void padRow(const float* x, float* row, int n, int left, int size) {
    for (int i = 0; i < left; ++i) row[i] = 0.0f;
    float* r = row + left;
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(r + i, _mm256_loadu_ps(x + i));
    if (i < n) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanes + 8 - (n - i)));
        _mm256_storeu_ps(r + i, _mm256_maskload_ps(x + i, m));
        i += 8;
    }
    for (i += left; i < size; i += 8) _mm256_storeu_ps(row + i, _mm256_setzero_ps());
}

struct Rows {
    const DepthwiseShape& s;
    const float* rows;  // the channel's input rows, each between zeros (DepthwiseShape::rowFloats)
};

// V vectors of output columns from column `start·8` of output row oy of one channel, all in registers.
template <int V, int Stride>
__attribute__((always_inline)) inline void outputVectors(const Rows& r, const float* k, float* yr, float b,
                                                         bool relu, int oy, int start) {
    const DepthwiseShape& s = r.s;
    __m256 acc[V];
    for (int v = 0; v < V; ++v) acc[v] = _mm256_set1_ps(b);
    for (int i = 0; i < s.kh; ++i) {
        const int iy = oy * s.sh - s.ph + i * s.dh;
        if (iy < 0 || iy >= s.h) continue;
        for (int j = 0; j < s.kw; ++j) {
            const __m256 kk = _mm256_set1_ps(k[i * s.kw + j]);
            const float* xr =
                r.rows + iy * s.rowFloats + s.rowLeft + s.taps[size_t(j)].off + start * 8 * Stride;
            for (int v = 0; v < V; ++v)
                acc[v] = _mm256_fmadd_ps(kk, columns<Stride>(xr + v * 8 * Stride), acc[v]);
        }
    }
    for (int v = 0; v < V; ++v) {
        if (relu) acc[v] = _mm256_max_ps(acc[v], _mm256_setzero_ps());
        const int ox = (start + v) * 8;
        if (ox + 8 <= s.ow) {
            _mm256_storeu_ps(yr + ox, acc[v]);
        } else {
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanes + 8 - (s.ow - ox)));
            _mm256_maskstore_ps(yr + ox, m, acc[v]);
        }
    }
}

constexpr int kMaxVectors = 6;  // accumulators held at once: 48 output columns

template <int Stride>
void outputRow(const Rows& r, const float* k, float* yr, float b, bool relu, int oy) {
    const int vectors = (r.s.ow + 7) / 8;
    for (int start = 0; start < vectors; start += kMaxVectors) {
        switch (std::min(kMaxVectors, vectors - start)) {
            case 1: outputVectors<1, Stride>(r, k, yr, b, relu, oy, start); break;
            case 2: outputVectors<2, Stride>(r, k, yr, b, relu, oy, start); break;
            case 3: outputVectors<3, Stride>(r, k, yr, b, relu, oy, start); break;
            case 4: outputVectors<4, Stride>(r, k, yr, b, relu, oy, start); break;
            case 5: outputVectors<5, Stride>(r, k, yr, b, relu, oy, start); break;
            default: outputVectors<6, Stride>(r, k, yr, b, relu, oy, start); break;
        }
    }
}
// Eight input columns at stride 1 or 2 read straight from a row, lanes outside it masked to zero
// (`m`: one mask per eight floats read).
template <int Stride>
__attribute__((always_inline)) inline __m256 maskedColumns(const float* x, const __m256i* m) {
    if constexpr (Stride == 1) {
        return _mm256_maskload_ps(x, m[0]);
    } else {
        const __m256 a = _mm256_maskload_ps(x, m[0]), b = _mm256_maskload_ps(x + 8, m[1]);
        return _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

// One input row per channel, one output row and three taps (the streaming layers): the sums of
// outputVectors in the same order, read from the input itself through masks worked out once for all
// channels (no rows laid between zeros, no loop per tap).
template <int V, int Stride>
void singleRowsOfThreeTaps(const float* x, const float* k, float* y, const float* bias, bool relu,
                           const DepthwiseShape& s) {
    constexpr int N = V * Stride;  // input vectors per tap
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), below = _mm256_set1_epi32(-1),
                  width = _mm256_set1_epi32(s.w);
    __m256i mask[3][N];
    int off[3];
    for (int j = 0; j < 3; ++j) {
        off[j] = s.taps[size_t(j)].off;
        for (int q = 0; q < N; ++q) {
            const __m256i at = _mm256_add_epi32(iota, _mm256_set1_epi32(q * 8 + off[j]));
            mask[j][q] = _mm256_and_si256(_mm256_cmpgt_epi32(at, below), _mm256_cmpgt_epi32(width, at));
        }
    }
    const int tail = s.ow - (V - 1) * 8;  // columns of the last vector that are stored
    const __m256i store = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanes + 8 - tail));
    for (int c = 0; c < s.channels; ++c, x += s.w, k += 3, y += s.ow) {
        const __m256 k0 = _mm256_set1_ps(k[0]), k1 = _mm256_set1_ps(k[1]), k2 = _mm256_set1_ps(k[2]);
        __m256 acc[V];
        for (int v = 0; v < V; ++v) acc[v] = _mm256_set1_ps(bias ? bias[c] : 0.0f);
        for (int v = 0; v < V; ++v)
            acc[v] = _mm256_fmadd_ps(
                k0, maskedColumns<Stride>(x + off[0] + v * 8 * Stride, mask[0] + v * Stride), acc[v]);
        for (int v = 0; v < V; ++v)
            acc[v] = _mm256_fmadd_ps(
                k1, maskedColumns<Stride>(x + off[1] + v * 8 * Stride, mask[1] + v * Stride), acc[v]);
        for (int v = 0; v < V; ++v)
            acc[v] = _mm256_fmadd_ps(
                k2, maskedColumns<Stride>(x + off[2] + v * 8 * Stride, mask[2] + v * Stride), acc[v]);
        for (int v = 0; v < V; ++v) {
            if (relu) acc[v] = _mm256_max_ps(acc[v], _mm256_setzero_ps());
            if (v < V - 1 || tail == 8)
                _mm256_storeu_ps(y + v * 8, acc[v]);
            else
                _mm256_maskstore_ps(y + v * 8, store, acc[v]);
        }
    }
}

template <int Stride>
bool singleRows(const float* x, const float* k, float* y, const float* bias, bool relu,
                const DepthwiseShape& s) {
    switch ((s.ow + 7) / 8) {
        case 1: singleRowsOfThreeTaps<1, Stride>(x, k, y, bias, relu, s); return true;
        case 2: singleRowsOfThreeTaps<2, Stride>(x, k, y, bias, relu, s); return true;
        case 3: singleRowsOfThreeTaps<3, Stride>(x, k, y, bias, relu, s); return true;
        case 4: singleRowsOfThreeTaps<4, Stride>(x, k, y, bias, relu, s); return true;
        case 5: singleRowsOfThreeTaps<5, Stride>(x, k, y, bias, relu, s); return true;
        case 6: singleRowsOfThreeTaps<6, Stride>(x, k, y, bias, relu, s); return true;
        default: return false;
    }
}
}  // namespace

// Eight output columns per vector, every tap summed in registers before one store; strides 1 and 2
// (the down-sampling layers). First every input row is laid between zeros in the scratch space, so
// the taps that fall outside it read zeros and every column takes the vector path (and no load waits
// for a store just made); the last vector's surplus columns are not stored. One-row layers of three
// taps read their input directly instead (see singleRowsOfThreeTaps).
void depthwiseConvAvx2(const float* x, const float* k, float* y, const float* bias, bool relu,
                       const DepthwiseShape& s, float* scratch) {
    if (s.h == 1 && s.oh == 1 && s.kh == 1 && s.ph == 0 && s.kw == 3 &&
        (s.sw == 1 ? singleRows<1>(x, k, y, bias, relu, s) : singleRows<2>(x, k, y, bias, relu, s)))
        return;
    const int inPlane = s.h * s.w, outPlane = s.oh * s.ow;
    for (int r = 0; r < s.channels * s.h; ++r)
        padRow(x + r * s.w, scratch + r * s.rowFloats, s.w, s.rowLeft, s.rowFloats);
    for (int c = 0; c < s.channels; ++c, y += outPlane, k += s.kh * s.kw) {
        const float b = bias ? bias[c] : 0.0f;
        const Rows rows{s, scratch + size_t(c) * size_t(s.h) * size_t(s.rowFloats)};
        for (int oy = 0; oy < s.oh; ++oy) {
            if (s.sw == 1)
                outputRow<1>(rows, k, y + oy * s.ow, b, relu, oy);
            else
                outputRow<2>(rows, k, y + oy * s.ow, b, relu, oy);
        }
    }
    (void)inPlane;
}

}  // namespace nn::detail
