#include "engine/modules/DeClick.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/Smoothing.h"

namespace orvane {

void DeClick::prepare(double sampleRate, int) {
    amountCoefficient_ = smoothingCoefficient(kAmountSmoothingSeconds, sampleRate);
    reset();
}

void DeClick::reset() {
    std::fill(std::begin(ring_), std::end(ring_), Frame{});
    counter_ = 0;
    amount_ = 0.0f;
}

void DeClick::process(ModuleBlock& b, const Settings& s) {
    const float target = s.on ? std::clamp(s.amount, 0.0f, 1.0f) : 0.0f;
    forEachFrame(b, [&](float& L, float& R, float& dL, float& dR, float& aL, float& aR) {
        processFrame(L, R, dL, dR, aL, aR, target);
    });
    if (silenceNonFinite(b)) reset();
}

float DeClick::at(int channel, long long index) const {
    if (index < 0) return 0.0f;  // before the first sample: silence (never a negative ring slot)
    const Frame& f = ring_[index % kRingSize];
    return channel == 0 ? f.left : f.right;
}

float DeClick::repair(int channel, long long i) const {
    if (i < kHalfWindow) return at(channel, i);
    constexpr int kWindow = 2 * kHalfWindow + 1;
    float v[kWindow];
    for (int k = 0; k < kWindow; ++k) v[k] = at(channel, i - kHalfWindow + k);
    float sorted[kWindow];
    std::copy(std::begin(v), std::end(v), sorted);
    std::nth_element(sorted, sorted + kHalfWindow, sorted + kWindow);
    const float median = sorted[kHalfWindow];
    for (int k = 0; k < kWindow; ++k) sorted[k] = std::fabs(v[k] - median);
    std::nth_element(sorted, sorted + kHalfWindow, sorted + kWindow);
    const float threshold = std::max(kSpreadFactor * sorted[kHalfWindow], kMinThreshold);

    const float x = v[kHalfWindow];
    const auto good = [&](long long index) { return std::fabs(at(channel, index) - median) <= threshold; };
    if (good(i)) return x;
    int before = 0, after = 0;
    for (int g = 1; g <= kMaxBurst && before == 0; ++g)
        if (good(i - g)) before = g;
    if (before == 0) return x;
    for (int h = 1; h <= kMaxBurst && after == 0; ++h)
        if (good(i + h)) after = h;
    if (after == 0 || before + after > kMaxBurst + 1) return x;
    const float a = at(channel, i - before), b = at(channel, i + after);
    return a + static_cast<float>(before) * (b - a) / static_cast<float>(before + after);
}

void DeClick::processFrame(float& L, float& R, float& dryL, float& dryR, float& alignedL, float& alignedR,
                           float target) {
    ring_[counter_ % kRingSize] = Frame{L, R, dryL, dryR};
    amount_ += amountCoefficient_ * (target - amount_);
    // The one-pole never lands exactly on its target (with denormals flushed it stalls near
    // 1e-36), so snap once the remaining share is below a float rounding step of the signal.
    if (std::fabs(target - amount_) < kAmountSnap) amount_ = target;
    const long long p = counter_ - kDelaySamples;
    const Frame delayed = p >= 0 ? ring_[p % kRingSize] : Frame{};
    float outL = delayed.left;
    float outR = delayed.right;
    if (amount_ != 0.0f) {  // off: skip the two median searches, the delayed sample is the output
        outL += amount_ * (repair(0, p) - delayed.left);
        outR += amount_ * (repair(1, p) - delayed.right);
    }
    alignedL = delayed.left;
    alignedR = delayed.right;
    L = outL;
    R = outR;
    dryL = delayed.dryLeft;
    dryR = delayed.dryRight;
    ++counter_;
}

}  // namespace orvane
