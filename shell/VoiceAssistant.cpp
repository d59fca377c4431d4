/*
 * Gathers one loudness value and two band powers per audio block, then derives Boost, Davev Eruzo
 * and Tone amounts from the whole series. A request number ties the steps together: begin raises
 * it, measure clears its counters and filters when it sees a new one, and takeSuggestion accepts
 * the series only when the finished number is the current one. cancel just drops the active flag;
 * the next begin brings a new number and so a fresh start.
 */
#include "shell/VoiceAssistant.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "shell/ControlLinking.h"

namespace orvane {

namespace {

constexpr double kSilentQ90 = 0.0001;
constexpr double kQ10Floor = 0.00001;
constexpr double kRangeOffsetDb = 25.0;
constexpr double kClearVoicePerRatio = 140.0;
constexpr double kNoisyRatio = 0.4;
constexpr double kUsablePeak = 0.00001;
constexpr double kClipLevel = 0.70794576;  // -3 dBFS
constexpr double kBoostStep = 0.1;
constexpr double kToneGateOfQ90 = 0.2;
constexpr double kToneGateFloor = 0.001;
constexpr int kToneMinBlocks = 9;
constexpr double kToneMinPower = 1e-9;
constexpr double kToneLimit = 25.0;
// Band edges of the four one-pole low-pass filters: 100, 300, 3000, 8000 Hz.
constexpr double kFilterHz[4] = {100.0, 300.0, 3000.0, 8000.0};

double finiteOrZero(double v) { return std::isfinite(v) && v > 0.0 ? v : 0.0; }

}  // namespace

AssistantSuggestion suggestSettings(std::span<const float> rms, std::span<const float> lowBand,
                                    std::span<const float> highBand, int strengthIndex, double peak) {
    AssistantSuggestion out;
    const AssistantStrength& strength = kAssistantStrengths[std::clamp(strengthIndex, 0, 2)];
    const std::size_t p = std::min({rms.size(), lowBand.size(), highBand.size()});
    if (p == 0) return out;
    // Sorting needs an order: a value that is not a number counts as silence.
    std::vector<float> sorted(rms.begin(), rms.begin() + static_cast<std::ptrdiff_t>(p));
    for (float& v : sorted)
        if (!std::isfinite(v)) v = 0.0f;
    std::sort(sorted.begin(), sorted.end());
    // Loud and quiet levels are the 90th and 10th percentiles; with 100 blocks these are entries
    // 90 and 10. A loud level under 0.0001 (-80 dBFS) returns the empty suggestion.
    const double q90 = sorted[9 * p / 10];
    if (!(q90 >= kSilentQ90)) return out;
    const double q10 = sorted[p / 10];
    // The floor keeps digital silence from dividing by zero: 0.1 over a quiet level of 0 counts as
    // 80 dB.
    const double range = 20.0 * std::log10(q90 / std::max(q10, kQ10Floor));

    double boost = 0.0, clearVoice = 0.0;
    if (std::isfinite(range)) {
        // At Moderate, levels of 0.1 and 0.01 give a range of 20 dB, so Boost is 0.70 * (20 + 25)
        // = 31.5 and Davev Eruzo 0.70 * 140 * 0.1 = 9.8.
        boost = std::min(strength.scale * (std::max(range, 0.0) + kRangeOffsetDb), strength.maxBoost);
        if (q10 < kNoisyRatio * q90)
            clearVoice = std::min(strength.scale * kClearVoicePerRatio * q10 / q90, strength.maxClearVoice);
    }
    boost = finiteOrZero(boost);
    clearVoice = finiteOrZero(clearVoice);

    // The largest Boost on the 0.1 grid that keeps the leveler's input peak under -3 dBFS.
    double capped = boost;
    if (peak > kUsablePeak) {
        const int steps = static_cast<int>(10.0 * boost);
        // If step 0 already reaches the level, Boost becomes 0; if no step does, the uncapped
        // value stays.
        for (int j = 0; j <= steps; ++j) {
            const double b = j * kBoostStep;
            if (boostGain(static_cast<float>(b)) * peak >= kClipLevel) {
                capped = std::max(b - kBoostStep, 0.0);
                break;
            }
        }
    }
    out.level = true;
    out.boost = capped;
    out.clearVoice = clearVoice;

    const double gate = std::max(kToneGateOfQ90 * q90, kToneGateFloor);
    double lowSum = 0.0, highSum = 0.0;
    int counted = 0;
    for (std::size_t i = 0; i < p; ++i) {
        // Reads the unsorted series so that index i names the same block in all three; the negated
        // test also skips NaN.
        if (!(rms[i] >= gate)) continue;
        lowSum += lowBand[i];
        highSum += highBand[i];
        ++counted;
    }
    if (counted >= kToneMinBlocks && lowSum > kToneMinPower && highSum > kToneMinPower) {
        const double ratio = std::log10(highSum / lowSum);
        // Tone is neutral when the high band lies 9 dB under the low one. Equal powers give -75,
        // limited to -25, which Moderate scales to -17.5.
        const double z = std::clamp((-10.0 * ratio - 9.0) * 100.0 / 12.0, -kToneLimit, kToneLimit);
        double tone = std::clamp(strength.scale * z, -strength.maxTone, strength.maxTone);
        if (!std::isfinite(range) || !std::isfinite(z)) tone = 0.0;
        out.tone = true;
        out.toneAmount = tone;
    }
    return out;
}

// Full-size buffers are allocated here so that measure never allocates on the audio thread.
VoiceAssistant::VoiceAssistant()
    : rms(std::make_unique<float[]>(kMaxBlocks)),
      lowBand(std::make_unique<float[]>(kMaxBlocks)),
      highBand(std::make_unique<float[]>(kMaxBlocks)) {}

void VoiceAssistant::begin(int profile) {
    strength.store(std::clamp(profile, 0, 2));
    measured.store(0.0f);
    // A restart also gets a new number, so a series finished for the previous request no longer
    // matches.
    requests.fetch_add(1);
    isActive.store(true);
}

void VoiceAssistant::cancel() {
    isActive.store(false);
    measured.store(0.0f);
}

void VoiceAssistant::measure(const double* left, const double* right, int frames, double sampleRate,
                             bool running) noexcept {
    if (!running || !isActive.load(std::memory_order_acquire) || !(sampleRate > 0.0) || frames <= 0) return;
    const int request = requests.load(std::memory_order_acquire);
    if (request != seen) {
        seen = request;
        blocks = 0;
        samples = 0;
        std::fill(std::begin(filterLeft), std::end(filterLeft), 0.0f);
        std::fill(std::begin(filterRight), std::end(filterRight), 0.0f);
    }
    // Once published, the series must stay unchanged, because the main thread may be reading it.
    if (doneFor.load(std::memory_order_relaxed) == seen || blocks >= kMaxBlocks) return;
    if (!right) right = left;

    if (sampleRate != coefficientRate) {
        coefficientRate = sampleRate;
        for (int f = 0; f < 4; ++f)
            coefficients[f] =
                static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * kFilterHz[f] / sampleRate));
    }
    const float* k = coefficients;
    double total = 0.0, low = 0.0, high = 0.0;
    for (int i = 0; i < frames; ++i) {
        float l = static_cast<float>(left[i]), r = static_cast<float>(right[i]);
        // One NaN would stay in the recursive filters and spoil every later block.
        if (!std::isfinite(l)) l = 0.0f;
        if (!std::isfinite(r)) r = 0.0f;
        for (int f = 0; f < 4; ++f) {
            filterLeft[f] += (l - filterLeft[f]) * k[f];
            filterRight[f] += (r - filterRight[f]) * k[f];
        }
        // Subtracting two low-passes leaves the band between their corners, roughly 100-300 Hz
        // here and 3-8 kHz below.
        const double lowL = filterLeft[1] - filterLeft[0], lowR = filterRight[1] - filterRight[0];
        const double highL = filterLeft[3] - filterLeft[2], highR = filterRight[3] - filterRight[2];
        total += 0.5 * (double(l) * l + double(r) * r);
        low += 0.5 * (lowL * lowL + lowR * lowR);
        high += 0.5 * (highL * highL + highR * highR);
    }
    const double m = frames;
    rms[blocks] = static_cast<float>(std::sqrt(total / m));
    lowBand[blocks] = static_cast<float>(low / m);
    highBand[blocks] = static_cast<float>(high / m);
    ++blocks;
    samples += static_cast<std::uint64_t>(frames);

    // At 48000 Hz this is 384000 samples, or 750 blocks of 512. Very small blocks can fill the
    // arrays first, which ends the measurement early.
    const double target = kSeconds * sampleRate;
    measured.store(static_cast<float>(std::min(static_cast<double>(samples) / target, 1.0)));
    // Published after the series: the idle timer reads them once it sees this.
    if (static_cast<double>(samples) >= target || blocks >= kMaxBlocks)
        doneFor.store(seen, std::memory_order_release);
}

std::optional<AssistantSuggestion> VoiceAssistant::takeSuggestion(double levelerInputPeak) {
    // Needed besides the number check: before the first begin both counters are 0 and would match.
    if (!isActive.load()) return std::nullopt;
    if (doneFor.load(std::memory_order_acquire) != requests.load()) return std::nullopt;
    isActive.store(false);
    const std::size_t n = static_cast<std::size_t>(blocks);
    return suggestSettings({rms.get(), n}, {lowBand.get(), n}, {highBand.get(), n}, strength.load(),
                           levelerInputPeak);
}

}  // namespace orvane
