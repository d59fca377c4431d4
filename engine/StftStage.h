#pragma once
// What de-wind and de-reverb share: a two-channel 2048-point STFT at hop 512 with a periodic Hann
// window, overlap-added with the 2/3 that makes the squared window sum to one, and the delay ring
// that carries the signal and the dry pair 2048 samples late so the processed signal can be mixed
// with it. Everything is sized here; nothing allocates after construction.

#include <array>
#include <complex>
#include <cstdint>

#include "engine/FFT.h"

namespace orvane {

class StftStage {
public:
    static constexpr int kFrameSize = 2048;
    static constexpr int kHopSize = 512;
    static constexpr int kRingSize = 8192;
    static constexpr int kBins = kFrameSize / 2 + 1;
    static constexpr int kDelaySamples = kFrameSize;

    struct Record {
        float left, right, dryLeft, dryRight;
    };

    // Clears the rings, accumulators and counter and builds the window.
    void reset();

    // One sample of both channels: stores the input; L/R become the delayed signal mixed with the
    // processed one by s, alignedL/R the delayed signal itself; the dry pair becomes the dry pair
    // delayed by 2048. Returns true when a frame is due (its newest sample is newest()).
    bool push(float& L, float& R, float& dryL, float& dryR, float& alignedL, float& alignedR, float s);
    uint64_t newest() const { return counter - 1; }

    // Spectrum (bins 0..1024) of the frame ending at newest(): of the working signal or of the dry pair.
    void analyseInput(int channel, std::complex<float>* spectrum);
    void analyseDry(int channel, std::complex<float>* spectrum);
    // Inverse transform of a modified spectrum, overlap-added into the channel's accumulator.
    void synthesise(int channel, const std::complex<float>* spectrum);

private:
    void analyse(const float* ring, int stride, std::complex<float>* spectrum);

    orvane::FFT fft{kFrameSize};
    std::array<float, kFrameSize> window{};
    std::array<std::array<float, kRingSize>, 2> input{};
    std::array<std::array<float, kRingSize>, 2> acc{};
    std::array<Record, kRingSize> delay{};
    uint64_t counter = 0;
};

}  // namespace orvane
