#pragma once
// Spectral de-reverberation: per bin (60 Hz - 10 kHz) and channel, an 8-tap recursive-least-squares
// predictor over frames 3-10 hops back estimates the late reverberation; the bin's gain is the
// smaller of the prediction-error ratio and a late-power gain, limited to 0.2 .. 1 and smoothed.
// STFT of 2048 points, hop 512; adds a fixed delay of 2048 samples to the signal and the dry pair.

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "engine/ModuleBlock.h"
#include "engine/StftStage.h"

namespace orvane {

class Dereverb {
public:
    static constexpr int kFrameSize = StftStage::kFrameSize;
    static constexpr int kHopSize = StftStage::kHopSize;
    static constexpr int kBins = StftStage::kBins;
    static constexpr int kDelaySamples = StftStage::kDelaySamples;
    static constexpr int kTaps = 8;
    static constexpr int kFirstTapFrames = 3;
    static constexpr int kHistoryFrames = 12;
    static constexpr float kMinGain = 0.2f;

    struct Band {
        std::array<std::complex<double>, kTaps> weights{};
        std::array<std::complex<double>, kTaps * kTaps> inverseCorrelation{};  // row by row
        double errorPower = 1e-6;
        double latePower = 0.0;
        float gain = 1.0f;

        static Band fresh();
    };

    Dereverb();

    using Settings = RepairSettings;

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);
    // One analysis-modification-synthesis frame of both channels, ending at the newest sample.
    void frame();

    const Band& band(int channel, int bin) const { return bands[static_cast<size_t>(channel * kBins + bin)]; }

private:
    void processBin(int channel, int bin, std::complex<float>& X);

    StftStage stage;
    std::array<std::array<std::complex<float>, kFrameSize>, 2> spectrum{};
    std::vector<Band> bands;
    std::vector<std::complex<float>> history;  // (frame mod 12 + 12 * channel) * 1025 + bin
    uint64_t frames = 0;
    double sampleRate = 48000.0;
    float smoothedAmount = 0.0f;
    float amountCoefficient = 0.001f;
};

}  // namespace orvane
