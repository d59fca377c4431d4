#include "engine/modules/DeWind.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr double kAmountSmoothingSeconds = 0.03;
constexpr double kLowBandMinHz = 20.0, kLowBandMaxHz = 250.0, kMidBandMaxHz = 4000.0;
constexpr double kFlatnessMinHz = 45.0, kFlatnessMaxHz = 450.0;
constexpr double kAttackSeconds = 0.04, kReleaseSeconds = 0.3;
constexpr double kFullWeightMaxHz = 150.0, kWeightZeroHz = 800.0, kWeightRampHz = 650.0;
constexpr double kProtectMinHz = 70.0;
constexpr int kNeighbours = 3;
constexpr float kFullWindLog = 4.6f;  // exp(-4.6) ~ -40 dB at full wind
constexpr float kGainStep = 0.45f;
// The one-pole amount never lands on its target (with denormals flushed it stalls near 1e-38),
// so it is set to it once the remaining share is below half a float step at 1: at 0 the
// processed signal is not heard and its synthesis can wait.
constexpr float kAmountSnap = 5.9604645e-8f;

float clamp01(double x) { return static_cast<float>(std::clamp(x, 0.0, 1.0)); }

}  // namespace

DeWind::DeWind() = default;

void DeWind::prepare(double sr, int) {
    sampleRate = sr;
    amountCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (kAmountSmoothingSeconds * sr)));
    reset();
}

void DeWind::reset() {
    stage.reset();
    specL.fill({});
    specR.fill({});
    gains.fill(1.0f);
    estimate = 0.0f;
    smoothedAmount = 0.0f;
}

void DeWind::process(ModuleBlock& b, const Settings& s) {
    const float target = s.on ? std::min(std::sqrt(std::clamp(s.amount, 0.0f, 1.0f)), 1.0f) : 0.0f;
    stage.pushBlock(b, target, amountCoefficient, kAmountSnap, smoothedAmount, [this] { frame(); });
    if (silenceNonFinite(b)) reset();
}

void DeWind::frame() {
    // Before anything upstream changes the signal it is the dry pair itself: one analysis serves both.
    // (The transforms fill bins 0 .. kBins - 1 only, so only those are copied.)
    const bool inputIsDry = stage.inputIsDry();
    stage.analyseInput(0, specL.data());
    if (inputIsDry)
        std::copy_n(specL.begin(), kBins, dryL.begin());
    else
        stage.analyseDry(0, dryL.data());
    stage.analyseInput(1, specR.data());
    if (inputIsDry)
        std::copy_n(specR.begin(), kBins, dryR.begin());
    else
        stage.analyseDry(1, dryR.data());

    const double binHz = sampleRate / kFrameSize;
    // The detector reads the bins below 4 kHz, the gains change below 800 Hz (and the tonal
    // protection looks kNeighbours bins further): no bin above these is needed.
    const int detectorBins = std::min(kBins, static_cast<int>(std::ceil(kMidBandMaxHz / binHz)) + 1);
    const int gainBins = std::min(kBins, static_cast<int>(std::ceil(kWeightZeroHz / binHz)) + 1);
    const int powerBins = std::min(kBins, std::max(detectorBins, gainBins + kNeighbours + 1));
    std::array<double, kBins> P{};
    double low = 0.0, mid = 0.0, logSum = 0.0, linSum = 0.0;
    int m = 0;
    for (int k = 0; k < powerBins; ++k) {
        const size_t b = static_cast<size_t>(k);
        P[b] = 0.5 * (double(std::norm(specL[b])) + double(std::norm(specR[b])));
        const double D = 0.5 * (double(std::norm(dryL[b])) + double(std::norm(dryR[b])));
        const double f = k * binHz;
        if (f >= kLowBandMinHz && f < kLowBandMaxHz) low += D;
        if (f >= kLowBandMaxHz && f < kMidBandMaxHz) mid += D;
        if (f >= kFlatnessMinHz && f <= kFlatnessMaxHz) {
            logSum += std::log(std::max(D, 1e-12));
            linSum += D;
            ++m;
        }
    }

    const double flatness = m == 0 ? 0.0 : std::exp(logSum / m) / (linSum / m + 1e-12);
    float windNow = 0.0f;
    if (!(low < 1e-8)) {
        const double threshold = 0.03 + 0.06 * std::max(sampleRate / 48000.0 - 1.0, 0.0);
        windNow = clamp01((flatness - threshold) / 0.15) * clamp01((low / (mid + low + 1e-12) - 0.05) * 4.0);
    }
    // A non-finite input frame must not poison the estimate for good: hold it instead.
    if (std::isfinite(windNow)) {
        const double tau = windNow > estimate ? kAttackSeconds : kReleaseSeconds;
        estimate += static_cast<float>((windNow - estimate) *
                                       (1.0 - std::exp(-double(kHopSize) / (tau * sampleRate))));
    }

    // Above gainBins the weight is 0, so those gains stay at 1 from the reset on (see below): skipped.
    for (int k = 0; k < gainBins; ++k) {
        const size_t b = static_cast<size_t>(k);
        const double f = k * binHz;
        const double weight =
            f < kFullWeightMaxHz ? 1.0 : std::clamp((kWeightZeroHz - f) / kWeightRampHz, 0.0, 1.0);
        // Without weight the target is exactly 1 whatever the protection: a gain at 1 stays there.
        if (weight == 0.0 && gains[b] == 1.0f) continue;
        double protect = 0.0;
        if (f >= kProtectMinHz && weight != 0.0) {
            double sum = 0.0;
            int count = 0;
            for (int j = std::max(k - kNeighbours, 1); j <= std::min(k + kNeighbours, kBins - 1); ++j) {
                if (j == k) continue;
                sum += P[static_cast<size_t>(j)];
                ++count;
            }
            const double mean = sum / std::max(count, 1);
            protect = std::clamp((P[b] / (mean + 1e-12) - 1.5) * 0.5, 0.0, 1.0);
            if (!std::isfinite(protect)) protect = 0.0;
        }
        const float target =
            std::exp(-kFullWindLog * estimate * static_cast<float>(weight * (1.0 - protect)));
        gains[b] += (target - gains[b]) * kGainStep;
        specL[b] *= gains[b];
        specR[b] *= gains[b];
    }

    stage.synthesise(0, specL.data());
    stage.synthesise(1, specR.data());
}

}  // namespace orvane
