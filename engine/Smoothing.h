#pragma once
// The one-pole smoothing coefficients every module computes in prepare(): in double, stored as
// float, so every module's smoother follows the same arithmetic.

#include <cmath>

namespace orvane {

inline constexpr double kTwoPi = 6.283185307179586476925286766559;

// y += c * (target - y) with c = 1 - exp(-1 / (tau * sampleRate)).
inline float smoothingCoefficient(double tauSeconds, double sampleRate) {
    return static_cast<float>(1.0 - std::exp(-1.0 / (tauSeconds * sampleRate)));
}
// The complementary form y = a * y + (1 - a) * x with a = exp(-1 / (tau * sampleRate)).
inline float decayCoefficient(double tauSeconds, double sampleRate) {
    return static_cast<float>(std::exp(-1.0 / (tauSeconds * sampleRate)));
}

}  // namespace orvane
