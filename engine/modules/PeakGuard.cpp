#include "engine/modules/PeakGuard.h"
#include "engine/CpuClones.h"

#include "engine/KaiserWindow.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

namespace orvane {

namespace {

constexpr std::uint64_t kWindowMask = PeakGuard::kCapacity - 1;
constexpr std::uint64_t kMaxLookaheadSamples = PeakGuard::kCapacity - 2;
constexpr double kSeverityRiseSeconds = 0.015;
constexpr double kSeverityFallSeconds = 0.3;
constexpr double kReleaseBaseSeconds = 0.04;
constexpr float kReleaseSpanSeconds = 0.21f;
constexpr float kReleaseFloorSeconds = 0.04f;
constexpr float kFloorCeilingDb = -24.0f;
// The low band's filter: a Kaiser-windowed sinc cut at 0.48 of the rate, accurate to about 0.46.
// The window's low beta buys a steep edge with some ripple, which the sum of the two bands
// tolerates; a gentler edge (or a lower cut) left content between the bands that neither read in
// full, and peaks between samples were missed by up to 0.8 dB on recorded voices.
constexpr double kKaiserBeta = 3.0;
constexpr double kBandEdge = 0.96;  // the cut-off as a fraction of half the rate
static_assert(PeakGuard::kRun % PeakGuard::kGroup == 0);

double sinc(double t) {
    if (std::abs(t) < 1e-12) return 1.0;
    const double x = std::numbers::pi * t;
    return std::sin(x) / x;
}

constexpr int kTaps = PeakGuard::kTapCount;
constexpr int kPhases = PeakGuard::kPhaseCount;
constexpr int kGroup = PeakGuard::kGroup;
constexpr int kReach = PeakGuard::kHighReach;
constexpr int kCarried = PeakGuard::kCarried;
// Vectors of eight floats: the default clone carries them in two halves, which GCC notes as an
// ABI change; they never cross a function boundary here.
#pragma GCC diagnostic ignored "-Wpsabi"
using Eight = float __attribute__((vector_size(8 * sizeof(float))));

using EightBits = std::uint32_t __attribute__((vector_size(8 * sizeof(std::uint32_t))));

// Helpers take and give vectors by reference: by value between the AVX2 clone and code without
// AVX they would change the calling convention, which clang refuses.
__attribute__((always_inline)) inline void load(Eight& v, const float* p) {
    __builtin_memcpy(&v, p, sizeof v);
}
__attribute__((always_inline)) inline void store(float* p, const Eight& v) {
    __builtin_memcpy(p, &v, sizeof v);
}
// peak = v where v is larger, lane by lane; a NaN never becomes the peak.
__attribute__((always_inline)) inline void raise(Eight& peak, const Eight& v) { peak = v > peak ? v : peak; }
__attribute__((always_inline)) inline void absolute(Eight& out, const Eight& v) {
    out = __builtin_bit_cast(Eight, __builtin_bit_cast(EightBits, v) & 0x7fffffffu);
}

// Eight running sums in a fixed order (sum u takes terms u, u + 8, ...), added as
// ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)): the same result on every run and every
// machine.
__attribute__((always_inline)) inline void addUp(Eight& out, const Eight (&sums)[8]) {
    out = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

constexpr int kHalf = PeakGuard::kHalfTaps;
constexpr int kMirrored = PeakGuard::kMirrored;

// The low band at the eight phases for eight consecutive samples of one channel: lane k of
// phases[q] is phase q of the sample whose run of kTapCount samples starts at run + k. Phase 0
// from all its taps; the others from the sums and differences of mirrored samples.
__attribute__((always_inline)) inline void lowBandEight(const float* __restrict run, const PeakGuard& d,
                                                        float (*__restrict phases)[kGroup]) {
    {
        Eight sums[8] = {};
        for (int j = 0; j < kTaps; j += 8)
            for (int u = 0; u < 8; ++u) {
                Eight x;
                load(x, run + j + u);
                sums[u] += d.sampleTaps[j + u] * x;
            }
        Eight phase;
        addUp(phase, sums);
        store(phases[0], phase);
    }
    Eight sum[kHalf], difference[kHalf];
    for (int j = 0; j < kHalf; ++j) {
        Eight a, b;
        load(a, run + j);
        load(b, run + kTaps - 1 - j);
        sum[j] = a + b;
        difference[j] = a - b;
    }
    for (int q = 1; q <= kMirrored; ++q) {
        const float* even = d.evenTaps[q - 1];
        Eight sums[8] = {};
        for (int j = 0; j < kHalf; j += 8)
            for (int u = 0; u < 8; ++u) sums[u] += even[j + u] * sum[j + u];
        Eight e;
        addUp(e, sums);
        if (q == kMirrored) {
            store(phases[q], e);
            continue;
        }
        const float* odd = d.oddTaps[q - 1];
        for (Eight& v : sums) v = Eight{};
        for (int j = 0; j < kHalf; j += 8)
            for (int u = 0; u < 8; ++u) sums[u] += odd[j + u] * difference[j + u];
        Eight o;
        addUp(o, sums);
        store(phases[q], e + o);
        store(phases[kPhases - q], e - o);
    }
}

// The detector over a run's `frames` samples (already in the line): readings, then peaks, eight
// samples side by side. A wider clone is picked at load time where the processor has AVX2; it
// has no FMA, so it computes the same bits.
ORVANE_AVX2_CLONES void detectGroups(PeakGuard& d, int frames) {
    for (int g = 0; g < frames; g += kGroup) {
        // The samples kTaps / 2 back: their low band, their high band (the rest) and the low
        // band's points between each and the next sample.
        Eight sample = {}, low = {}, between = {}, high = {};
        for (int ch = 0; ch < 2; ++ch) {
            float phases[kPhases][kGroup];
            lowBandEight(d.line[ch] + g, d, phases);
            Eight x, v, a;
            load(x, d.line[ch] + g + kTaps / 2 - 1);
            load(v, phases[0]);
            absolute(a, x);
            raise(sample, a);
            absolute(a, v);
            raise(low, a);
            absolute(a, x - v);
            raise(high, a);
            for (int q = 1; q < kPhases; ++q) {
                load(v, phases[q]);
                absolute(a, v);
                raise(between, a);
            }
        }
        store(d.readSample + kCarried + g, sample);
        store(d.readLow + kCarried + g, low);
        store(d.readBetween + kCarried + g, between);
        store(d.readHigh + kCarried + g, high);
    }
    // The positions kReach earlier are complete: the peak there and between each and both
    // neighbours. The high band is counted at its largest value within kReach samples, on top of
    // the low band.
    for (int g = 0; g < frames; g += kGroup) {
        const int at = g + kReach;  // the position's reading
        Eight low, v, high = {}, peak;
        load(low, d.readLow + at);
        load(v, d.readBetween + at);
        raise(low, v);
        load(v, d.readBetween + at - 1);
        raise(low, v);
        for (int k = at - kReach; k <= at + kReach; ++k) {
            load(v, d.readHigh + k);
            raise(high, v);
        }
        load(peak, d.readSample + at);
        raise(peak, low + high);
        store(d.peaks + g, peak);
    }
}

}  // namespace

void PeakGuard::prepare(double rate, int) {
    sampleRate = std::max(rate, 1.0);
    severityCoef[0] = static_cast<float>(std::exp(-1.0 / (kSeverityRiseSeconds * sampleRate)));
    severityCoef[1] = static_cast<float>(std::exp(-1.0 / (kSeverityFallSeconds * sampleRate)));

    lookahead =
        std::min(static_cast<std::uint64_t>(std::ceil(kLookaheadSeconds * sampleRate)), kMaxLookaheadSamples);
    span = lookahead + 1 > kDetectionDelay ? lookahead + 1 - kDetectionDelay : 1;

    // The low band's filter per phase, normalised to unit DC gain. Tap j weighs the sample
    // kTapCount - 1 - j back; phase q reads the point q/8 of a sample after the one kTapCount / 2 back.
    constexpr double half = kTapCount / 2.0;
    for (int q = 0; q <= kMirrored; ++q) {
        const double position = half - q / double(kPhaseCount);  // samples back
        double h[kTapCount];
        double sum = 0.0;
        for (int j = 0; j < kTapCount; ++j) {
            const double back = kTapCount - 1 - j;
            const double r = (back - (half - 0.5)) / half;
            h[j] = kBandEdge * sinc(kBandEdge * (back - position)) * kaiserWindow(r, kKaiserBeta);
            sum += h[j];
        }
        if (q == 0) {
            for (int j = 0; j < kTapCount; ++j) sampleTaps[j] = static_cast<float>(h[j] / sum);
        } else if (q <= kMirrored) {
            // Phase kPhaseCount - q has the same taps mirrored: its sum is this one's.
            for (int j = 0; j < kHalfTaps; ++j) {
                evenTaps[q - 1][j] = static_cast<float>((h[j] + h[kTapCount - 1 - j]) / (2.0 * sum));
                if (q < kMirrored)
                    oddTaps[q - 1][j] = static_cast<float>((h[j] - h[kTapCount - 1 - j]) / (2.0 * sum));
            }
        }
    }
    reset();
}

void PeakGuard::reset() {
    severity = 0.0f;
    count = head = tail = 0;
    delaySlot = rampSlot = 0;
    held = gain = 1.0f;
    releaseCoef = static_cast<float>(std::exp(-1.0 / (kReleaseBaseSeconds * sampleRate)));
    releaseSeverity = std::numeric_limits<float>::quiet_NaN();  // nothing worked out yet
    lastCeilingDb = std::numeric_limits<float>::quiet_NaN();
    std::fill(std::begin(delay), std::end(delay), Frame{0.0f, 0.0f, 0.0f, 0.0f});
    std::fill(std::begin(ramp), std::end(ramp), 1.0f);
    rampSum = static_cast<double>(span);
    for (auto& samples : line) std::fill(std::begin(samples), std::end(samples), 0.0f);
    for (float* read : {readSample, readLow, readBetween, readHigh})
        std::fill(read, read + kReadLength, 0.0f);
}

void PeakGuard::process(ModuleBlock& b, const Settings& s) {
    for (int start = 0; start < b.frames; start += kRun) {
        const int frames = std::min(kRun, b.frames - start);
        std::copy_n(b.signal.left + start, frames, line[0] + kTapCount - 1);
        std::copy_n(b.signal.right + start, frames, line[1] + kTapCount - 1);
        detectRun(frames);
        for (int i = 0; i < frames; ++i)
            rampSums[i] = stepGain(count + static_cast<std::uint64_t>(i), s.ceilingDb, peaks[i]);
        // The gains averaged over the span (the divisions apart from the recursion above).
        for (int i = 0; i < frames; ++i)
            gains[i] = std::min(1.0f, static_cast<float>(rampSums[i] / static_cast<double>(span)));
        gain = gains[frames - 1];
        // 10. Delay in and out.
        const std::uint64_t ringSize = lookahead + 1;
        for (int i = start; i < start + frames; ++i) {
            delay[delaySlot] = Frame{b.signal.left[i], b.signal.right[i], b.dry.left[i], b.dry.right[i]};
            // The frame lookahead samples back sits in the slot after the one just written.
            delaySlot = delaySlot + 1 == ringSize ? 0 : delaySlot + 1;
            Frame out{0.0f, 0.0f, 0.0f, 0.0f};
            if (count >= lookahead) out = delay[delaySlot];
            const float g = s.on ? gains[i - start] : 1.0f;
            b.signal.left[i] = out.L * g;
            b.signal.right[i] = out.R * g;
            b.dry.left[i] = out.dryL;
            b.dry.right[i] = out.dryR;
            if (b.aligned) {
                b.aligned.left[i] = out.L;
                b.aligned.right[i] = out.R;
            }
            ++count;
        }
    }
    if (silenceNonFinite(b)) reset();
}

// 1-2. Detection, kDetectionDelay samples back: the sample there and the points between it and
// both its neighbours. Comparisons are written so that a NaN never becomes the peak: a non-finite
// sample passes through the delay but must not switch the detection off.
void PeakGuard::detectRun(int frames) {
    detectGroups(*this, frames);
    // What the next run needs from this one.
    for (auto& samples : line) std::copy_n(samples + frames, kTapCount - 1, samples);
    for (float* read : {readSample, readLow, readBetween, readHigh})
        std::copy_n(read + frames, kCarried, read);
}

double PeakGuard::stepGain(std::uint64_t n, float ceilingDb, float peak) {
    // 3. Sliding maximum of the detected peaks over the last `span` samples.
    while (head < tail && window[(tail - 1) & kWindowMask].peak <= peak) --tail;
    window[tail & kWindowMask] = Candidate{n, peak};
    ++tail;
    while (head < tail && window[head & kWindowMask].index + span <= n) ++head;
    const float m = window[head & kWindowMask].peak;

    // 5-6. Ceiling clamped to -24 ... 0 dB, and the gain that keeps the coming peaks under it.
    // The ceiling changes with its setting only: worked out once per value.
    if (!(ceilingDb == lastCeilingDb)) {
        const float limitedDb = ceilingDb < kFloorCeilingDb ? kFloorCeilingDb : std::min(ceilingDb, 0.0f);
        lastCeilingDb = ceilingDb;
        lastCeiling = std::pow(10.0f, limitedDb / 20.0f);
    }
    const float ceiling = lastCeiling;
    const float target = m > ceiling ? ceiling / m : 1.0f;

    // 7-8. Severity of the limiting sets the release time, 40 ms (light) to 250 ms (deep).
    const float s = std::clamp((1.0f - target) * 4.0f, 0.0f, 1.0f);
    const float a = s > severity ? severityCoef[0] : severityCoef[1];
    severity = a * severity + (1.0f - a) * s;

    // 9. Instant attack, smooth release; then the average over `span` samples. Every held gain
    // in that span is at most what the peak needs (each window held it), so the average is too,
    // and it comes down as a ramp over the look-ahead instead of a step.
    if (target < held) {
        held = target;
    } else if (!(held == 1.0f && target == 1.0f)) {
        // (At rest, held and target both 1, the release leaves held at exactly 1 whatever the
        // coefficient: 1 - c is exact for c in [0.5, 1] and c + (1 - c) rounds to 1.)
        // The coefficient follows the severity, worked out again only when that moved.
        if (!(severity == releaseSeverity)) {
            releaseSeverity = severity;
            releaseCoef = static_cast<float>(
                std::exp(-1.0 / (static_cast<double>(severity * kReleaseSpanSeconds + kReleaseFloorSeconds) *
                                 sampleRate)));
        }
        held = std::min(held * releaseCoef + (1.0f - releaseCoef) * target, target);
    }
    float& oldest = ramp[rampSlot];
    rampSlot = rampSlot + 1 == span ? 0 : rampSlot + 1;
    rampSum += static_cast<double>(held) - static_cast<double>(oldest);
    oldest = held;
    return rampSum;
}

}  // namespace orvane
