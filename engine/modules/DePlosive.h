#pragma once
// Plosive reduction: a sudden rise of the energy below 180 Hz starts a 0.1 s hold during which
// up to 95 % of that low band is removed.

#include "engine/ModuleBlock.h"

namespace orvane {

class DePlosive {
public:
    static constexpr double kLowBandHz = 180.0;
    static constexpr double kFastSeconds = 0.006;
    static constexpr double kSlowSeconds = 0.3;
    static constexpr double kHoldSeconds = 0.1;
    static constexpr float kMaxRemoval = 0.95f;
    static constexpr float kMinFastEnvelope = 1e-4f;
    static constexpr float kRiseOverSlow = 3.0f;
    static constexpr float kMinLowShare = 0.55f;

    using Settings = RepairSettings;

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);

    float mix() const { return mix_; }
    bool holding() const { return hold_ > 0; }

private:
    void processFrame(float& L, float& R, bool on, float amount);

    float lowL_ = 0.0f, lowR_ = 0.0f;
    float fast_ = 0.0f, slow_ = 0.0f;
    float mix_ = 0.0f;
    float lowCoefficient_ = 0.0f;
    float fastCoefficient_ = 0.0f;
    float slowCoefficient_ = 0.0f;
    float mixCoefficient_ = 0.0f;
    int hold_ = 0;
    int holdLength_ = 4800;
};

}  // namespace orvane
