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

inline double bandPower(const std::vector<double>& spectrum, int n, double sampleRate, double lowHz, double highHz) {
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

// Runs a spectral module (de-wind, de-reverb) over a stereo signal whose dry pair is the input.
template <typename Module>
StereoRun runSpectral(Module& module, const std::vector<float>& inL, const std::vector<float>& inR, bool on,
                      float amount, bool listen = false) {
    StereoRun r;
    for (size_t i = 0; i < inL.size(); ++i) {
        float L = inL[i], R = inR[i], dL = inL[i], dR = inR[i];
        module.process(L, R, dL, dR, on, amount, listen);
        r.left.push_back(L);
        r.right.push_back(R);
        r.dryLeft.push_back(dL);
        r.dryRight.push_back(dR);
    }
    return r;
}

inline double toDb(double powerRatio) { return 10.0 * std::log10(powerRatio); }

}  // namespace spectral_test
