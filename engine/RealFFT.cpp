#include "engine/RealFFT.h"
#include "engine/CpuClones.h"

#include <cmath>
#include <numbers>
#include <type_traits>
#include <utility>

namespace orvane {

namespace {

// The butterflies of one stage of span 2h over the whole array; contiguous in i, so they
// vectorise. A wider clone is picked at load time where the processor has AVX2 (no FMA, so
// every machine computes the same bits).
ORVANE_AVX2_CLONES void stage(double* __restrict re, double* __restrict im, const double* __restrict wr,
                              const double* __restrict wi, int count, int h) {
    for (int s = 0; s < count; s += 2 * h) {
        double* ar = re + s;
        double* ai = im + s;
        double* br = re + s + h;
        double* bi = im + s + h;
        for (int i = 0; i < h; ++i) {
            const double tr = wr[i] * br[i] - wi[i] * bi[i];
            const double ti = wr[i] * bi[i] + wi[i] * br[i];
            const double ur = ar[i], ui = ai[i];
            ar[i] = ur + tr;
            ai[i] = ui + ti;
            br[i] = ur - tr;
            bi[i] = ui - ti;
        }
    }
}

// Two stages in one pass, spans 2h and 4h: each group of four points a0..a3 (h apart) goes through
// both stages' butterflies while in registers, operation for operation as the two passes would
// compute them, so the bits are the same with half the trips through the arrays.
ORVANE_AVX2_CLONES void stagePair(double* __restrict re, double* __restrict im, const double* __restrict wr,
                                  const double* __restrict wi, const double* __restrict vr,
                                  const double* __restrict vi, int count, int h) {
    for (int s = 0; s < count; s += 4 * h) {
        double* r0 = re + s;
        double* i0 = im + s;
        double* r1 = r0 + h;
        double* i1 = i0 + h;
        double* r2 = r1 + h;
        double* i2 = i1 + h;
        double* r3 = r2 + h;
        double* i3 = i2 + h;
        // The eight runs never overlap (each is h long, h apart).
#pragma GCC ivdep
        for (int i = 0; i < h; ++i) {
            // Span 2h: (a0, a1) and (a2, a3), twiddle w[i].
            const double t1r = wr[i] * r1[i] - wi[i] * i1[i];
            const double t1i = wr[i] * i1[i] + wi[i] * r1[i];
            const double t3r = wr[i] * r3[i] - wi[i] * i3[i];
            const double t3i = wr[i] * i3[i] + wi[i] * r3[i];
            const double b0r = r0[i] + t1r, b0i = i0[i] + t1i;
            const double b1r = r0[i] - t1r, b1i = i0[i] - t1i;
            const double b2r = r2[i] + t3r, b2i = i2[i] + t3i;
            const double b3r = r2[i] - t3r, b3i = i2[i] - t3i;
            // Span 4h: (b0, b2) with v[i], (b1, b3) with v[h + i].
            const double u2r = vr[i] * b2r - vi[i] * b2i;
            const double u2i = vr[i] * b2i + vi[i] * b2r;
            const double u3r = vr[h + i] * b3r - vi[h + i] * b3i;
            const double u3i = vr[h + i] * b3i + vi[h + i] * b3r;
            r0[i] = b0r + u2r;
            i0[i] = b0i + u2i;
            r2[i] = b0r - u2r;
            i2[i] = b0i - u2i;
            r1[i] = b1r + u3r;
            i1[i] = b1i + u3i;
            r3[i] = b1r - u3r;
            i3[i] = b1i - u3i;
        }
    }
}

// The first two stages (spans 2 and 4) in one pass that also puts the input in bit-reversed
// order, four groups of four outputs at a time: group g reads its four inputs from where the
// reversal takes them (g, g + 2q, g + q, g + 3q, q = half / 4; four neighbouring groups read
// neighbouring inputs) and computes what the two stages would, operation for operation; its
// outputs go to the four points from reversed[g] on. A wider clone is picked at load time where
// the processor has AVX2 (no FMA: the same bits everywhere).
#pragma GCC diagnostic ignored "-Wpsabi"
using Four = double __attribute__((vector_size(4 * sizeof(double))));

// Unaligned loads and stores straight into the arrays of doubles (may alias them).
using UnalignedFour =
    double __attribute__((vector_size(4 * sizeof(double)), aligned(sizeof(double)), may_alias));

// Four outputs of four groups (o0: each group's first, ...) stored as each group's four outputs.
__attribute__((always_inline)) inline void storeGroups(const Four& o0, const Four& o1, const Four& o2,
                                                       const Four& o3, double* __restrict dst,
                                                       const int* __restrict at) {
    const Four t0 = __builtin_shufflevector(o0, o1, 0, 4, 2, 6);
    const Four t1 = __builtin_shufflevector(o0, o1, 1, 5, 3, 7);
    const Four t2 = __builtin_shufflevector(o2, o3, 0, 4, 2, 6);
    const Four t3 = __builtin_shufflevector(o2, o3, 1, 5, 3, 7);
    *reinterpret_cast<UnalignedFour*>(dst + at[0]) = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    *reinterpret_cast<UnalignedFour*>(dst + at[1]) = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    *reinterpret_cast<UnalignedFour*>(dst + at[2]) = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    *reinterpret_cast<UnalignedFour*>(dst + at[3]) = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

template <int kStride>
__attribute__((always_inline)) inline void loadFour(Four& v, const double* __restrict p) {
    if constexpr (kStride == 1)
        v = *reinterpret_cast<const UnalignedFour*>(p);
    else
        v = Four{p[0], p[kStride], p[2 * kStride], p[3 * kStride]};
}

template <int kStride>
__attribute__((always_inline)) inline void firstStagesFrom(const double* __restrict inRe,
                                                           const double* __restrict inIm,
                                                           const int* __restrict reversed,
                                                           const double (&w)[4], double* __restrict r,
                                                           double* __restrict i, int half) {
    const int q = half / 4;
    const double w0r = w[0], w0i = w[1], w1r = w[2], w1i = w[3];
    // Vectors reach helpers by reference only: by value across a call between the AVX2 clone and
    // code without AVX they would change the calling convention, which clang refuses.
    for (int g = 0; g < q; g += 4) {
        Four x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
        loadFour<kStride>(x0r, inRe + g * kStride);
        loadFour<kStride>(x0i, inIm + g * kStride);
        loadFour<kStride>(x1r, inRe + (g + 2 * q) * kStride);
        loadFour<kStride>(x1i, inIm + (g + 2 * q) * kStride);
        loadFour<kStride>(x2r, inRe + (g + q) * kStride);
        loadFour<kStride>(x2i, inIm + (g + q) * kStride);
        loadFour<kStride>(x3r, inRe + (g + 3 * q) * kStride);
        loadFour<kStride>(x3i, inIm + (g + 3 * q) * kStride);
        // Span 2: twiddle 1.
        const Four a0r = x0r + x1r, a0i = x0i + x1i;
        const Four a1r = x0r - x1r, a1i = x0i - x1i;
        const Four a2r = x2r + x3r, a2i = x2i + x3i;
        const Four a3r = x2r - x3r, a3i = x2i - x3i;
        // Span 4.
        const Four t0r = w0r * a2r - w0i * a2i, t0i = w0r * a2i + w0i * a2r;
        const Four t1r = w1r * a3r - w1i * a3i, t1i = w1r * a3i + w1i * a3r;
        storeGroups(a0r + t0r, a1r + t1r, a0r - t0r, a1r - t1r, r, reversed + g);
        storeGroups(a0i + t0i, a1i + t1i, a0i - t0i, a1i - t1i, i, reversed + g);
    }
}
ORVANE_AVX2_CLONES void firstStages(const double* __restrict inRe, const double* __restrict inIm, int stride,
                                    const int* __restrict reversed, const double (&w)[4], double* __restrict r,
                                    double* __restrict i, int half) {
    if (stride == 2)
        firstStagesFrom<2>(inRe, inIm, reversed, w, r, i, half);
    else
        firstStagesFrom<1>(inRe, inIm, reversed, w, r, i, half);
}

// Bins 1 .. half - 1 of the real transform from the half transform z: X[k] = E[k] + W^k O[k],
// with E and O recovered from Z[k] and conj(Z[half - k]).
__attribute__((always_inline)) inline void unpackPair(const double* __restrict zr, const double* __restrict zi,
                                                      const double* __restrict wcos,
                                                      const double* __restrict wsin, int k, int half,
                                                      double& xr, double& xi) {
    const int b = half - k;
    const double er = 0.5 * (zr[k] + zr[b]), ei = 0.5 * (zi[k] - zi[b]);
    const double orr = 0.5 * (zi[k] + zi[b]), oi = -0.5 * (zr[k] - zr[b]);
    const double wr = wcos[k], wi = wsin[k];
    xr = er + (wr * orr - wi * oi);
    xi = ei + (wr * oi + wi * orr);
}
// Written as interleaved pairs.
ORVANE_AVX2_CLONES void unpack(const double* __restrict zr, const double* __restrict zi,
                               const double* __restrict wcos, const double* __restrict wsin,
                               double* __restrict x, int half) {
    for (int k = 1; k < half; ++k) unpackPair(zr, zi, wcos, wsin, k, half, x[2 * k], x[2 * k + 1]);
}
// Rounded to single precision: first into the split arrays (xr, xi), then interleaved, as two
// loops that vectorise (one that also narrows and interleaves does not).
ORVANE_AVX2_CLONES void unpack(const double* __restrict zr, const double* __restrict zi,
                               const double* __restrict wcos, const double* __restrict wsin,
                               float* __restrict x, double* __restrict xr, double* __restrict xi, int half) {
    for (int k = 1; k < half; ++k) unpackPair(zr, zi, wcos, wsin, k, half, xr[k], xi[k]);
    for (int k = 1; k < half; ++k) {
        x[2 * k] = static_cast<float>(xr[k]);
        x[2 * k + 1] = static_cast<float>(xi[k]);
    }
}

// The inverse's half transform input, Z[k] = E[k] + i O[k] for k = 0 .. half - 1, stored with real
// and imaginary parts exchanged, from bins 0 .. half in split arrays (xr, xi).
ORVANE_AVX2_CLONES void pack(const double* __restrict xr, const double* __restrict xi,
                             const double* __restrict wcos, const double* __restrict wsin, double* __restrict re,
                             double* __restrict im, int half) {
    for (int k = 0; k < half; ++k) {
        const double ar = xr[k], ai = xi[k];
        const double br = xr[half - k], bi = -xi[half - k];
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double dr = 0.5 * (ar - br), di = 0.5 * (ai - bi);
        const double wr = wcos[k], wi = -wsin[k];
        const double orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        im[k] = er - oi;
        re[k] = ei + orr;
    }
}

// Interleaved bins to split arrays, single precision ones widened exactly.
template <typename T>
__attribute__((always_inline)) inline void splitInto(const T* __restrict spectrum, double* __restrict xr,
                                                     double* __restrict xi, int bins) {
    for (int k = 0; k < bins; ++k) {
        xr[k] = spectrum[2 * k];
        xi[k] = spectrum[2 * k + 1];
    }
}
ORVANE_AVX2_CLONES void split(const double* __restrict spectrum, double* __restrict xr, double* __restrict xi,
                              int bins) {
    splitInto(spectrum, xr, xi, bins);
}
ORVANE_AVX2_CLONES void split(const float* __restrict spectrum, double* __restrict xr, double* __restrict xi,
                              int bins) {
    splitInto(spectrum, xr, xi, bins);
}

}  // namespace

RealFFT::RealFFT(int size)
    : n(size),
      half(size / 2),
      reversed(static_cast<size_t>(half)),
      stageCos(static_cast<size_t>(half)),
      stageSin(static_cast<size_t>(half)),
      splitCos(static_cast<size_t>(half + 1)),
      splitSin(static_cast<size_t>(half + 1)),
      re(static_cast<size_t>(half)),
      im(static_cast<size_t>(half)),
      outRe(static_cast<size_t>(half)),
      outIm(static_cast<size_t>(half)),
      binRe(static_cast<size_t>(half + 1)),
      binIm(static_cast<size_t>(half + 1)) {
    int bits = 0;
    while ((1 << bits) < half) ++bits;
    for (int i = 0; i < half; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed[static_cast<size_t>(i)] = r;
    }
    for (int h = 1; h < half; h <<= 1)
        for (int i = 0; i < h; ++i) {
            const double angle = std::numbers::pi * i / h;
            stageCos[static_cast<size_t>(h + i)] = std::cos(angle);
            stageSin[static_cast<size_t>(h + i)] = -std::sin(angle);
        }
    for (int k = 0; k <= half; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / n;
        splitCos[static_cast<size_t>(k)] = std::cos(angle);
        splitSin[static_cast<size_t>(k)] = -std::sin(angle);
    }
}

void RealFFT::complexForward(const double* inRe, const double* inIm, int stride, double* r, double* i) const {
    const double w[4] = {stageCos[2], stageSin[2], stageCos[3], stageSin[3]};  // span 4's twiddles
    if (half >= 16) {
        firstStages(inRe, inIm, stride, reversed.data(), w, r, i, half);
    } else {
        // The same pass one group at a time, for the sizes below one vector of groups.
        const int quarter = half / 4;
        for (int s = 0; s < half; s += 4) {
            const int m = reversed[static_cast<size_t>(s)];
            const int m0 = m * stride, m1 = (m + 2 * quarter) * stride, m2 = (m + quarter) * stride,
                      m3 = (m + 3 * quarter) * stride;
            const double a0r = inRe[m0] + inRe[m1], a0i = inIm[m0] + inIm[m1];
            const double a1r = inRe[m0] - inRe[m1], a1i = inIm[m0] - inIm[m1];
            const double a2r = inRe[m2] + inRe[m3], a2i = inIm[m2] + inIm[m3];
            const double a3r = inRe[m2] - inRe[m3], a3i = inIm[m2] - inIm[m3];
            const double t0r = w[0] * a2r - w[1] * a2i, t0i = w[0] * a2i + w[1] * a2r;
            const double t1r = w[2] * a3r - w[3] * a3i, t1i = w[2] * a3i + w[3] * a3r;
            r[s] = a0r + t0r;
            i[s] = a0i + t0i;
            r[s + 2] = a0r - t0r;
            i[s + 2] = a0i - t0i;
            r[s + 1] = a1r + t1r;
            i[s + 1] = a1i + t1i;
            r[s + 3] = a1r - t1r;
            i[s + 3] = a1i - t1i;
        }
    }
    int h = 4;
    for (; 2 * h < half; h <<= 2)
        stagePair(r, i, stageCos.data() + h, stageSin.data() + h, stageCos.data() + 2 * h, stageSin.data() + 2 * h,
                  half, h);
    if (h < half) stage(r, i, stageCos.data() + h, stageSin.data() + h, half, h);
}

void RealFFT::forward(const double* x, std::complex<double>* spectrum) { forwardInto(x, spectrum); }

void RealFFT::forward(const double* x, std::complex<float>* spectrum) { forwardInto(x, spectrum); }

template <typename Bin>
void RealFFT::forwardInto(const double* x, Bin* spectrum) {
    using T = typename Bin::value_type;
    static_assert(sizeof(Bin) == 2 * sizeof(T));
    // Even samples as real parts, odd ones as imaginary parts, read in place.
    complexForward(x, x + 1, 2, outRe.data(), outIm.data());
    // X[k] = E[k] + W^k O[k], with E and O recovered from Z[k] and conj(Z[half - k]).
    spectrum[0] = {static_cast<T>(outRe[0] + outIm[0]), T(0)};
    spectrum[half] = {static_cast<T>(outRe[0] - outIm[0]), T(0)};
    if constexpr (std::is_same_v<T, float>)
        unpack(outRe.data(), outIm.data(), splitCos.data(), splitSin.data(), reinterpret_cast<float*>(spectrum),
               re.data(), im.data(), half);
    else
        unpack(outRe.data(), outIm.data(), splitCos.data(), splitSin.data(), reinterpret_cast<double*>(spectrum),
               half);
}

void RealFFT::inverse(const std::complex<double>* spectrum, double* x) { inverseFrom(spectrum, x); }

void RealFFT::inverse(const std::complex<float>* spectrum, double* x) { inverseFrom(spectrum, x); }

template <typename Bin>
void RealFFT::inverseFrom(const Bin* spectrum, double* x) {
    using T = typename Bin::value_type;
    static_assert(sizeof(Bin) == 2 * sizeof(T));
    // Z[k] = E[k] + i O[k] with E[k] = (X[k] + conj(X[half - k])) / 2 and
    // O[k] = (X[k] - conj(X[half - k])) conj(W^k) / 2; the inverse of half points is the forward
    // transform with real and imaginary parts exchanged, divided by half.
    split(reinterpret_cast<const T*>(spectrum), binRe.data(), binIm.data(), half + 1);
    pack(binRe.data(), binIm.data(), splitCos.data(), splitSin.data(), re.data(), im.data(), half);
    if (half > 0) {
        // Bin 0 and bin half carry no imaginary part.
        const double x0 = spectrum[0].real(), xh = spectrum[half].real();
        im[0] = 0.5 * (x0 + xh);
        re[0] = 0.5 * (x0 - xh);
    }
    complexForward(re.data(), im.data(), 1, outRe.data(), outIm.data());
    const double scale = 1.0 / half;
    for (int m = 0; m < half; ++m) {
        x[2 * m] = outIm[static_cast<size_t>(m)] * scale;
        x[2 * m + 1] = outRe[static_cast<size_t>(m)] * scale;
    }
}

}  // namespace orvane
