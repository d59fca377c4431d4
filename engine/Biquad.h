#pragma once
// Second-order filter section shared by the time-domain modules: double coefficients
// (already divided by a0) and states, run in transposed direct form II.

#include <bit>
#include <cmath>
#include <cstdint>

namespace orvane {

struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void passThrough() {
        b0 = 1.0;
        b1 = b2 = a1 = a2 = 0.0;
    }
    void clear() { z1 = z2 = 0.0; }

    // True when the section passes any finite input through as x + 0 (the same bits, but -0
    // becomes +0) and its states stay +0: unit gain, the numerator's taps the same bits as the
    // denominator's (so b1 x - a1 y and b2 x - a2 y are +0), states +0.
    bool transparent() const {
        return b0 == 1.0 && std::bit_cast<std::uint64_t>(b1) == std::bit_cast<std::uint64_t>(a1) &&
               std::bit_cast<std::uint64_t>(b2) == std::bit_cast<std::uint64_t>(a2) &&
               std::bit_cast<std::uint64_t>(z1) == 0 && std::bit_cast<std::uint64_t>(z2) == 0;
    }

    // Each design replaces the coefficients only; states are kept so a redesign never clicks.
    // w is the normalised angular frequency 2*pi*f/sampleRate.

    // Shelves with slope 1 (alpha = sin(w)/sqrt(2)); A is the square root of the linear gain.
    void lowShelf(double w, double A) {
        const double cw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0), rootA = std::sqrt(A);
        const double a0 = (A + 1.0) + (A - 1.0) * cw + 2.0 * rootA * alpha;
        b0 = A * ((A + 1.0) - (A - 1.0) * cw + 2.0 * rootA * alpha) / a0;
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw) / a0;
        b2 = A * ((A + 1.0) - (A - 1.0) * cw - 2.0 * rootA * alpha) / a0;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw) / a0;
        a2 = ((A + 1.0) + (A - 1.0) * cw - 2.0 * rootA * alpha) / a0;
    }
    void highShelf(double w, double A) {
        const double cw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0), rootA = std::sqrt(A);
        const double a0 = (A + 1.0) - (A - 1.0) * cw + 2.0 * rootA * alpha;
        b0 = A * ((A + 1.0) + (A - 1.0) * cw + 2.0 * rootA * alpha) / a0;
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0;
        b2 = A * ((A + 1.0) + (A - 1.0) * cw - 2.0 * rootA * alpha) / a0;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cw) / a0;
        a2 = ((A + 1.0) - (A - 1.0) * cw - 2.0 * rootA * alpha) / a0;
    }
    // Peak with alpha given by the caller (sin(w)/(2Q)).
    void peak(double w, double A, double alpha) {
        const double a0 = 1.0 + alpha / A;
        b0 = (1.0 + alpha * A) / a0;
        b1 = a1 = -2.0 * std::cos(w) / a0;
        b2 = (1.0 - alpha * A) / a0;
        a2 = (1.0 - alpha / A) / a0;
    }
    void notch(double w, double alpha) {
        const double a0 = 1.0 + alpha;
        b0 = b2 = 1.0 / a0;
        b1 = a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    // Butterworth (Q = 1/sqrt(2)) high-pass and low-pass.
    void highPass(double w) {
        const double cw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0), a0 = 1.0 + alpha;
        b0 = b2 = (1.0 + cw) / 2.0 / a0;
        b1 = -(1.0 + cw) / a0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha) / a0;
    }
    void lowPass(double w) {
        const double cw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0), a0 = 1.0 + alpha;
        b0 = b2 = (1.0 - cw) / 2.0 / a0;
        b1 = (1.0 - cw) / a0;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha) / a0;
    }
};

}  // namespace orvane
