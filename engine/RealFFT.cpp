#include "engine/RealFFT.h"
#include "engine/CpuClones.h"

#include <cmath>
#include <numbers>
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

// Bins 1 .. half - 1 of the real transform from the half transform z: X[k] = E[k] + W^k O[k], with E and
// O recovered from Z[k] and conj(Z[half - k]).
ORVANE_AVX2_CLONES void unpack(const double* __restrict zr, const double* __restrict zi,
                               const double* __restrict wcos, const double* __restrict wsin,
                               double* __restrict xr, double* __restrict xi, int half) {
    for (int k = 1; k < half; ++k) {
        const int b = half - k;
        const double er = 0.5 * (zr[k] + zr[b]), ei = 0.5 * (zi[k] - zi[b]);
        const double orr = 0.5 * (zi[k] + zi[b]), oi = -0.5 * (zr[k] - zr[b]);
        const double wr = wcos[k], wi = wsin[k];
        xr[k] = er + (wr * orr - wi * oi);
        xi[k] = ei + (wr * oi + wi * orr);
    }
}

// The inverse's half transform input, Z[k] = E[k] + i O[k] for k = 0 .. half - 1, stored with real
// and imaginary parts exchanged; spectrum is bins 0 .. half as interleaved pairs.
ORVANE_AVX2_CLONES void pack(const double* __restrict spectrum, const double* __restrict wcos,
                             const double* __restrict wsin, double* __restrict re, double* __restrict im,
                             int half) {
    for (int k = 0; k < half; ++k) {
        const double ar = spectrum[2 * k], ai = spectrum[2 * k + 1];
        const double br = spectrum[2 * (half - k)], bi = -spectrum[2 * (half - k) + 1];
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double dr = 0.5 * (ar - br), di = 0.5 * (ai - bi);
        const double wr = wcos[k], wi = -wsin[k];
        const double orr = dr * wr - di * wi, oi = dr * wi + di * wr;
        im[k] = er - oi;
        re[k] = ei + orr;
    }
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
      outIm(static_cast<size_t>(half)) {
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

void RealFFT::complexForward(const double* inRe, const double* inIm, double* r, double* i) const {
    // The first two stages (spans 2 and 4) in one pass that also puts the input in bit-reversed
    // order: each group of four outputs reads its four inputs where the reversal takes them from,
    // and computes what the two stages would, operation for operation.
    const int quarter = half / 4;
    const double w1r = stageCos[3], w1i = stageSin[3];  // span 4's second twiddle (the first is 1)
    const double w0r = stageCos[2], w0i = stageSin[2];
    for (int s = 0; s < half; s += 4) {
        const int m = reversed[static_cast<size_t>(s)];
        const int m0 = m, m1 = m + 2 * quarter, m2 = m + quarter, m3 = m + 3 * quarter;
        // Span 2: twiddle 1.
        const double a0r = inRe[m0] + inRe[m1], a0i = inIm[m0] + inIm[m1];
        const double a1r = inRe[m0] - inRe[m1], a1i = inIm[m0] - inIm[m1];
        const double a2r = inRe[m2] + inRe[m3], a2i = inIm[m2] + inIm[m3];
        const double a3r = inRe[m2] - inRe[m3], a3i = inIm[m2] - inIm[m3];
        // Span 4.
        const double t0r = w0r * a2r - w0i * a2i, t0i = w0r * a2i + w0i * a2r;
        const double t1r = w1r * a3r - w1i * a3i, t1i = w1r * a3i + w1i * a3r;
        r[s] = a0r + t0r;
        i[s] = a0i + t0i;
        r[s + 2] = a0r - t0r;
        i[s + 2] = a0i - t0i;
        r[s + 1] = a1r + t1r;
        i[s + 1] = a1i + t1i;
        r[s + 3] = a1r - t1r;
        i[s + 3] = a1i - t1i;
    }
    for (int h = 4; h < half; h <<= 1) stage(r, i, stageCos.data() + h, stageSin.data() + h, half, h);
}

void RealFFT::forward(const double* x, std::complex<double>* spectrum) { forwardInto(x, spectrum); }

void RealFFT::forward(const double* x, std::complex<float>* spectrum) { forwardInto(x, spectrum); }

template <typename Bin>
void RealFFT::forwardInto(const double* x, Bin* spectrum) {
    using T = typename Bin::value_type;
    // Even samples as real parts, odd ones as imaginary parts.
    for (int m = 0; m < half; ++m) {
        re[static_cast<size_t>(m)] = x[2 * m];
        im[static_cast<size_t>(m)] = x[2 * m + 1];
    }
    complexForward(re.data(), im.data(), outRe.data(), outIm.data());
    // X[k] = E[k] + W^k O[k], with E and O recovered from Z[k] and conj(Z[half - k]).
    spectrum[0] = {static_cast<T>(outRe[0] + outIm[0]), T(0)};
    spectrum[half] = {static_cast<T>(outRe[0] - outIm[0]), T(0)};
    unpack(outRe.data(), outIm.data(), splitCos.data(), splitSin.data(), re.data(), im.data(), half);
    for (int k = 1; k < half; ++k)
        spectrum[k] = {static_cast<T>(re[static_cast<size_t>(k)]), static_cast<T>(im[static_cast<size_t>(k)])};
}

void RealFFT::inverse(const std::complex<double>* spectrum, double* x) {
    // Z[k] = E[k] + i O[k] with E[k] = (X[k] + conj(X[half - k])) / 2 and
    // O[k] = (X[k] - conj(X[half - k])) conj(W^k) / 2; the inverse of half points is the forward
    // transform with real and imaginary parts exchanged, divided by half.
    static_assert(sizeof(std::complex<double>) == 2 * sizeof(double));
    pack(reinterpret_cast<const double*>(spectrum), splitCos.data(), splitSin.data(), re.data(), im.data(), half);
    if (half > 0) {
        // Bin 0 and bin half carry no imaginary part.
        const double x0 = spectrum[0].real(), xh = spectrum[half].real();
        im[0] = 0.5 * (x0 + xh);
        re[0] = 0.5 * (x0 - xh);
    }
    complexForward(re.data(), im.data(), outRe.data(), outIm.data());
    const double scale = 1.0 / half;
    for (int m = 0; m < half; ++m) {
        x[2 * m] = outIm[static_cast<size_t>(m)] * scale;
        x[2 * m + 1] = outRe[static_cast<size_t>(m)] * scale;
    }
}

}  // namespace orvane
