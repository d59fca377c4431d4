#include "engine/modules/PeakGuard.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace orvane {

namespace {

constexpr std::uint64_t kWindowMask = PeakGuard::kCapacity - 1;
constexpr std::uint64_t kHistoryMask = PeakGuard::kTapCount - 1;
constexpr std::uint64_t kMaxLookaheadSamples = PeakGuard::kCapacity - 2;
constexpr double kSeverityRiseSeconds = 0.015;
constexpr double kSeverityFallSeconds = 0.3;
constexpr double kReleaseBaseSeconds = 0.04;
constexpr float kReleaseSpanSeconds = 0.21f;
constexpr float kReleaseFloorSeconds = 0.04f;
constexpr float kFloorCeilingDb = -24.0f;
// Interpolation points between samples 15 and 16 back: three quarter-sample positions.
constexpr double kPhaseCentres[PeakGuard::kPhaseCount] = {15.75, 15.5, 15.25};

double sinc(double t) {
    if (std::abs(t) < 1e-12) return 1.0;
    const double x = std::numbers::pi * t;
    return std::sin(x) / x;
}

inline void raisePeak(float& peak, float v) {
    if (v > peak) peak = v;
}

}  // namespace

void PeakGuard::prepare(double rate, int) {
    sampleRate = std::max(rate, 1.0);
    severity = 0.0f;
    severityCoef[0] = static_cast<float>(std::exp(-1.0 / (kSeverityRiseSeconds * sampleRate)));
    severityCoef[1] = static_cast<float>(std::exp(-1.0 / (kSeverityFallSeconds * sampleRate)));

    lookahead =
        std::min(static_cast<std::uint64_t>(std::ceil(kLookaheadSeconds * sampleRate)), kMaxLookaheadSamples);

    // 32-tap Blackman-windowed sinc per phase, normalised to unit DC gain.
    for (int p = 0; p < kPhaseCount; ++p) {
        double h[kTapCount];
        double sum = 0.0;
        for (int k = 0; k < kTapCount; ++k) {
            const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * k / 31.0) +
                             0.08 * std::cos(4.0 * std::numbers::pi * k / 31.0);
            h[k] = sinc(kPhaseCentres[p] - k) * w;
            sum += h[k];
        }
        const float norm = static_cast<float>(sum);
        for (int k = 0; k < kTapCount; ++k) taps[p][k] = static_cast<float>(h[k]) / norm;
    }
    reset();
}

void PeakGuard::reset() {
    severity = 0.0f;
    count = head = tail = 0;
    gain = 1.0f;
    releaseCoef = static_cast<float>(std::exp(-1.0 / (kReleaseBaseSeconds * sampleRate)));
    std::fill(std::begin(delay), std::end(delay), Frame{0.0f, 0.0f, 0.0f, 0.0f});
    for (auto& channel : history) std::fill(std::begin(channel), std::end(channel), 0.0f);
}

void PeakGuard::process(ModuleBlock& b, const Settings& s) {
    float alignedL, alignedR;
    for (int i = 0; i < b.frames; ++i) {
        processFrame(b.signal.left[i], b.signal.right[i], b.dry.left[i], b.dry.right[i], alignedL, alignedR,
                     s.on, s.ceilingDb);
        if (b.aligned) {
            b.aligned.left[i] = alignedL;
            b.aligned.right[i] = alignedR;
        }
    }
}

void PeakGuard::processFrame(float& L, float& R, float& dryL, float& dryR, float& alignedL, float& alignedR,
                             bool on, float ceilingDb) {
    const std::uint64_t n = count;

    // 1-2. Newest sample's peak and the estimated inter-sample peaks about 15.5 samples back.
    history[0][n & kHistoryMask] = L;
    history[1][n & kHistoryMask] = R;
    // Comparisons written so that a NaN never becomes the peak: a non-finite sample passes
    // through the delay but must not switch the detection off for the next 5 ms.
    float peak = 0.0f;
    raisePeak(peak, std::abs(L));
    raisePeak(peak, std::abs(R));
    if (n >= kHistoryMask) {
        for (int ch = 0; ch < 2; ++ch) {
            for (int p = 0; p < kPhaseCount; ++p) {
                float v = 0.0f;
                for (int k = 0; k < kTapCount; ++k) v += taps[p][k] * history[ch][(n - k) & kHistoryMask];
                raisePeak(peak, std::abs(v));
            }
        }
    }

    // 3. Sliding maximum over the last lookahead + 1 samples (monotonic candidate queue).
    while (head < tail && window[(tail - 1) & kWindowMask].peak <= peak) --tail;
    window[tail & kWindowMask] = Candidate{n, peak};
    ++tail;
    while (head < tail && window[head & kWindowMask].index + lookahead < n) ++head;
    const float m = window[head & kWindowMask].peak;

    // 4. Delay in.
    const std::uint64_t ringSize = lookahead + 1;
    delay[n % ringSize] = Frame{L, R, dryL, dryR};

    // 5-6. Ceiling clamped to -24 ... 0 dB, and the gain that keeps the coming peak under it.
    const float limitedDb = ceilingDb < kFloorCeilingDb ? kFloorCeilingDb : std::min(ceilingDb, 0.0f);
    const float ceiling = std::pow(10.0f, limitedDb / 20.0f);
    const float target = m > ceiling ? ceiling / m : 1.0f;

    // 7-8. Severity of the limiting sets the release time, 40 ms (light) to 250 ms (deep).
    const float s = std::clamp((1.0f - target) * 4.0f, 0.0f, 1.0f);
    const float a = s > severity ? severityCoef[0] : severityCoef[1];
    severity = a * severity + (1.0f - a) * s;
    releaseCoef = static_cast<float>(std::exp(
        -1.0 / (static_cast<double>(severity * kReleaseSpanSeconds + kReleaseFloorSeconds) * sampleRate)));

    // 9. Instant attack (the look-ahead gives it time), smooth release.
    if (target < gain) {
        gain = target;
    } else {
        gain = std::min(gain * releaseCoef + (1.0f - releaseCoef) * target, target);
    }

    // 10. Delay out.
    Frame out{0.0f, 0.0f, 0.0f, 0.0f};
    if (n >= lookahead) out = delay[(n - lookahead) % ringSize];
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
