#pragma once
// What de-wind and de-reverb share: a two-channel 2048-point STFT at hop 512 with a periodic Hann
// window, overlap-added with the 2/3 that makes the squared window sum to one, and the delay ring
// that carries the signal and the dry pair 2048 samples late so the processed signal can be mixed
// with it. Everything is sized here; nothing allocates after construction.
//
// A frame's inverse transform runs when the next sample is pushed, the first that can hear it, so
// in small host blocks the analysis lands in the block that ends the hop and the synthesis in the
// next one, rather than both in one block.
//
// While the mix amount is 0 the processed signal is not heard, so a frame's synthesis waits: its
// spectrum is kept, and the moment the amount leaves 0 the kept frames that still reach the
// coming samples are synthesised, oldest first, exactly as they would have been at their time.
// The analysis always runs.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>

#include "engine/ModuleBlock.h"
#include "engine/RealFFT.h"

namespace orvane {

class StftStage {
public:
    static constexpr int kFrameSize = 2048;
    static constexpr int kHopSize = 512;
    static constexpr int kRingSize = 8192;
    static constexpr int kBins = kFrameSize / 2 + 1;
    static constexpr int kDelaySamples = kFrameSize;
    // Frames whose synthesis reaches a sample: the frame ending just before it and three before.
    static constexpr int kOverlappingFrames = kFrameSize / kHopSize;

    struct Record {
        float left, right, dryLeft, dryRight;
    };

    // Clears the rings, accumulators and counter and builds the window.
    void reset();

    // One sample of both channels: stores the input; L/R become the delayed signal mixed with the
    // processed one by s, alignedL/R the delayed signal itself; the dry pair becomes the dry pair
    // delayed by 2048. Returns true when a frame is due (its newest sample is newest()).
    bool push(float& L, float& R, float& dryL, float& dryR, float& alignedL, float& alignedR, float s);
    // push() over up to n frames of a block, in place (aligned L/R only when given), with the mix
    // amounts s: stops at the frame that completes a hop. Returns the frames taken; a frame is due
    // when pushed() is then a multiple of the hop.
    int pushRun(float* L, float* R, float* dryL, float* dryR, float* alignedL, float* alignedR,
                const float* s, int n);
    // A whole block through pushRun(): the mix amount eased toward `target` frame by frame (one pole
    // of `coefficient`, snapped to the target once within `snap`), then the block a run at a time,
    // with onFrame() where a hop ends.
    template <typename OnFrame>
    void pushBlock(ModuleBlock& b, float target, float coefficient, float snap, float& smoothed, OnFrame&& onFrame);
    uint64_t newest() const { return counter - 1; }
    uint64_t pushed() const { return counter; }  // samples pushed since the reset

    // Spectrum (bins 0..1024) of the frame ending at newest(): of the working signal or of the dry pair.
    void analyseInput(int channel, std::complex<float>* spectrum);
    void analyseDry(int channel, std::complex<float>* spectrum);
    // True when the working signal of the frame ending at newest() is the dry pair, bit for bit
    // (then their spectra are the same).
    bool inputIsDry() const { return sameAsDry >= kFrameSize; }
    // Inverse transform of a modified spectrum, overlap-added into the channel's accumulator before
    // the next sample is pushed (or kept for later while the mix amount is 0).
    void synthesise(int channel, const std::complex<float>* spectrum);

private:
    void analyse(const float* ring, int stride, std::complex<float>* spectrum);
    // Overlap-adds the frame ending at `newest` into the accumulator from sample `from` on.
    void overlapAdd(int channel, const std::complex<float>* spectrum, uint64_t newest, uint64_t from);
    void synthesiseKept();
    void synthesisePending();
    // push() for n frames that need neither a pending nor a kept synthesis, within one hop.
    void pushPlain(float* L, float* R, float* dryL, float* dryR, float* alignedL, float* alignedR,
                   const float* s, int n);

    struct Kept {
        uint64_t newest = 0;
        std::array<std::complex<float>, kBins> spectrum{};
    };

    RealFFT fft{kFrameSize};
    std::array<double, kFrameSize> frame{};
    std::array<float, kFrameSize> window{};
    std::array<std::array<float, kRingSize>, 2> input{};
    std::array<std::array<float, kRingSize>, 2> acc{};
    std::array<Record, kRingSize> delay{};
    // Frames waiting for their synthesis, per channel, oldest first from keptFirst.
    std::array<std::array<Kept, kOverlappingFrames>, 2> kept{};
    std::array<int, 2> keptFirst{}, keptCount{};
    // The newest frame's spectra, waiting for the next sample.
    std::array<std::array<std::complex<float>, kBins>, 2> pendingBins{};
    std::array<bool, 2> pending{};
    uint64_t counter = 0;
    uint64_t sameAsDry = 0;  // newest samples in a row whose signal equals the dry pair
    float amount = 0.0f;     // the mix amount of the newest sample
    float amounts[kHopSize] = {};  // pushBlock's mix amount per frame of a run
};

template <typename OnFrame>
void StftStage::pushBlock(ModuleBlock& b, float target, float coefficient, float snap, float& smoothed,
                          OnFrame&& onFrame) {
    for (int start = 0; start < b.frames; start += kHopSize) {
        const int n = std::min(b.frames - start, kHopSize);
        for (int i = 0; i < n; ++i) {
            smoothed += coefficient * (target - smoothed);
            if (std::fabs(target - smoothed) < snap) smoothed = target;
            amounts[i] = smoothed;
        }
        for (int done = 0; done < n;) {
            const int at = start + done;
            done += pushRun(b.signal.left + at, b.signal.right + at, b.dry.left + at, b.dry.right + at,
                            b.aligned ? b.aligned.left + at : nullptr, b.aligned ? b.aligned.right + at : nullptr,
                            amounts + done, n - done);
            if (pushed() % kHopSize == 0) onFrame();
        }
    }
}

}  // namespace orvane
