#pragma once
// Look-ahead true-peak limiter at the end of the chain. It delays the signal (and the dry pair
// riding along with it) by 5 ms and lowers the gain before a peak, including the estimated
// peaks between samples, leaves the delay.

#include <cstdint>

#include "engine/ModuleBlock.h"

namespace orvane {

class PeakGuard {
public:
    static constexpr double kLookaheadSeconds = 0.005;
    static constexpr int kCapacity = 4096;  // records of the delay and the peak window
    static constexpr int kTapCount = 32;
    static constexpr int kPhaseCount = 3;

    struct Settings {
        bool on = false;  // off: the delayed signal passes at unity while detection and gain run on
        float ceilingDb = 0.0f;
    };

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    // The signal becomes the delayed, limited signal; the dry pair and the aligned input are
    // delayed the same.
    void process(ModuleBlock& block, const Settings& settings);

    // Samples of delay, ceil(0.005 x sampleRate).
    std::uint64_t latencySamples() const { return lookahead; }

    struct Frame {
        float L, R, dryL, dryR;
    };
    struct Candidate {
        std::uint64_t index;
        float peak;
    };

    void processFrame(float& L, float& R, float& dryL, float& dryR, float& alignedL, float& alignedR, bool on,
                      float ceilingDb);

    Frame delay[kCapacity] = {};
    Candidate window[kCapacity] = {};
    float history[2][kTapCount] = {};
    float taps[kPhaseCount][kTapCount] = {};
    std::uint64_t count = 0;
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::uint64_t lookahead = 0;
    float gain = 1.0f;  // current gain 0-1, read by the engine as the auto-limit reading
    float releaseCoef = 0.0f;
    float severity = 0.0f;
    float severityCoef[2] = {0.0f, 0.0f};
    double sampleRate = 48000.0;
};

}  // namespace orvane
