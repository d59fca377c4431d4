#pragma once
// Generated test signals and the measurements tests make on them, shared by every test folder:
// noise, tones and a synthetic vowel; levels, spectra, alignment and differences against the dry
// signal.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "engine/FFT.h"

namespace testsignals {

inline constexpr double kPi = std::numbers::pi;

// ---- generators ----

// Deterministic white noise in [-1, 1) from a 32-bit linear congruential generator.
class Noise {
public:
    explicit Noise(std::uint32_t seed = 12345u) : state_(seed) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>((state_ >> 8) * (1.0 / 8388608.0) - 1.0);
    }

private:
    std::uint32_t state_;
};

// Gaussian white noise of the given standard deviation.
inline std::vector<float> whiteNoise(std::size_t n, unsigned seed, float amplitude) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, amplitude);
    std::vector<float> x(n);
    for (auto& v : x) v = dist(rng);
    return x;
}

// Uniform noise in [-amplitude, amplitude) for a pair of channels, drawn left then right per frame.
template <typename T>
void uniformNoisePair(std::vector<T>& left, std::vector<T>& right, T amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<T> u(-amplitude, amplitude);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = u(rng);
        right[i] = u(rng);
    }
}

// A sine of `freq` Hz, 48 kHz unless told otherwise.
inline std::vector<float> sine(std::size_t n, double freq, double amplitude, double sampleRate = 48000.0) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = float(amplitude * std::sin(2 * kPi * freq * double(i) / sampleRate));
    return x;
}

// a·x + b·y, sample by sample.
inline std::vector<float> mix(const std::vector<float>& x, double a, const std::vector<float>& y, double b) {
    std::vector<float> r(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) r[i] = float(a * x[i] + b * y[i]);
    return r;
}

// Speech-like test signal at 48 kHz: two tones and white noise, about -20 dBFS.
inline std::vector<float> testSignal(std::size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / 48000.0;
        x[i] =
            float(0.08 * std::sin(2 * kPi * 220.0 * t) + 0.05 * std::sin(2 * kPi * 3150.0 * t)) + noise(rng);
    }
    return x;
}

// Second-order Butterworth low-pass (cookbook, Q = 1/sqrt 2), run in place.
inline void lowPass(std::vector<float>& x, double cutoffHz, double sampleRate) {
    const double w = 2.0 * kPi * cutoffHz / sampleRate;
    const double alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos(w)) / 2.0 / a0, b1 = (1.0 - std::cos(w)) / a0, b2 = b0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    double s1 = 0.0, s2 = 0.0;
    for (auto& v : x) {
        const double in = v;
        const double out = b0 * in + s1;
        s1 = b1 * in - a1 * out + s2;
        s2 = b2 * in - a2 * out;
        v = static_cast<float>(out);
    }
}

// The input shifted later by a whole number of samples, zeros before.
inline std::vector<float> delayed(const std::vector<float>& x, std::size_t samples) {
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t n = samples; n < x.size(); ++n) y[n] = x[n - samples];
    return y;
}

// A sustained synthetic vowel: harmonics of f0 up to 5 kHz shaped by three two-pole formants,
// fixed random phases, scaled to the given peak level in dBFS.
struct Vowel {
    double f0 = 120.0;
    double formantHz[3] = {700.0, 1220.0, 2600.0};
    double bandwidthHz[3] = {130.0, 70.0, 160.0};
    static constexpr double kTopHz = 5000.0;

    double envelope(double f) const {
        double a = 1.0;
        for (int i = 0; i < 3; ++i) {
            const double F = formantHz[i], B = bandwidthHz[i];
            a *= F * F / std::sqrt((F * F - f * f) * (F * F - f * f) + (f * B) * (f * B));
        }
        return a;
    }

    std::vector<float> render(std::size_t n, double sampleRate, double peakDbfs) const {
        std::mt19937 rng(77);
        std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
        std::vector<double> y(n, 0.0);
        for (int h = 1; h * f0 < kTopHz; ++h) {
            const double a = envelope(h * f0), p = phase(rng), w = 2.0 * kPi * h * f0 / sampleRate;
            for (std::size_t i = 0; i < n; ++i) y[i] += a * std::sin(w * double(i) + p);
        }
        double peak = 0.0;
        for (double v : y) peak = std::max(peak, std::fabs(v));
        const double scale = std::pow(10.0, peakDbfs / 20.0) / peak;
        std::vector<float> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(y[i] * scale);
        return out;
    }
};

// ---- levels ----

inline double dB(double magnitude) { return 20.0 * std::log10(magnitude); }
inline double powerDb(double powerRatio) { return 10.0 * std::log10(powerRatio); }

// RMS of x[from, to); 0 for an empty range.
template <typename T>
double rms(const std::vector<T>& x, std::size_t from = 0,
           std::size_t to = std::numeric_limits<std::size_t>::max()) {
    to = std::min(to, x.size());
    if (to <= from) return 0.0;
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * double(x[i]);
    return std::sqrt(sum / double(to - from));
}

// Sum of squares of x[start, end).
inline double energy(const std::vector<float>& x, std::size_t start, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = start; i < end && i < x.size(); ++i) sum += double(x[i]) * x[i];
    return sum;
}

// ---- spectra and responses ----

// Hann-windowed power spectrum of x[start, start + n), n a power of two; bin k is k * rate / n.
inline std::vector<double> powerSpectrum(const std::vector<float>& x, std::size_t start, int n) {
    orvane::FFT fft(n);
    for (int j = 0; j < n; ++j) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * j / n);
        fft.buffer[std::size_t(j)] = w * double(x[start + std::size_t(j)]);
    }
    fft.transform(false);
    std::vector<double> p(std::size_t(n / 2 + 1));
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = std::norm(fft.buffer[k]);
    return p;
}

inline double bandPower(const std::vector<double>& spectrum, int n, double sampleRate, double lowHz,
                        double highHz) {
    double sum = 0.0;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double f = double(k) * sampleRate / n;
        if (f >= lowHz && f < highHz) sum += spectrum[k];
    }
    return sum;
}

// Amplitude of the component at f in x[start, start + n), Hann-weighted (n long against 1/f spacing).
inline double amplitudeAt(const std::vector<float>& x, std::size_t start, std::size_t n, double f,
                          double sampleRate) {
    std::complex<double> sum{};
    double weight = 0.0;
    const double w = 2.0 * kPi * f / sampleRate;
    for (std::size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n));
        sum += hann * double(x[start + i]) * std::polar(1.0, -w * double(i));
        weight += hann;
    }
    return 2.0 * std::abs(sum) / weight;
}

// Formant peak near aroundHz from the harmonic amplitudes: the strongest harmonic within 250 Hz,
// refined by a parabola through it and its neighbours in dB.
inline double formantPeakHz(const std::vector<float>& x, std::size_t start, std::size_t n, double f0,
                            double aroundHz, double sampleRate) {
    auto db = [&](int h) { return 20.0 * std::log10(amplitudeAt(x, start, n, h * f0, sampleRate) + 1e-30); };
    int best = 0;
    double bestDb = -1e300;
    for (int h = 1; h * f0 < aroundHz + 250.0; ++h) {
        if (h * f0 < aroundHz - 250.0) continue;
        const double v = db(h);
        if (v > bestDb) bestDb = v, best = h;
    }
    const double a = db(best - 1), c = db(best + 1);
    const double denominator = a - 2.0 * bestDb + c;
    const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return (best + offset) * f0;
}

// DFT value of a real sequence at bin k of an N-point transform (N = h.size()).
inline std::complex<double> dftBin(const std::vector<double>& h, double k) {
    const double w = -2.0 * kPi * k / static_cast<double>(h.size());
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, w * static_cast<double>(n));
    return sum;
}

// Bins 0 .. bins - 1 of the whole transform by its definition, sum_j x[j] e^(-2 pi i j k / n) with
// n = x.size() (all n bins when bins is 0): the reference the fast transforms are checked against.
// The angle's index is reduced mod n first, so large sizes keep their accuracy.
template <typename Sample>
std::vector<std::complex<double>> dft(const std::vector<Sample>& x, std::size_t bins = 0) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(bins == 0 ? n : bins);
    for (std::size_t k = 0; k < out.size(); ++k) {
        std::complex<double> sum{};
        for (std::size_t j = 0; j < n; ++j) {
            const double angle = -2.0 * kPi * double((std::uint64_t(j) * k) % n) / double(n);
            sum += std::complex<double>(x[j]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// H(e^jw) of a biquad given by its unnormalised coefficients.
inline std::complex<double> biquadResponse(double b0, double b1, double b2, double a0, double a1, double a2,
                                           double w) {
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
}

// ---- against the dry signal ----

// Level of (a - reference) relative to the reference over [from, a.size()), in dB.
inline double residualDb(const std::vector<float>& a, const std::vector<float>& reference, std::size_t from) {
    double error = 0.0, power = 0.0;
    for (std::size_t n = from; n < a.size(); ++n) {
        const double d = static_cast<double>(a[n]) - reference[n];
        error += d * d;
        power += static_cast<double>(reference[n]) * reference[n];
    }
    return 10.0 * std::log10((error + 1e-30) / (power + 1e-30));
}

inline double maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b,
                               std::size_t from = 0) {
    double worst = 0.0;
    for (std::size_t n = from; n < a.size() && n < b.size(); ++n)
        worst = std::max(worst, std::abs(static_cast<double>(a[n]) - b[n]));
    return worst;
}

// Largest |out[i] - gain * dry[i - delay]| over i in [from, out.size()).
inline double maxDeviation(const std::vector<float>& out, const std::vector<float>& dry, std::size_t delay,
                           std::size_t from, double gain = 1.0) {
    double worst = 0.0;
    for (std::size_t i = std::max(from, delay); i < out.size(); ++i)
        worst = std::max(worst, std::fabs(double(out[i]) - gain * double(dry[i - delay])));
    return worst;
}

// The lag (0 .. maxLag) at which `out` best matches `dry` (largest normalised correlation).
inline std::size_t bestLag(const std::vector<float>& out, const std::vector<float>& dry, std::size_t maxLag) {
    std::size_t best = 0;
    double bestScore = -1e30;
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        double xy = 0, yy = 0;
        for (std::size_t i = lag; i < out.size(); ++i)
            xy += double(out[i]) * dry[i - lag], yy += double(dry[i - lag]) * dry[i - lag];
        const double score = yy > 0 ? xy / std::sqrt(yy) : 0;
        if (score > bestScore) bestScore = score, best = lag;
    }
    return best;
}

}  // namespace testsignals
