#pragma once
// Delays the input by the reported latency so the host's bypass stays time-aligned with the
// processed signal. Written every block, so a bypass toggle finds the right history.
// What goes into the line is made harmless first: a host may send NaN, Inf or absurd levels,
// and under the bypass they would otherwise go straight back out.

#include <algorithm>
#include <cmath>
#include <vector>

namespace kit {

class BypassDelay {
public:
    // Far above any real signal, far below anything that overflows downstream.
    static constexpr double kMaxMagnitude = 1e6;
    // Non-finite samples become silence; finite ones are held within +-kMaxMagnitude.
    static double sanitise(double x) {
        return std::isfinite(x) ? std::clamp(x, -kMaxMagnitude, kMaxMagnitude) : 0.0;
    }

    // Main thread, while not processing: sizes the lines for this delay and clears them.
    void setDelay(int channels, int delaySamples);
    int delay() const { return mDelay; }
    // Pushes n input frames and writes the frames that left the line (out may alias nothing).
    void process(int channel, const double* in, double* out, int n);
    // Pushes frames without reading them back.
    void push(int channel, const double* in, int n);

private:
    int mDelay = 0;
    std::vector<double> mLines[2];
    int mPos[2] = {0, 0};
};

}  // namespace kit
