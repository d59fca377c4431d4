#pragma once
// Clip repair: finds flat runs where the waveform was clipped and adds a half-sine bump that
// restores the missing peak. Delays signal and dry pair by `delay` samples (64 at 48 kHz).

#include <cstdint>

#include "engine/ModuleBlock.h"

namespace orvane {

class Declip {
public:
    static constexpr int kRingSize = 1024;
    static constexpr double kDelayAt48k = 64.0;
    static constexpr int kMinDelay = 32, kMaxDelay = 256;
    static constexpr double kLongestRunAt48k = 48.0;
    static constexpr int kMinLongestRun = 24, kMaxLongestRun = 192;
    static constexpr float kFlatTolerance = 0.0005f;  // neighbours closer than this belong to a run
    static constexpr float kMaxBumpHeight = 0.5f;
    static constexpr double kAmountSmoothingSeconds = 0.01;

    // Look-ahead in samples; read by the shell for the reported latency.
    int delay = 64;

    using Settings = RepairSettings;

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);
    // Restored value of ring sample `index` of channel 0 (left) or 1 (right).
    float restore(int channel, long long index, float threshold) const;

    static int delayFor(double sampleRate);
    static int longestRunFor(double sampleRate);

private:
    struct Pair {
        float left, right;
    };
    float at(int channel, long long index) const;
    void processFrame(float& L, float& R, float& dryL, float& dryR, float& alignedL, float& alignedR,
                      float target);

    int longestRun_ = 48;
    Pair ring_[kRingSize] = {};
    Pair dryRing_[kRingSize] = {};
    int64_t counter_ = 0;
    float amount_ = 0.0f;
    float amountCoefficient_ = 0.001f;
};

}  // namespace orvane
