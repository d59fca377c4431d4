#pragma once
// Small signal helpers shared by the time-domain module tests.

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace signaltest {

constexpr double kPi = 3.14159265358979323846;

// Deterministic white noise in [-1, 1).
class Noise {
public:
    explicit Noise(uint32_t seed = 12345u) : state_(seed) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>((state_ >> 8) * (1.0 / 8388608.0) - 1.0);
    }

private:
    uint32_t state_;
};

// DFT value of a real sequence at bin k of an N-point transform (N = h.size()).
inline std::complex<double> dftBin(const std::vector<double>& h, double k) {
    const double w = -2.0 * kPi * k / static_cast<double>(h.size());
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, w * static_cast<double>(n));
    return sum;
}

// H(e^jw) of a biquad given by its unnormalised coefficients.
inline std::complex<double> biquadResponse(double b0, double b1, double b2, double a0, double a1, double a2,
                                           double w) {
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
}

inline double dB(double magnitude) { return 20.0 * std::log10(magnitude); }

// RMS of v[from, to).
inline double rms(const std::vector<float>& v, size_t from, size_t to) {
    double e = 0.0;
    for (size_t i = from; i < to; ++i) e += static_cast<double>(v[i]) * v[i];
    return std::sqrt(e / static_cast<double>(to - from));
}

}  // namespace signaltest
