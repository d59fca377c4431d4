#pragma once
// Three-band voice EQ: low shelf 180 Hz, peak 1200 Hz (Q 0.8), high shelf 4500 Hz, each +-12 dB.
// Plain value type: the editor's tone plot builds private copies and sets the fields directly.

#include "engine/Biquad.h"
#include "engine/ModuleBlock.h"

namespace orvane {

struct ThreeBandEQ {
    static constexpr float kMaxGainDb = 12.0f;
    static constexpr double kLowShelfHz = 180.0;
    static constexpr double kPeakHz = 1200.0;
    static constexpr double kPeakQ = 0.8;
    static constexpr double kHighShelfHz = 4500.0;
    static constexpr double kGainSmoothingSeconds = 0.02;
    static constexpr int kRecomputeInterval = 32;

    Biquad lowShelfL, peakL, highShelfL, lowShelfR, peakR, highShelfR;
    double sampleRate = 48000.0;
    float lowGainDb = 0.0f, midGainDb = 0.0f, highGainDb = 0.0f;  // smoothed gains
    float smoothing = 0.001f;
    int counter = 0;

    struct Settings {
        bool on = false;
        float lowDb = 0.0f, midDb = 0.0f, highDb = 0.0f;
        int tapBand = -1;  // 0/1/2: what the low/mid/high stage changed goes to the block's tap
    };

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: flat, silence in, as after prepare().
    void reset();
    // Recomputes all six stages from the smoothed gains, keeping their states.
    void update();
    void process(ModuleBlock& block, const Settings& settings);
    // True when the coming samples pass through unchanged (as x + 0) with these settings: every
    // gain settled at 0 dB and every stage transparent, as they become once the gains have settled.
    bool flat(const Settings& settings) const;
    // The gain a band moves towards: the setting clamped, 0 dB while off.
    static float targetDb(bool on, float db);
    // One sample (as process() runs it); bandOut receives what the chosen band changed (0 for none).
    void processFrame(float& L, float& R, const Settings& settings, float* bandOutL, float* bandOutR);
    // One sample's step of the smoothed gains, the sections designed again every
    // kRecomputeInterval samples: true when they were.
    bool stepGains(const Settings& settings);
};

}  // namespace orvane
