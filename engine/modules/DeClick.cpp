#include "engine/modules/DeClick.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/CpuClones.h"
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
    for (int start = 0; start < b.frames; start += kRun) {
        const int n = std::min(kRun, b.frames - start);
        for (int i = start; i < start + n; ++i)
            storeFrame(b.signal.left[i], b.signal.right[i], b.dry.left[i], b.dry.right[i]);
        counter_ -= n;
        // Off and faded out, nothing is repaired.
        if (amount_ != 0.0f || target != 0.0f) markClear(n);
        for (int i = start; i < start + n; ++i) {
            float aL = 0.0f, aR = 0.0f;
            finishFrame(b.signal.left[i], b.signal.right[i], b.dry.left[i], b.dry.right[i], aL, aR, target,
                        clear_[0][i - start], clear_[1][i - start]);
            if (b.aligned) {
                b.aligned.left[i] = aL;
                b.aligned.right[i] = aR;
            }
        }
    }
    if (silenceNonFinite(b)) reset();
}

float DeClick::at(int channel, long long index) const {
    if (index < 0) return 0.0f;  // before the first sample: silence (never a negative ring slot)
    const Frame& f = ring_[index % kRingSize];
    return channel == 0 ? f.left : f.right;
}

namespace {

// One step of a sorted window's slide: `leaving` (one of its values) leaves and `entering` takes
// its place in the order. Without branches: where each lands is counted, and every place takes
// its value from where it was, its neighbour above or the value entering.
void slideOne(float* v, float leaving, float entering) {
    constexpr int kWindow = 2 * DeClick::kHalfWindow + 1;
    int gap = 0, place = 0;  // the leaving value's place; the entering one's, once it left
    for (int k = 0; k < kWindow; ++k) {
        gap += v[k] < leaving;
        place += v[k] < entering;
    }
    place -= leaving < entering;
    float padded[kWindow + 2];  // the window with its ends repeated
    padded[0] = v[0];
    std::copy_n(v, kWindow, padded + 1);
    padded[kWindow + 1] = v[kWindow - 1];
    for (int k = 0; k < kWindow; ++k) {
        const float without = k >= gap ? padded[k + 2] : padded[k + 1];  // the order without it
        const float withoutBelow = k > gap ? padded[k + 1] : padded[k];
        v[k] = k < place ? without : k == place ? entering : withoutBelow;
    }
}

}  // namespace

bool DeClick::sortedStatistics(int channel, long long i, float& median, float& threshold) {
    constexpr int kWindow = 2 * kHalfWindow + 1;
    SortedWindow& w = sorted_[channel];
    const float entering = at(channel, i + kHalfWindow);
    if (!std::isfinite(entering)) {
        w.centre = -1;
        return false;
    }
    if (w.centre >= 0 && i - w.centre <= kMaxSlide) {
        // Slide, one sample a step: the oldest value leaves, the newest takes its place in the
        // order. (The values entering lie in the window around i, whose newest was checked above;
        // a window that was not finite throughout was never built.)
        float* v = w.values;
        for (long long c = w.centre + 1; c <= i; ++c) {
            const float in = at(channel, c + kHalfWindow);
            if (!std::isfinite(in)) {
                w.centre = -1;
                return false;
            }
            slideOne(v, at(channel, c - 1 - kHalfWindow), in);
        }
    } else {
        for (int k = 0; k < kWindow; ++k) {
            w.values[k] = at(channel, i - kHalfWindow + k);
            if (!std::isfinite(w.values[k])) return false;
        }
        std::sort(w.values, w.values + kWindow);
    }
    w.centre = i;

    // The median distance, the (kHalfWindow + 1)-th smallest distance from the median (its own
    // 0 the first): the kHalfWindow + 1 nearest values are a run of the order around the middle,
    // and the distance is the narrowest such run's farther end. (The distances grow outwards
    // from the middle on both sides, as they round too.)
    const float* v = w.values;
    median = v[kHalfWindow];
    float distance = INFINITY;
    for (int a = 0; a <= kHalfWindow; ++a)
        distance = std::min(distance, std::max(median - v[a], v[a + kHalfWindow] - median));
    threshold = std::max(kSpreadFactor * distance, kMinThreshold);
    return true;
}

namespace {

// Vectors of four: the default clone carries them in halves, which GCC notes as an ABI change;
// they never cross a function boundary here.
#pragma GCC diagnostic ignored "-Wpsabi"
using Four = float __attribute__((vector_size(4 * sizeof(float))));
using FourDoubles = double __attribute__((vector_size(4 * sizeof(double))));
using FourMasks = long long __attribute__((vector_size(4 * sizeof(long long))));

// For `count` samples x[j] = v[j + half] (a multiple of four): whether no more than `half` of the
// 2 half + 1 values v[j .. j + 2 half] lie below x[j] - margin and no more than `half` above
// x[j] + margin, compared exactly in double, and |x[j]| < limit.
ORVANE_AVX2_CLONES void withinMargin(const float* v, int count, int half, float margin, float limit,
                                     bool* within) {
    const auto load = [](FourDoubles& d, const float* p) {
        Four f;
        __builtin_memcpy(&f, p, sizeof f);
        d = __builtin_convertvector(f, FourDoubles);
    };
    for (int j = 0; j < count; j += 4) {
        FourDoubles x, y;
        load(x, v + j + half);
        const FourDoubles low = x - double(margin), high = x + double(margin);
        FourMasks below = {}, above = {};
        for (int k = 0; k <= 2 * half; ++k) {
            load(y, v + j + k);
            below -= y < low;  // a true comparison is -1
            above -= y > high;
        }
        for (int u = 0; u < 4; ++u)
            within[j + u] = std::fabs(x[u]) < double(limit) && below[u] <= half && above[u] <= half;
    }
}

}  // namespace

// The threshold is at least kMinThreshold: when no more than half the neighbourhood lies below
// x - kMinThreshold and no more than half above x + kMinThreshold, the median is within
// kMinThreshold of x and the sample is good, whatever the median is exactly. The bounds are exact
// in double while |x| is far below 2^29 kMinThreshold. Asked of the run's samples together.
void DeClick::markClear(int frames) {
    constexpr float kExactBelow = 1e6f;
    const long long first = counter_ - kDelaySamples;  // the sample the run's first frame repairs
    for (int ch = 0; ch < 2; ++ch) {
        if (first < kHalfWindow) {  // repair() does not ask near the start
            std::fill(clear_[ch], clear_[ch] + frames, false);
            continue;
        }
        // The run's samples and their neighbourhoods lie in one stretch of the line.
        withinMargin(line_[ch] + (first - kHalfWindow) % kLine, kRun, kHalfWindow, kMinThreshold, kExactBelow,
                     clear_[ch]);
    }
}

float DeClick::repair(int channel, long long i, bool clear) {
    if (i < kHalfWindow) return at(channel, i);
    constexpr int kWindow = 2 * kHalfWindow + 1;
    const float x = at(channel, i);
    if (clear) return x;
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

void DeClick::storeFrame(float L, float R, float dryL, float dryR) {
    ring_[counter_ % kRingSize] = Frame{L, R, dryL, dryR};
    const long long slot = counter_ % kLine;
    line_[0][slot] = line_[0][slot + kLine] = L;
    line_[1][slot] = line_[1][slot + kLine] = R;
    ++counter_;
}

void DeClick::finishFrame(float& L, float& R, float& dryL, float& dryR, float& alignedL, float& alignedR,
                          float target, bool clearL, bool clearR) {
    amount_ += amountCoefficient_ * (target - amount_);
    // The one-pole never lands exactly on its target (with denormals flushed it stalls near
    // 1e-36), so snap once the remaining share is below a float rounding step of the signal.
    if (std::fabs(target - amount_) < kAmountSnap) amount_ = target;
    const long long p = counter_ - kDelaySamples;
    const Frame delayed = p >= 0 ? ring_[p % kRingSize] : Frame{};
    float outL = delayed.left;
    float outR = delayed.right;
    if (amount_ != 0.0f) {  // off: skip the two median searches, the delayed sample is the output
        outL += amount_ * (repair(0, p, clearL) - delayed.left);
        outR += amount_ * (repair(1, p, clearR) - delayed.right);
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
