#pragma once
// Breath attenuation: a 16 kHz decimated copy of the louder channel is analysed every 10 ms
// (zero crossings, level, normalised autocorrelation); a run of noisy, unvoiced frames well below
// the recent voice level lowers the signal by up to 12 dB. No delay.

#include "engine/ModuleBlock.h"

namespace orvane {

class BreathControl {
public:
    static constexpr int kRingSize = 512;
    static constexpr int kHopDecimated = 160;  // 10 ms at 16 kHz
    static constexpr double kAnalysisRateHz = 16000.0;
    static constexpr double kAntiAliasHz = 5500.0;
    static constexpr double kAttenuateSeconds = 0.015;
    static constexpr double kRecoverSeconds = 0.008;
    static constexpr int kMinLag = 32, kMaxLag = 220, kLagStep = 2;
    static constexpr int kMaxBreathCount = 16;
    static constexpr int kBreathFramesNeeded = 8;
    static constexpr float kBreathGain = 0.2511886f;  // -12 dB

    using Settings = RepairSettings;

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);
    // One analysis of the last 512 decimated samples; switched off, only what the voice level
    // follows is worked out (the breath decision is not used then).
    void analyse(bool on);

    float currentGain() const { return current_; }
    float targetGain() const { return target_; }
    int breathCount() const { return breathCount_; }
    float voiceLevel() const { return voiceLevel_; }

private:
    void processFrame(float& L, float& R, bool on, float amount);
    // Switched off: the decimated copy and its analyses over n samples (the signal is not touched).
    void feedAnalysis(const float* left, const float* right, int n);
    // One sample (the louder channel) into the decimated copy; a full hop runs the analysis. The
    // filters and the counter come by reference so that a run can keep them in locals.
    void feedSample(float x, float& lowPass1, float& lowPass2, int& decimationCounter, bool on);

    float ring_[kRingSize] = {};
    int writePosition_ = 0;
    int hopCounter_ = 0;
    int breathCount_ = 0;
    int decimation_ = 3;
    int decimationCounter_ = 0;
    float lowPass1_ = 0.0f, lowPass2_ = 0.0f;
    float current_ = 1.0f, target_ = 1.0f;
    float voiceLevel_ = 0.0f;
    float antiAlias_ = 0.0f;
    float attenuate_ = 0.0f;
    float recover_ = 0.0f;
};

}  // namespace orvane
