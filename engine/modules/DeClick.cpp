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
    sorted_[0] = sorted_[1] = SortedWindow{};
    for (auto& line : line_) std::fill(std::begin(line), std::end(line), 0.0f);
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

bool DeClick::sortedStatistics(int channel, long long i, float& median, float& threshold) {
    constexpr int kWindow = 2 * kHalfWindow + 1;
    SortedWindow& w = sorted_[channel];
    const float entering = at(channel, i + kHalfWindow);
    if (!std::isfinite(entering)) {
        w.centre = -1;
        return false;
    }
    if (w.centre == i - 1) {
        // Slide: the oldest value leaves, the newest takes its place in the order.
        const float leaving = at(channel, i - 1 - kHalfWindow);
        float* v = w.values;
        int gap = static_cast<int>(std::lower_bound(v, v + kWindow, leaving) - v);
        while (gap > 0 && entering < v[gap - 1]) {
            v[gap] = v[gap - 1];
            --gap;
        }
        while (gap < kWindow - 1 && v[gap + 1] < entering) {
            v[gap] = v[gap + 1];
            ++gap;
        }
        v[gap] = entering;
    } else {
        for (int k = 0; k < kWindow; ++k) {
            w.values[k] = at(channel, i - kHalfWindow + k);
            if (!std::isfinite(w.values[k])) return false;
        }
        std::sort(w.values, w.values + kWindow);
    }
    w.centre = i;

    // The median distance: the distances grow outwards from the middle on both sides, so the
    // (kHalfWindow + 1)-th smallest comes from merging the two runs.
    const float* v = w.values;
    median = v[kHalfWindow];
    int below = kHalfWindow - 1, above = kHalfWindow + 1;
    float distance = 0.0f;  // the middle value's own
    for (int taken = 1; taken <= kHalfWindow; ++taken) {
        const float down = below >= 0 ? std::fabs(v[below] - median) : INFINITY;
        const float up = above < kWindow ? std::fabs(v[above] - median) : INFINITY;
        if (down <= up) {
            distance = down;
            --below;
        } else {
            distance = up;
            ++above;
        }
    }
    threshold = std::max(kSpreadFactor * distance, kMinThreshold);
    return true;
}

float DeClick::repair(int channel, long long i) {
    if (i < kHalfWindow) return at(channel, i);
    constexpr int kWindow = 2 * kHalfWindow + 1;
    const float x = at(channel, i);
    // The threshold is at least kMinThreshold: when no more than half the neighbourhood lies
    // below x - kMinThreshold and no more than half above x + kMinThreshold, the median is
    // within kMinThreshold of x and the sample is good, whatever the median is exactly. The
    // bounds are exact in double while |x| is far below 2^29 kMinThreshold.
    constexpr float kExactBelow = 1e6f;
    if (std::fabs(x) < kExactBelow) {
        const double low = double(x) - double(kMinThreshold), high = double(x) + double(kMinThreshold);
        const float* v = line_[channel] + (i - kHalfWindow) % kLine;
        int below = 0, above = 0;
        for (int k = 0; k < kWindow; ++k) {
            below += double(v[k]) < low;
            above += double(v[k]) > high;
        }
        if (below <= kHalfWindow && above <= kHalfWindow) return x;
    }
    float median, threshold;
    if (!sortedStatistics(channel, i, median, threshold)) {
        float v[kWindow];
        for (int k = 0; k < kWindow; ++k) v[k] = at(channel, i - kHalfWindow + k);
        float work[kWindow];
        std::copy(std::begin(v), std::end(v), work);
        std::nth_element(work, work + kHalfWindow, work + kWindow);
        median = work[kHalfWindow];
        for (int k = 0; k < kWindow; ++k) work[k] = std::fabs(v[k] - median);
        std::nth_element(work, work + kHalfWindow, work + kWindow);
        threshold = std::max(kSpreadFactor * work[kHalfWindow], kMinThreshold);
    }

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
    const long long slot = counter_ % kLine;
    line_[0][slot] = line_[0][slot + kLine] = L;
    line_[1][slot] = line_[1][slot + kLine] = R;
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
