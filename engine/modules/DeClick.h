#pragma once
// Click repair: compares each sample with the median of its 17-sample neighbourhood and
// bridges a burst of up to 8 outliers with a straight line. Delays signal and dry pair by 32 samples.

#include <cstdint>

#include "engine/ModuleBlock.h"

namespace orvane {

class DeClick {
public:
    static constexpr int kRingSize = 256;
    static constexpr int kDelaySamples = 32;
    static constexpr int kHalfWindow = 8;  // 17-sample neighbourhood
    static constexpr int kMaxBurst = 8;    // longest burst that is bridged
    static constexpr float kMinThreshold = 0.02f;
    static constexpr float kSpreadFactor = 8.0f;
    static constexpr double kAmountSmoothingSeconds = 0.01;
    // Smoothed amount closer than this to its target is set to it: 2^-24, half a float step at 1.
    static constexpr float kAmountSnap = 5.9604645e-8f;

    using Settings = RepairSettings;

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);
    // Repaired value of ring sample `index` of channel 0 (left) or 1 (right). `clear`: the sample
    // is known to lie within kMinThreshold of its neighbourhood's median (see markClear).
    float repair(int channel, long long index, bool clear = false);

private:
    // The sample's neighbourhood kept sorted as it slides one sample a step, so its median and
    // the median distance from it come without a search. Rebuilt where it stopped sliding (the
    // module was off or the window held a value that is not finite, which has no place in an
    // order).
    struct SortedWindow {
        float values[2 * kHalfWindow + 1] = {};
        long long centre = -1;  // the sample the window is around; -1: not built
    };
    // A window this few samples behind is slid along rather than sorted afresh.
    static constexpr int kMaxSlide = 4;
    // The median and the click threshold of the window around sample i; false where the window
    // holds a value that is not finite (the caller then takes the general path).
    bool sortedStatistics(int channel, long long i, float& median, float& threshold);

    struct Frame {
        float left, right, dryLeft, dryRight;
    };
    float at(int channel, long long index) const;
    // Frames are taken in runs of up to kRun: the run is written into the ring and the line first,
    // then the samples it repairs are tested for the quick "clear" answer together, then each
    // frame is finished. A run's repairs reach kDelaySamples + kHalfWindow back from its first
    // frame, which the line must still hold when the run is in.
    static constexpr int kRun = 16;
    void storeFrame(float L, float R, float dryL, float dryR);
    void markClear(int frames);
    void finishFrame(float& L, float& R, float& dryL, float& dryR, float& alignedL, float& alignedR,
                     float target, bool clearL, bool clearR);

    Frame ring_[kRingSize] = {};
    // The newest kLine samples per channel, written twice so any neighbourhood lies in one run.
    static constexpr int kLine = 64;
    static_assert(kRun + kDelaySamples + kHalfWindow <= kLine);
    float line_[2][2 * kLine] = {};
    bool clear_[2][kRun] = {};  // per channel, per frame of the run
    SortedWindow sorted_[2];
    int64_t counter_ = 0;
    float amount_ = 0.0f;
    float amountCoefficient_ = 0.001f;
};

}  // namespace orvane
