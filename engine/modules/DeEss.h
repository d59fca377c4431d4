#pragma once
// Sibilance reduction: a split-band detector on the 4-12 kHz band drives a dynamic high shelf
// (up to 5.5 kHz) with at most 18 dB of reduction.

#include "engine/Biquad.h"
#include "engine/ModuleBlock.h"

namespace orvane {

class DeEss {
public:
    static constexpr double kSplitHz = 4000.0;
    static constexpr double kBandTopHz = 12000.0;
    static constexpr double kShelfHz = 5500.0;
    static constexpr double kAttackSeconds = 0.002;
    static constexpr double kReleaseSeconds = 0.06;
    static constexpr float kThresholdAtZeroDb = -12.0f;  // threshold = -12 dB - 30 dB * amount
    static constexpr float kThresholdRangeDb = 30.0f;
    static constexpr float kMaxReductionDb = 18.0f;  // floor = -18 dB * amount
    static constexpr float kMinShelfGain = 0.01f;
    static constexpr int kRecomputeInterval = 32;

    using Settings = RepairSettings;

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);

    float gain() const { return gain_; }

private:
    // What the amount asks for, the same for the whole block: the band level above which the
    // gain comes down and the lowest gain (linear); nothing while off.
    struct Reduction {
        bool active = false;
        float threshold = 0.0f;
        float floor = 0.0f;
    };
    static Reduction reductionFor(const Settings& settings);
    void processFrame(float& L, float& R, const Reduction& reduction);
    void updateShelves();

    Biquad shelfL_, shelfR_;
    int counter_ = 0;
    double sampleRate_ = 48000.0;
    float splitL_ = 0.0f, splitR_ = 0.0f;
    float bandL_ = 0.0f, bandR_ = 0.0f;
    float envelope_ = 0.0f;
    float gain_ = 1.0f;
    float splitCoefficient_ = 0.0f;
    float bandCoefficient_ = 0.0f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
};

}  // namespace orvane
