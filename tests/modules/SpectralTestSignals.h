#pragma once
// Generated signals and spectrum measurements shared by the spectral module tests.

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "engine/modules/FFT.h"

namespace spectral_test {

inline std::vector<float> whiteNoise(size_t n, unsigned seed, float amplitude) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, amplitude);
    std::vector<float> x(n);
    for (auto& v : x) v = dist(rng);
    return x;
}

// Second-order Butterworth low-pass (cookbook, Q = 1/sqrt 2), run in place.
inline void lowPass(std::vector<float>& x, double cutoffHz, double sampleRate) {
    const double w = 2.0 * std::numbers::pi * cutoffHz / sampleRate;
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

// Hann-windowed power spectrum of x[start, start + n), n a power of two; bin k is k * rate / n.
inline std::vector<double> powerSpectrum(const std::vector<float>& x, size_t start, int n) {
    port_fft::FFT fft(n);
    for (int j = 0; j < n; ++j) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / n);
        fft.buffer[size_t(j)] = w * double(x[start + size_t(j)]);
    }
    fft.transform(false);
    std::vector<double> p(size_t(n / 2 + 1));
    for (size_t k = 0; k < p.size(); ++k) p[k] = std::norm(fft.buffer[k]);
    return p;
}

inline double bandPower(const std::vector<double>& spectrum, int n, double sampleRate, double lowHz,
                        double highHz) {
    double sum = 0.0;
    for (size_t k = 0; k < spectrum.size(); ++k) {
        const double f = double(k) * sampleRate / n;
        if (f >= lowHz && f < highHz) sum += spectrum[k];
    }
    return sum;
}

inline double energy(const std::vector<float>& x, size_t start, size_t end) {
    double sum = 0.0;
    for (size_t i = start; i < end && i < x.size(); ++i) sum += double(x[i]) * x[i];
    return sum;
}

struct StereoRun {
    std::vector<float> left, right, dryLeft, dryRight;
};

// Runs a spectral module (de-wind, de-reverb) over a stereo signal with its own dry pair.
template <typename Module>
StereoRun runSpectralWithDry(Module& module, const std::vector<float>& inL, const std::vector<float>& inR,
                             const std::vector<float>& dryL, const std::vector<float>& dryR, bool on,
                             float amount, bool listen = false) {
    StereoRun r;
    for (size_t i = 0; i < inL.size(); ++i) {
        float L = inL[i], R = inR[i], dL = dryL[i], dR = dryR[i];
        module.process(L, R, dL, dR, on, amount, listen);
        r.left.push_back(L);
        r.right.push_back(R);
        r.dryLeft.push_back(dL);
        r.dryRight.push_back(dR);
    }
    return r;
}

// The same with the dry pair equal to the input, as at the head of the chain.
template <typename Module>
StereoRun runSpectral(Module& module, const std::vector<float>& inL, const std::vector<float>& inR, bool on,
                      float amount, bool listen = false) {
    return runSpectralWithDry(module, inL, inR, inL, inR, on, amount, listen);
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

    std::vector<float> render(size_t n, double sampleRate, double peakDbfs) const {
        std::mt19937 rng(77);
        std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
        std::vector<double> y(n, 0.0);
        for (int h = 1; h * f0 < kTopHz; ++h) {
            const double a = envelope(h * f0), p = phase(rng),
                         w = 2.0 * std::numbers::pi * h * f0 / sampleRate;
            for (size_t i = 0; i < n; ++i) y[i] += a * std::sin(w * double(i) + p);
        }
        double peak = 0.0;
        for (double v : y) peak = std::max(peak, std::fabs(v));
        const double scale = std::pow(10.0, peakDbfs / 20.0) / peak;
        std::vector<float> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(y[i] * scale);
        return out;
    }
};

// Amplitude of the component at f in x[start, start + n), Hann-weighted (n long against 1/f spacing).
inline double amplitudeAt(const std::vector<float>& x, size_t start, size_t n, double f, double sampleRate) {
    std::complex<double> sum{};
    double weight = 0.0;
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
        sum += hann * double(x[start + i]) * std::polar(1.0, -w * double(i));
        weight += hann;
    }
    return 2.0 * std::abs(sum) / weight;
}

// Formant peak near aroundHz from the harmonic amplitudes: the strongest harmonic within 250 Hz,
// refined by a parabola through it and its neighbours in dB.
inline double formantPeakHz(const std::vector<float>& x, size_t start, size_t n, double f0, double aroundHz,
                            double sampleRate) {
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

inline double toDb(double powerRatio) { return 10.0 * std::log10(powerRatio); }

}  // namespace spectral_test
