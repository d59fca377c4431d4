#pragma once
// Delays the input by the reported latency so the host's bypass stays time-aligned with the
// processed signal. Written every block, so a bypass toggle finds the right history.

#include <vector>

namespace kit {

class BypassDelay {
public:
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
