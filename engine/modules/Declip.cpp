/*
 * Stores each incoming frame in two rings and outputs the one `delay` samples older, so a flat run
 * can be judged from the samples on both sides of it. Repaired values go only to the output and
 * never back into the ring, so each sample of a run is measured against the same unrepaired
 * neighbours. The delay stays the same when the module is off; only the blend fades out.
 */
#include "engine/modules/Declip.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/Smoothing.h"

namespace orvane {

namespace {

// Rounds half away from zero (std::lround does).
int scaledClamp(double sampleRate, double at48k, int lo, int hi) {
    return std::clamp(static_cast<int>(std::lround(sampleRate * at48k / 48000.0)), lo, hi);
}

constexpr float kClipThresholdOff = 0.99f;
constexpr float kClipThresholdRange = 0.5f;

}  // namespace

// At 96 kHz this gives 128 samples; at 8 kHz the rounded 11 is raised to 32.
int Declip::delayFor(double sampleRate) { return scaledClamp(sampleRate, kDelayAt48k, kMinDelay, kMaxDelay); }

int Declip::longestRunFor(double sampleRate) {
    return scaledClamp(sampleRate, kLongestRunAt48k, kMinLongestRun, kMaxLongestRun);
}

void Declip::prepare(double sampleRate, int) {
    delay = delayFor(sampleRate);
    longestRun_ = longestRunFor(sampleRate);
    amountCoefficient_ = smoothingCoefficient(kAmountSmoothingSeconds, sampleRate);
    reset();
}

void Declip::reset() {
    std::fill(std::begin(ring_), std::end(ring_), Pair{});
    std::fill(std::begin(dryRing_), std::end(dryRing_), Pair{});
    counter_ = 0;
    amount_ = 0.0f;
}

void Declip::process(ModuleBlock& b, const Settings& s) {
    const float target = s.on ? std::clamp(s.amount, 0.0f, 1.0f) : 0.0f;
    forEachFrame(b, [&](float& L, float& R, float& dL, float& dR, float& aL, float& aR) {
        processFrame(L, R, dL, dR, aL, aR, target);
    });
    if (silenceNonFinite(b)) reset();
}

// Ring value of sample `index`; 0 before the first sample and for anything not yet written
// (the newest written sample is `counter_`), so no slot holding stale or future data is read.
float Declip::at(int channel, long long index) const {
    if (index < 0 || index > counter_ || index <= counter_ - kRingSize) return 0.0f;
    const Pair& p = ring_[index % kRingSize];
    return channel == 0 ? p.left : p.right;
}

float Declip::restore(int channel, long long i, float threshold) const {
    const float x = at(channel, i);
    if (std::fabs(x) < threshold) return x;
    const float sign = x >= 0.0f ? 1.0f : -1.0f;

    // Neighbours are compared with sample i itself, not with each other, so a run cannot creep
    // along a gentle slope.
    long long start = i;
    for (int steps = 0;
         steps < longestRun_ && start > 0 && std::fabs(at(channel, start - 1) - x) < kFlatTolerance; ++steps)
        --start;
    long long end = i;
    for (int steps = 0;
         steps < longestRun_ && end + 2 < counter_ && std::fabs(at(channel, end + 1) - x) < kFlatTolerance;
         ++steps)
        ++end;
    // The slope after the run needs sample end + 2, which must already be in the ring.
    if (end + 2 > counter_) return x;

    // n is one less than the number of samples in the run: fewer than 3 samples, or longestRun_
    // and more, are left as they are.
    const long long n = end - start;
    if (n < 2 || n + 1 >= longestRun_) return x;
    const float in = sign * (at(channel, start - 1) - at(channel, start - 2));
    const float out = sign * (at(channel, end + 2) - at(channel, end + 1));
    if (!(in > 0.0f && out < 0.0f)) return x;
    // The sine reaches zero one sample outside the run on either side. Five flat samples give n =
    // 4 and span = 6; with slopes 0.1 and -0.06 the height is 0.06 * 6 / 3 = 0.12, reached in full
    // at the middle sample.
    const float span = static_cast<float>(n + 2);
    const float height = std::min(std::min(in, -out) * span / 3.0f, kMaxBumpHeight);
    constexpr float kPiF = 3.14159265358979f;
    return x + sign * height * std::sin(kPiF * static_cast<float>(i - start + 1) / span);
}

void Declip::processFrame(float& L, float& R, float& dryL, float& dryR, float& alignedL, float& alignedR,
                          float target) {
    const int slot = static_cast<int>(counter_ % kRingSize);
    // Must come before restore(), since at() takes slot counter_ as already written.
    ring_[slot] = Pair{L, R};
    dryRing_[slot] = Pair{dryL, dryR};
    amount_ += amountCoefficient_ * (target - amount_);
    // Uses the target, not the smoothed amount, so the threshold moves at once: 0.99 at 0, 0.74 at
    // 0.5, 0.49 at 1.
    const float threshold = kClipThresholdOff - kClipThresholdRange * target;
    const long long p = counter_ - delay;
    const Pair delayed = p >= 0 ? ring_[p % kRingSize] : Pair{};
    float outL = delayed.left + amount_ * (restore(0, p, threshold) - delayed.left);
    float outR = delayed.right + amount_ * (restore(1, p, threshold) - delayed.right);
    alignedL = delayed.left;
    alignedR = delayed.right;
    L = outL;
    R = outR;
    const Pair dry = p >= 0 ? dryRing_[p % kRingSize] : Pair{};
    dryL = dry.left;
    dryR = dry.right;
    ++counter_;
}

}  // namespace orvane
