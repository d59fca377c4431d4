#pragma once
// Mains hum removal: two banks of four notches (50 Hz and 60 Hz families with their first three
// harmonics) run all the time; every 0.2 s a correlation with each fundamental decides which
// family, if any, is blended in.

#include "engine/Biquad.h"
#include "engine/ModuleBlock.h"

namespace orvane {

class DeHum {
public:
    static constexpr int kFamilies = 2;
    static constexpr int kHarmonics = 4;
    static constexpr double kFundamentalsHz[kFamilies] = {50.0, 60.0};
    static constexpr double kNotchQ = 45.0;
    static constexpr double kWindowSeconds = 0.2;
    static constexpr double kMinShareOfWindow = 0.12;  // fundamental energy needed, as share of all energy
    static constexpr double kMinMeanPower = 1e-8;      // fundamental power needed per sample
    static constexpr double kMixSmoothingSeconds = 0.06;

    using Settings = RepairSettings;

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);

    // Detection state, 0.0 or 1.0 (50 Hz family, then 60 Hz family).
    float flag(int family) const { return flags_[family]; }
    float mix(int family) const { return mixes_[family]; }

    // The four notch chains (50 Hz left, 50 Hz right, 60 Hz left, 60 Hz right) side by side,
    // lane = family * 2 + channel: per harmonic stage, each lane's coefficients and states.
    static constexpr int kChains = kFamilies * 2;
    struct NotchStage {
        double b0[kChains], b1[kChains], b2[kChains], a1[kChains], a2[kChains];
        double z1[kChains], z2[kChains];
    };

private:
    // The detector and the mixes over n samples of the input: each sample's mixes into mixes.
    void analyseRun(const float* left, const float* right, int n, bool on, float amount,
                    float (*mixes)[kFamilies]);
    NotchStage notches_[kHarmonics] = {};
    double sampleRate_ = 48000.0;
    double phases_[kFamilies] = {};
    // sin and cos of each phase: rotated by the step each sample and worked out afresh at each
    // wrap, so they follow the phase to within a few rounding steps.
    double sines_[kFamilies] = {}, cosines_[kFamilies] = {1.0, 1.0};
    double stepSines_[kFamilies] = {}, stepCosines_[kFamilies] = {1.0, 1.0};
    double cosSums_[kFamilies][2] = {};
    double sinSums_[kFamilies][2] = {};
    double windowEnergy_ = 0.0;
    int windowCounter_ = 0;
    int windowLength_ = 9600;
    float mixes_[kFamilies] = {};
    float flags_[kFamilies] = {};
    float mixCoefficient_ = 0.0f;
};

}  // namespace orvane
