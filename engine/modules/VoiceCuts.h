#pragma once
// Low cut (Butterworth high-pass, 20-500 Hz) and high cut (Butterworth low-pass, 1-20 kHz),
// each faded by its switch, with smoothed cutoffs. Plain value type like ThreeBandEQ.

#include "engine/Biquad.h"
#include "engine/ModuleBlock.h"

namespace orvane {

struct VoiceCuts {
    static constexpr float kLowCutMinHz = 20.0f, kLowCutMaxHz = 500.0f;
    static constexpr float kHighCutMinHz = 1000.0f, kHighCutMaxHz = 20000.0f;
    static constexpr float kDefaultLowHz = 80.0f, kDefaultHighHz = 12000.0f;
    static constexpr double kSmoothingSeconds = 0.01;
    static constexpr int kRecomputeInterval = 32;

    Biquad highPassL, highPassR, lowPassL, lowPassR;
    float lowMix = 0.0f, highMix = 0.0f;  // 0..1, how much of each cut is applied
    float smoothing = 0.002f;
    float lowHz = kDefaultLowHz, highHz = kDefaultHighHz;  // smoothed cutoffs
    double sampleRate = 48000.0;
    int counter = 0;
    float designedLowHz = 0.0f, designedHighHz = 0.0f;  // the cutoffs of the last update()

    struct Settings {
        bool lowOn = false, highOn = false;
        float lowHz = kDefaultLowHz, highHz = kDefaultHighHz;
        int tapCut = -1;  // 0: what the low cut removed goes to the block's tap, 1: the high cut
    };

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: both cuts off at their default cutoffs, silence in, as after prepare().
    void reset();
    // Redesigns the four filters at the smoothed cutoffs (limited to 0.4 * sampleRate), keeping states.
    void update();
    void process(ModuleBlock& block, const Settings& settings);
    // One sample; out receives what the chosen cut removed (0 for none).
    void processFrame(float& L, float& R, const Settings& settings, float* outL, float* outR);
    // One sample's step of the smoothed mixes and cut-offs, the sections designed again every
    // kRecomputeInterval samples if a cutoff moved since the last design: true when they were.
    bool stepSettings(const Settings& settings);
};

}  // namespace orvane
