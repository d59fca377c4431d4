#include "platform/stretch/FloatRealFft.h"

#include <cmath>
#include <numbers>

namespace stretch {

namespace {

// Compiled for AVX2 and for the baseline, the loader picking one (no FMA, so every machine
// computes the same bits). Thread-sanitized builds keep the baseline: the picker runs before the
// sanitizer's runtime is up.
#if defined(__SANITIZE_THREAD__)
#define STRETCH_AVX2_CLONES
#else
#define STRETCH_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// One decimation-in-frequency stage of span h over the whole array: a, b = a + b, (a - b) w.
STRETCH_AVX2_CLONES void stage(float* __restrict re, float* __restrict im, const float* __restrict wr,
                               const float* __restrict wi, int count, int h) {
    for (int s = 0; s < count; s += 2 * h) {
        float* ar = re + s;
        float* ai = im + s;
        float* br = re + s + h;
        float* bi = im + s + h;
        for (int i = 0; i < h; ++i) {
            const float dr = ar[i] - br[i], di = ai[i] - bi[i];
            ar[i] += br[i];
            ai[i] += bi[i];
            br[i] = dr * wr[i] - di * wi[i];
            bi[i] = dr * wi[i] + di * wr[i];
        }
    }
}

// Two stages in one pass, spans 2h then h: each group of four points a0..a3 (h apart) goes through
// both stages' butterflies while in registers, operation for operation as the two passes would
// compute them, so the bits are the same with half the trips through the arrays.
STRETCH_AVX2_CLONES void stagePair(float* __restrict re, float* __restrict im, const float* __restrict wr,
                                   const float* __restrict wi, const float* __restrict vr,
                                   const float* __restrict vi, int count, int h) {
    for (int s = 0; s < count; s += 4 * h) {
        float* r0 = re + s;
        float* i0 = im + s;
        float* r1 = r0 + h;
        float* i1 = i0 + h;
        float* r2 = r1 + h;
        float* i2 = i1 + h;
        float* r3 = r2 + h;
        float* i3 = i2 + h;
        // The eight runs never overlap (each is h long, h apart).
#pragma GCC ivdep
        for (int i = 0; i < h; ++i) {
            // Span 2h: (a0, a2) with w[i], (a1, a3) with w[h + i].
            const float d2r = r0[i] - r2[i], d2i = i0[i] - i2[i];
            const float d3r = r1[i] - r3[i], d3i = i1[i] - i3[i];
            const float b0r = r0[i] + r2[i], b0i = i0[i] + i2[i];
            const float b1r = r1[i] + r3[i], b1i = i1[i] + i3[i];
            const float b2r = d2r * wr[i] - d2i * wi[i], b2i = d2r * wi[i] + d2i * wr[i];
            const float b3r = d3r * wr[h + i] - d3i * wi[h + i], b3i = d3r * wi[h + i] + d3i * wr[h + i];
            // Span h: (b0, b1) and (b2, b3), both with v[i].
            const float e1r = b0r - b1r, e1i = b0i - b1i;
            const float e3r = b2r - b3r, e3i = b2i - b3i;
            r0[i] = b0r + b1r;
            i0[i] = b0i + b1i;
            r1[i] = e1r * vr[i] - e1i * vi[i];
            i1[i] = e1r * vi[i] + e1i * vr[i];
            r2[i] = b2r + b3r;
            i2[i] = b2i + b3i;
            r3[i] = e3r * vr[i] - e3i * vi[i];
            i3[i] = e3r * vi[i] + e3i * vr[i];
        }
    }
}

// The last two stages (spans 2 and 1, twiddles 1 and -i) as one four-point step per group.
STRETCH_AVX2_CLONES void lastStages(float* __restrict re, float* __restrict im, int count) {
    for (int s = 0; s < count; s += 4) {
        float* r = re + s;
        float* i = im + s;
        // Span 2: (0, 2) and (1, 3), the second pair's difference turned by -i.
        const float a0r = r[0] + r[2], a0i = i[0] + i[2];
        const float a2r = r[0] - r[2], a2i = i[0] - i[2];
        const float a1r = r[1] + r[3], a1i = i[1] + i[3];
        const float a3r = i[1] - i[3], a3i = r[3] - r[1];
        // Span 1.
        r[0] = a0r + a1r;
        i[0] = a0i + a1i;
        r[1] = a0r - a1r;
        i[1] = a0i - a1i;
        r[2] = a2r + a3r;
        i[2] = a2i + a3i;
        r[3] = a2r - a3r;
        i[3] = a2i - a3i;
    }
}

// The last two stages fused with the reordering into natural order, four groups at a time: the
// group whose outputs land at u, u + 2q, u + q and u + 3q (q = half / 4) starts at reversed[u], so
// four neighbouring u gather four groups, transposed into vectors of each group's first point,
// second point, ...; the same operations as lastStages, and four contiguous stores per part.
#pragma GCC diagnostic ignored "-Wpsabi"
using Four = float __attribute__((vector_size(4 * sizeof(float))));
// Unaligned loads and stores straight into the arrays of floats (may alias them).
using UnalignedFour =
    float __attribute__((vector_size(4 * sizeof(float)), aligned(sizeof(float)), may_alias));

// Vectors reach helpers by reference only: by value across a call between the AVX2 clone and code
// without AVX they would change the calling convention, which clang refuses.
__attribute__((always_inline)) inline void gatherGroups(const float* __restrict x, const int* __restrict at,
                                                        Four& p0, Four& p1, Four& p2, Four& p3) {
    const Four g0 = *reinterpret_cast<const UnalignedFour*>(x + at[0]);
    const Four g1 = *reinterpret_cast<const UnalignedFour*>(x + at[1]);
    const Four g2 = *reinterpret_cast<const UnalignedFour*>(x + at[2]);
    const Four g3 = *reinterpret_cast<const UnalignedFour*>(x + at[3]);
    const Four t0 = __builtin_shufflevector(g0, g1, 0, 4, 1, 5);
    const Four t1 = __builtin_shufflevector(g0, g1, 2, 6, 3, 7);
    const Four t2 = __builtin_shufflevector(g2, g3, 0, 4, 1, 5);
    const Four t3 = __builtin_shufflevector(g2, g3, 2, 6, 3, 7);
    p0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    p1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    p2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    p3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

STRETCH_AVX2_CLONES void lastStagesInOrder(const float* __restrict re, const float* __restrict im,
                                           const int* __restrict reversed, float* __restrict zr,
                                           float* __restrict zi, int half) {
    const int q = half / 4;
    const auto store = [](float* p, const Four& v) { *reinterpret_cast<UnalignedFour*>(p) = v; };
    for (int u = 0; u < q; u += 4) {
        Four r0, r1, r2, r3, i0, i1, i2, i3;
        gatherGroups(re, reversed + u, r0, r1, r2, r3);
        gatherGroups(im, reversed + u, i0, i1, i2, i3);
        // Span 2: (0, 2) and (1, 3), the second pair's difference turned by -i.
        const Four a0r = r0 + r2, a0i = i0 + i2;
        const Four a2r = r0 - r2, a2i = i0 - i2;
        const Four a1r = r1 + r3, a1i = i1 + i3;
        const Four a3r = i1 - i3, a3i = r3 - r1;
        // Span 1; point j of a group goes to u + (0, 2q, q, 3q)[j].
        store(zr + u, a0r + a1r);
        store(zi + u, a0i + a1i);
        store(zr + u + 2 * q, a0r - a1r);
        store(zi + u + 2 * q, a0i - a1i);
        store(zr + u + q, a2r + a3r);
        store(zi + u + q, a2i + a3i);
        store(zr + u + 3 * q, a2r - a3r);
        store(zi + u + 3 * q, a2i - a3i);
    }
}

// Bins 1 .. half - 1 of the real transform from the half transform z in natural order.
STRETCH_AVX2_CLONES void unpack(const float* __restrict zr, const float* __restrict zi,
                                const float* __restrict wcos, const float* __restrict wsin, float* __restrict bins,
                                int half) {
    for (int k = 1; k < half; ++k) {
        const int b = half - k;
        const float er = 0.5f * (zr[k] + zr[b]), ei = 0.5f * (zi[k] - zi[b]);
        const float orr = 0.5f * (zi[k] + zi[b]), oi = -0.5f * (zr[k] - zr[b]);
        const float wr = wcos[k], wi = wsin[k];
        bins[2 * k] = er + (wr * orr - wi * oi);
        bins[2 * k + 1] = ei + (wr * oi + wi * orr);
    }
}

// Z[k] for k = 1 .. half - 1 from the bins, real and imaginary parts exchanged.
STRETCH_AVX2_CLONES void pack(const float* __restrict bins, const float* __restrict wcos,
                              const float* __restrict wsin, float* __restrict re, float* __restrict im, int half) {
    for (int k = 1; k < half; ++k) {
        const float ar = bins[2 * k], ai = bins[2 * k + 1];
        const float br = bins[2 * (half - k)], bi = -bins[2 * (half - k) + 1];
        const float er = ar + br, ei = ai + bi;
        const float dr = ar - br, di = ai - bi;
        const float wr = wcos[k], wi = -wsin[k];
        const float orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        im[k] = er - oi;
        re[k] = ei + orr;
    }
}

}  // namespace

void FloatRealFft::resize(int size) {
    n = size;
    half = n / 2;
    int bits = 0;
    while ((1 << bits) < half) ++bits;
    reversed.assign(static_cast<size_t>(half), 0);
    for (int i = 0; i < half; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed[static_cast<size_t>(i)] = r;
    }
    stageCos.assign(static_cast<size_t>(half), 1.0f);
    stageSin.assign(static_cast<size_t>(half), 0.0f);
    for (int h = 1; h < half; h <<= 1)
        for (int i = 0; i < h; ++i) {
            const double angle = std::numbers::pi * i / h;
            stageCos[static_cast<size_t>(h + i)] = static_cast<float>(std::cos(angle));
            stageSin[static_cast<size_t>(h + i)] = static_cast<float>(-std::sin(angle));
        }
    splitCos.assign(static_cast<size_t>(half + 1), 0.0f);
    splitSin.assign(static_cast<size_t>(half + 1), 0.0f);
    for (int k = 0; k <= half; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / n;
        splitCos[static_cast<size_t>(k)] = static_cast<float>(std::cos(angle));
        splitSin[static_cast<size_t>(k)] = static_cast<float>(-std::sin(angle));
    }
    re.assign(static_cast<size_t>(half), 0.0f);
    im.assign(static_cast<size_t>(half), 0.0f);
    zr.assign(static_cast<size_t>(half), 0.0f);
    zi.assign(static_cast<size_t>(half), 0.0f);
}

void FloatRealFft::complexForward(float* r, float* i) {
    int h = half / 2;
    for (; h >= 8; h >>= 2)
        stagePair(r, i, stageCos.data() + h, stageSin.data() + h, stageCos.data() + h / 2, stageSin.data() + h / 2,
                  half, h / 2);
    if (h >= 4) stage(r, i, stageCos.data() + h, stageSin.data() + h, half, h);
    // The last two stages, and the output put in natural order into (zr, zi).
    if (half >= 16) {
        lastStagesInOrder(r, i, reversed.data(), zr.data(), zi.data(), half);
        return;
    }
    lastStages(r, i, half);
    for (int k = 0; k < half; ++k) {
        const size_t at = static_cast<size_t>(reversed[static_cast<size_t>(k)]);
        zr[static_cast<size_t>(k)] = r[at];
        zi[static_cast<size_t>(k)] = i[at];
    }
}

void FloatRealFft::forward(const float* x, float* bins) {
    // Even samples as real parts, odd ones as imaginary parts.
    for (int m = 0; m < half; ++m) {
        re[static_cast<size_t>(m)] = x[2 * m];
        im[static_cast<size_t>(m)] = x[2 * m + 1];
    }
    complexForward(re.data(), im.data());
    // X[k] = E[k] + W^k O[k], E and O from Z[k] and conj(Z[half - k]).
    bins[0] = zr[0] + zi[0];
    bins[1] = 0.0f;
    bins[2 * half] = zr[0] - zi[0];
    bins[2 * half + 1] = 0.0f;
    unpack(zr.data(), zi.data(), splitCos.data(), splitSin.data(), bins, half);
}

void FloatRealFft::inverse(const float* bins, float* x) {
    // Z[k] = E[k] + i O[k] with E[k] = X[k] + conj(X[half - k]) and
    // O[k] = (X[k] - conj(X[half - k])) conj(W^k) (each twice the half transforms, so the result is
    // n times the signal); the inverse of half points is the forward transform with real and
    // imaginary parts exchanged.
    pack(bins, splitCos.data(), splitSin.data(), re.data(), im.data(), half);
    // Bins 0 and half carry no imaginary part.
    im[0] = bins[0] + bins[2 * half];
    re[0] = bins[0] - bins[2 * half];
    complexForward(re.data(), im.data());
    for (int m = 0; m < half; ++m) {
        x[2 * m] = zi[static_cast<size_t>(m)];
        x[2 * m + 1] = zr[static_cast<size_t>(m)];
    }
}

}  // namespace stretch
