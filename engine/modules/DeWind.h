#pragma once
// Spectral wind reduction: a 2048-point STFT (hop 512) that estimates wind from the dry signal's
// low-band flatness and share, then attenuates the bins below 800 Hz while sparing tonal peaks.
// Adds a fixed delay of 2048 samples to the signal and to the dry pair.

#include <array>
#include <complex>
#include <cstdint>

#include "engine/modules/FFT.h"

namespace port_spectral {

class DeWind {
public:
    static constexpr int kFrameSize = 2048;
    static constexpr int kHopSize = 512;
    static constexpr int kRingSize = 8192;
    static constexpr int kBins = kFrameSize / 2 + 1;
    static constexpr int kDelaySamples = kFrameSize;

    struct Record {
        float left, right, dryLeft, dryRight;
    };

    DeWind();

    void prepare(double sampleRate);
    // One sample of both channels. L/R become the output, the dry pair the dry pair delayed by 2048.
    void process(float& L, float& R, float& dryL, float& dryR, bool on, float amount, bool listenRemoved);
    // One analysis-modification-synthesis frame whose newest sample is at counter - 1.
    void frame();

    // Read-only views of the detector and the gains.
    float windEstimate() const { return estimate; }
    float binGain(int k) const { return gains[static_cast<size_t>(k)]; }

private:
    void analyse(const float* ring, int field, uint64_t newest, std::complex<float>* spectrum);
    void synthesise(const std::complex<float>* spectrum, float* accumulator, uint64_t newest);

    port_fft::FFT fft{kFrameSize};
    std::array<float, kFrameSize> window{};
    std::array<float, kRingSize> inputL{}, inputR{};
    std::array<float, kRingSize> accL{}, accR{};
    std::array<std::complex<float>, kFrameSize> specL{}, specR{}, dryL{}, dryR{};
    std::array<Record, kRingSize> delay{};
    std::array<float, kBins> gains{};
    uint64_t counter = 0;
    double sampleRate = 48000.0;
    float smoothedAmount = 0.0f;
    float amountCoefficient = 0.001f;
    float estimate = 0.0f;
};

}  // namespace port_spectral
