#pragma once
// Spectral wind reduction: a 2048-point STFT (hop 512) that estimates wind from the dry signal's
// low-band flatness and share, then attenuates the bins below 800 Hz while sparing tonal peaks.
// Adds a fixed delay of 2048 samples to the signal and to the dry pair.

#include <array>
#include <complex>
#include <cstdint>

#include "engine/ModuleBlock.h"
#include "engine/StftStage.h"

namespace orvane {

class DeWind {
public:
    static constexpr int kFrameSize = StftStage::kFrameSize;
    static constexpr int kHopSize = StftStage::kHopSize;
    static constexpr int kBins = StftStage::kBins;
    static constexpr int kDelaySamples = StftStage::kDelaySamples;

    DeWind();

    using Settings = RepairSettings;

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);
    // One analysis-modification-synthesis frame ending at the stage's newest sample.
    void frame();

    // Read-only views of the detector and the gains.
    float windEstimate() const { return estimate; }
    float binGain(int k) const { return gains[static_cast<size_t>(k)]; }

private:
    StftStage stage;
    std::array<std::complex<float>, kFrameSize> specL{}, specR{}, dryL{}, dryR{};
    std::array<float, kBins> gains{};
    double sampleRate = 48000.0;
    float smoothedAmount = 0.0f;
    float amountCoefficient = 0.001f;
    float estimate = 0.0f;
};

}  // namespace orvane
