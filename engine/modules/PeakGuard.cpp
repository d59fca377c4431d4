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
constexpr std::uint64_t kReadingMask = 15;
static_assert(sizeof(PeakGuard::readings) / sizeof(PeakGuard::Reading) == kReadingMask + 1 &&
              kReadingMask + 1 >= 2 * PeakGuard::kHighReach + 2);

double sinc(double t) {
    if (std::abs(t) < 1e-12) return 1.0;
    const double x = std::numbers::pi * t;
    return std::sin(x) / x;
}

inline void raisePeak(float& peak, float v) {
    if (v > peak) peak = v;
}

// The low band at the eight phases from one channel's run of kTapCount samples: per phase eight
// running sums in a fixed order, the same result on every run and every machine. A wider clone
// (one vector of eight sums) is picked at load time where the processor has AVX2; it has no FMA,
// so it computes the same bits.
constexpr int kTaps = PeakGuard::kTapCount;
constexpr int kPhases = PeakGuard::kPhaseCount;
// Vectors of eight floats: the default clone carries them in two halves, which GCC notes as an
// ABI change; they never cross a function boundary here.
#pragma GCC diagnostic ignored "-Wpsabi"
using Eight = float __attribute__((vector_size(8 * sizeof(float))));

// Each phase's eight sums added as ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)), all eight
// phases at once: the pairs first, two phases per vector, then the pairs of pairs, then halves.
// Inlined into its caller, so the vectors never cross a call.
__attribute__((always_inline)) inline void addUpPhases(const Eight (&acc)[kPhases],
                                                       float* __restrict phases) {
    Eight pairs[kPhases / 2];  // phases 2p and 2p + 1 of each pair of sums, lane by lane in 128-bit halves
    for (int p = 0; p < kPhases / 2; ++p)
        pairs[p] = __builtin_shufflevector(acc[2 * p], acc[2 * p + 1], 0, 2, 8, 10, 4, 6, 12, 14) +
                   __builtin_shufflevector(acc[2 * p], acc[2 * p + 1], 1, 3, 9, 11, 5, 7, 13, 15);
    // [first halves of phases 0-3 | second halves of phases 0-3], and the same for phases 4-7.
    const Eight low = __builtin_shufflevector(pairs[0], pairs[1], 0, 2, 8, 10, 4, 6, 12, 14) +
                      __builtin_shufflevector(pairs[0], pairs[1], 1, 3, 9, 11, 5, 7, 13, 15);
    const Eight high = __builtin_shufflevector(pairs[2], pairs[3], 0, 2, 8, 10, 4, 6, 12, 14) +
                       __builtin_shufflevector(pairs[2], pairs[3], 1, 3, 9, 11, 5, 7, 13, 15);
    const Eight sums = __builtin_shufflevector(low, high, 0, 1, 2, 3, 8, 9, 10, 11) +
                       __builtin_shufflevector(low, high, 4, 5, 6, 7, 12, 13, 14, 15);
    __builtin_memcpy(phases, &sums, sizeof sums);
}

ORVANE_AVX2_CLONES void lowBand(const float* __restrict run, const float (*__restrict taps)[kTaps],
                                float* __restrict phases) {
    // Vectors reach the helper by reference only: passed by value between the AVX2 clone and a
    // helper compiled without AVX they would change the calling convention, which clang refuses.
    const auto load = [](Eight& v, const float* p) { __builtin_memcpy(&v, p, sizeof v); };
    // All phases side by side, each with its eight running sums (lane u sums taps j + u).
    Eight acc[kPhases] = {};
    for (int j = 0; j < kTaps; j += 8) {
        Eight x;
        load(x, run + j);
        for (int q = 0; q < kPhases; ++q) {
            Eight t;
            load(t, taps[q] + j);
            acc[q] += t * x;
        }
    }
    addUpPhases(acc, phases);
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
    for (int q = 0; q < kPhaseCount; ++q) {
        const double position = half - q / double(kPhaseCount);  // samples back
        double h[kTapCount];
        double sum = 0.0;
        for (int j = 0; j < kTapCount; ++j) {
            const double back = kTapCount - 1 - j;
            const double r = (back - (half - 0.5)) / half;
            h[j] = kBandEdge * sinc(kBandEdge * (back - position)) * kaiserWindow(r, kKaiserBeta);
            sum += h[j];
        }
        for (int j = 0; j < kTapCount; ++j) taps[q][j] = static_cast<float>(h[j] / sum);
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
    for (auto& channel : history) std::fill(std::begin(channel), std::end(channel), 0.0f);
    std::fill(std::begin(readings), std::end(readings), Reading{});
}

void PeakGuard::process(ModuleBlock& b, const Settings& s) {
    for (int start = 0; start < b.frames; start += kRun) {
        const int frames = std::min(kRun, b.frames - start);
        for (int i = 0; i < frames; ++i)
            peaks[i] = detect(count + i, b.signal.left[start + i], b.signal.right[start + i]);
        for (int i = start; i < start + frames; ++i) {
            float aL = 0.0f, aR = 0.0f;
            processFrame(b.signal.left[i], b.signal.right[i], b.dry.left[i], b.dry.right[i], aL, aR, s.on,
                         s.ceilingDb, peaks[i - start]);
            if (b.aligned) {
                b.aligned.left[i] = aL;
                b.aligned.right[i] = aR;
            }
        }
    }
    if (silenceNonFinite(b)) reset();
}

float PeakGuard::detect(std::uint64_t n, float L, float R) {
    // 1-2. Detection, kDetectionDelay samples back: the sample there and the points between it
    // and both its neighbours. Comparisons are written so that a NaN never becomes the peak: a
    // non-finite sample passes through the delay but must not switch the detection off.
    const std::uint64_t slot = n % PeakGuard::kTapCount;
    history[0][slot] = history[0][slot + kTapCount] = L;
    history[1][slot] = history[1][slot + kTapCount] = R;
    // The sample kTapCount / 2 back (position c): its low band, its high band (the rest) and the low band's
    // points between it and the next sample.
    const std::uint64_t c = n - kTapCount / 2;
    const std::uint64_t centre = (n + kTapCount / 2) % kTapCount;  // its slot (zeros before the start)
    Reading now;
    for (int ch = 0; ch < 2; ++ch) {
        float phases[kPhaseCount];
        lowBand(history[ch] + slot + 1, taps, phases);
        for (int q = 0; q < kPhaseCount; ++q) {
            const float v = phases[q];
            if (q == 0) {
                const float x = history[ch][centre];
                raisePeak(now.sample, std::abs(x));
                raisePeak(now.low, std::abs(v));
                raisePeak(now.high, std::abs(x - v));
            } else {
                raisePeak(now.between, std::abs(v));
            }
        }
    }
    readings[c & kReadingMask] = now;
    // The position kHighReach earlier is complete: the peak there and between it and both
    // neighbours. The high band is counted at its largest value within kHighReach samples, on top
    // of the low band.
    const std::uint64_t p = c - kHighReach;
    const Reading& before = readings[(p - 1) & kReadingMask];
    const Reading& at = readings[p & kReadingMask];
    float low = at.low;
    raisePeak(low, at.between);
    raisePeak(low, before.between);
    float high = 0.0f;
    for (std::uint64_t k = p - kHighReach; k != p + kHighReach + 1; ++k)
        raisePeak(high, readings[k & kReadingMask].high);
    float peak = at.sample;
    raisePeak(peak, low + high);
    return peak;
}

void PeakGuard::processFrame(float& L, float& R, float& dryL, float& dryR, float& alignedL, float& alignedR,
                             bool on, float ceilingDb, float peak) {
    const std::uint64_t n = count;

    // 3. Sliding maximum of the detected peaks over the last `span` samples.
    while (head < tail && window[(tail - 1) & kWindowMask].peak <= peak) --tail;
    window[tail & kWindowMask] = Candidate{n, peak};
    ++tail;
    while (head < tail && window[head & kWindowMask].index + span <= n) ++head;
    const float m = window[head & kWindowMask].peak;

    // 4. Delay in.
    const std::uint64_t ringSize = lookahead + 1;
    delay[delaySlot] = Frame{L, R, dryL, dryR};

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
    gain = std::min(1.0f, static_cast<float>(rampSum / static_cast<double>(span)));

    // 10. Delay out.
    Frame out{0.0f, 0.0f, 0.0f, 0.0f};
    // The frame lookahead samples back sits in the slot after the one just written.
    delaySlot = delaySlot + 1 == ringSize ? 0 : delaySlot + 1;
    if (n >= lookahead) out = delay[delaySlot];
    const float g = on ? gain : 1.0f;
    L = out.L * g;
    R = out.R * g;
    alignedL = out.L;
    alignedR = out.R;
    dryL = out.dryL;
    dryR = out.dryR;

    count = n + 1;
}

}  // namespace orvane
