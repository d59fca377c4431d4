#pragma once
// Finding where 64 captured points of the host's audio lie in a stem's mix: a least-squares fit
// of gain at each candidate start position, exhaustive when the prediction fails, then refined
// to an eighth of a frame.

#include <atomic>
#include <cstdint>

#include "demusic/StemFile.h"

namespace orvane::stemfit {

inline constexpr int kPoints = 64;
inline constexpr double kAcceptError = 0.005;  // normalised error below which a fit is a match
inline constexpr double kMinGain = 0.01;
inline constexpr double kMaxGain = 100.0;
inline constexpr double kSilentEnergy = 1e-9;

// Mono input point at fractional index x of a block of n frames (both channels averaged,
// interpolated linearly in single precision).
template <class T>
inline float inputPoint(const T* L, const T* R, int n, double x) {
    const int i0 = static_cast<int>(x);
    const int i1 = i0 + 1 < n ? i0 + 1 : n - 1;
    const float f = static_cast<float>(x - i0);
    const float a = static_cast<float>(L[i0]) + static_cast<float>(R[i0]);
    const float b = static_cast<float>(L[i1]) + static_cast<float>(R[i1]);
    return ((1.0f - f) * a + f * b) * 0.5f;
}

// Mono point of the stem's mix at fractional frame p; zero outside the stem.
inline float mixPoint(const StemData& d, double p) {
    if (!(p >= 0.0) || p >= static_cast<double>(d.frames)) return 0.0f;
    const auto j0 = static_cast<std::uint64_t>(p);
    const std::uint64_t j1 = j0 + 1 < d.frames ? j0 + 1 : d.frames - 1;
    const float f = static_cast<float>(p - static_cast<double>(j0));
    const float* a = d.mix.data() + 2 * j0;
    const float* b = d.mix.data() + 2 * j1;
    const float left = a[0] + f * (b[0] - a[0]);
    const float right = a[1] + f * (b[1] - a[1]);
    return (left + right) * 0.5f;
}

struct Fit {
    double error = 1.0;     // normalised squared error of the best try
    double position = 0.0;  // stem frame of the capture's first point
    double gain = 1.0;      // stem-to-host scale
    bool matched() const { return error < kAcceptError; }
};

// Fits `capture` (kPoints points, `captureRate` points per second) against the stem's mix:
// first at `predicted` (a stem frame, or negative for none), then, unless that fits, at every
// whole frame (ending early when `stop` is set or the fit is exact), then around the best in
// eighths of a frame. A silent capture fits nothing.
Fit search(const StemData& stem, const float* capture, double captureRate, double predicted,
           const std::atomic<bool>* stop);

}  // namespace orvane::stemfit
