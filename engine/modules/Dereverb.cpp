#include "engine/modules/Dereverb.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr double kAmountSmoothingSeconds = 0.03;
constexpr double kMinHz = 60.0, kMaxHz = 10000.0;
constexpr double kSilentPower = 1e-14;
constexpr uint64_t kWarmUpFrames = 10;  // bins are processed from frame 11 on
constexpr double kForgetting = 0.995;
constexpr double kErrorSmoothing = 0.9;
constexpr double kLateSeconds = 0.12;
constexpr double kLateWeight = 0.65;
constexpr double kMinLateGainSquared = 0.04;
constexpr double kUnstableDiagonal = 1e8;
constexpr float kGainSmoothing = 0.5f;
// The one-pole amount is set to its target once within half a float step at 1 (it would stall
// short of 0 otherwise): at 0 the processed signal is not heard and its synthesis can wait.
constexpr float kAmountSnap = 5.9604645e-8f;

}  // namespace

Dereverb::Band Dereverb::Band::fresh() {
    Band b;
    for (int i = 0; i < kTaps; ++i) b.inverseCorrelation[static_cast<size_t>(i * kTaps + i)] = 100.0;
    return b;
}

Dereverb::Dereverb() = default;

void Dereverb::prepare(double sr, int) {
    sampleRate = sr;
    amountCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (kAmountSmoothingSeconds * sr)));
    bands.resize(2 * kBins);
    history.resize(static_cast<size_t>(kHistoryFrames * 2 * kBins));
    reset();
}

void Dereverb::reset() {
    smoothedAmount = 0.0f;
    frames = 0;
    stage.reset();
    std::fill(bands.begin(), bands.end(), Band::fresh());
    std::fill(history.begin(), history.end(), std::complex<float>{});
}

void Dereverb::process(ModuleBlock& b, const Settings& s) {
    const float target = s.on ? std::clamp(s.amount, 0.0f, 1.0f) : 0.0f;
    forEachFrame(b, [&](float& L, float& R, float& dL, float& dR, float& aL, float& aR) {
        smoothedAmount += amountCoefficient * (target - smoothedAmount);
        if (std::fabs(target - smoothedAmount) < kAmountSnap) smoothedAmount = target;
        if (stage.push(L, R, dL, dR, aL, aR, smoothedAmount)) frame();
    });
    if (silenceNonFinite(b)) reset();
}

void Dereverb::processBin(int ch, int k, std::complex<float>& Xf) {
    using cd = std::complex<double>;
    const uint64_t t = frames;
    history[((t % kHistoryFrames) + kHistoryFrames * static_cast<uint64_t>(ch)) * kBins +
            static_cast<uint64_t>(k)] = Xf;

    const double f = k * sampleRate / kFrameSize;
    const double power = std::norm(cd(Xf.real(), Xf.imag()));
    if (t <= kWarmUpFrames || f < kMinHz || f > kMaxHz || !(power >= kSilentPower)) return;

    Band& b = bands[static_cast<size_t>(ch * kBins + k)];
    std::array<cd, kTaps> x;
    for (int j = 0; j < kTaps; ++j) {
        const uint64_t frame = t - kFirstTapFrames - static_cast<uint64_t>(j);
        const std::complex<float> v =
            history[((frame % kHistoryFrames) + kHistoryFrames * static_cast<uint64_t>(ch)) * kBins +
                    static_cast<uint64_t>(k)];
        x[static_cast<size_t>(j)] = cd(v.real(), v.imag());
    }

    const cd X(Xf.real(), Xf.imag());
    cd prediction{};
    for (int j = 0; j < kTaps; ++j)
        prediction += std::conj(b.weights[static_cast<size_t>(j)]) * x[static_cast<size_t>(j)];
    const cd e = X - prediction;
    b.errorPower = kErrorSmoothing * b.errorPower + (1.0 - kErrorSmoothing) * std::norm(e);

    std::array<cd, kTaps> u{};
    for (int i = 0; i < kTaps; ++i)
        for (int j = 0; j < kTaps; ++j)
            u[static_cast<size_t>(i)] +=
                b.inverseCorrelation[static_cast<size_t>(i * kTaps + j)] * x[static_cast<size_t>(j)];
    cd xu{};
    for (int i = 0; i < kTaps; ++i) xu += std::conj(x[static_cast<size_t>(i)]) * u[static_cast<size_t>(i)];
    const double d = std::max(kForgetting * std::max(b.errorPower, 1e-8) + xu.real(), 1e-10);

    if (!std::isinf(d)) {
        for (int i = 0; i < kTaps; ++i)
            b.weights[static_cast<size_t>(i)] += (u[static_cast<size_t>(i)] / d) * std::conj(e);
        for (int i = 0; i < kTaps; ++i)
            for (int j = 0; j < kTaps; ++j) {
                cd& p = b.inverseCorrelation[static_cast<size_t>(i * kTaps + j)];
                p = (p - u[static_cast<size_t>(i)] * std::conj(u[static_cast<size_t>(j)]) / d) / kForgetting;
            }
    }
    const double p00 = b.inverseCorrelation[0].real();
    // Beyond the matrix check, a non-finite error power also resets the band, so a burst of
    // non-finite input cannot leave a band stuck once the history has cleared.
    if (!std::isfinite(p00) || p00 > kUnstableDiagonal || !std::isfinite(b.errorPower)) b = Band::fresh();

    const double a = std::exp(-double(kHopSize) / (kLateSeconds * sampleRate));
    b.latePower = a * b.latePower + (1.0 - a) * std::norm(x[0]);
    if (!std::isfinite(b.latePower)) b = Band::fresh();

    const double lateGain =
        std::sqrt(std::max(1.0 - kLateWeight * b.latePower / std::max(power, 1e-9), kMinLateGainSquared));
    const double predictionGain = std::abs(e) / std::max(std::abs(X), 1e-9);
    double g = std::min(predictionGain, lateGain);
    g = g < kMinGain ? kMinGain : std::min(g, 1.0);
    float gain = static_cast<float>(g);
    if (!std::isfinite(gain)) {
        b = Band::fresh();
        gain = 1.0f;
    }
    b.gain += (gain - b.gain) * kGainSmoothing;
    Xf *= b.gain;
}

void Dereverb::frame() {
    for (int ch = 0; ch < 2; ++ch) {
        auto& X = spectrum[static_cast<size_t>(ch)];
        stage.analyseInput(ch, X.data());
        for (int k = 0; k < kBins; ++k) processBin(ch, k, X[static_cast<size_t>(k)]);
        stage.synthesise(ch, X.data());
    }
    ++frames;
}

}  // namespace orvane
