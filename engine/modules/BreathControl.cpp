#include "engine/modules/BreathControl.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/Smoothing.h"

namespace orvane {

namespace {
constexpr double kMinAnalysisEnergy = 1e-10;
constexpr float kVoicedCorrelation = 0.55f, kVoicedMinRms = 0.003f;
constexpr float kVoiceLevelHold = 0.995f, kVoiceLevelDecay = 0.999f;
constexpr float kBreathMaxCorrelation = 0.3f;
constexpr float kBreathMinCrossings = 0.06f, kBreathMaxCrossings = 0.38f;
constexpr float kBreathMinRms = 3e-4f, kMinVoiceLevel = 0.006f, kBreathMaxShareOfVoice = 0.65f;
}  // namespace

void BreathControl::prepare(double sampleRate, int) {
    decimation_ = std::max(1, static_cast<int>(std::lround(sampleRate / kAnalysisRateHz)));
    antiAlias_ = static_cast<float>(1.0 - std::exp(-kTwoPi * kAntiAliasHz / sampleRate));
    attenuate_ = smoothingCoefficient(kAttenuateSeconds, sampleRate);
    recover_ = smoothingCoefficient(kRecoverSeconds, sampleRate);
    reset();
}

void BreathControl::reset() {
    std::fill(std::begin(ring_), std::end(ring_), 0.0f);
    writePosition_ = hopCounter_ = breathCount_ = decimationCounter_ = 0;
    lowPass1_ = lowPass2_ = 0.0f;
    current_ = target_ = 1.0f;
    voiceLevel_ = 0.0f;
}

void BreathControl::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    for (int i = 0; i < b.frames; ++i) processFrame(b.signal.left[i], b.signal.right[i], s.on, s.amount);
    if (silenceNonFinite(b)) reset();
}

void BreathControl::analyse() {
    float x[kRingSize];
    for (int k = 0; k < kRingSize; ++k) x[k] = ring_[(writePosition_ + k) % kRingSize];

    int crossings = 0;
    double energy = 0.0;
    for (int k = 0; k < kRingSize; ++k) {
        energy += static_cast<double>(x[k]) * x[k];
        if (k > 0 && x[k - 1] * x[k] < 0.0f) ++crossings;
    }
    const float rms = static_cast<float>(std::sqrt(energy / kRingSize));

    float voicing = 0.0f;
    if (energy > kMinAnalysisEnergy) {
        for (int lag = kMinLag; lag <= kMaxLag; lag += kLagStep) {
            double cross = 0.0, head = 0.0, tail = 0.0;
            for (int k = 0; k + lag < kRingSize; ++k) {
                cross += static_cast<double>(x[k]) * x[k + lag];
                head += static_cast<double>(x[k]) * x[k];
                tail += static_cast<double>(x[k + lag]) * x[k + lag];
            }
            voicing = std::max(voicing, static_cast<float>(cross / std::sqrt(head * tail + 1e-20)));
        }
    }

    if (voicing > kVoicedCorrelation && rms > kVoicedMinRms)
        voiceLevel_ = std::max(rms, kVoiceLevelHold * voiceLevel_);
    else
        voiceLevel_ *= kVoiceLevelDecay;

    const float crossingRate = static_cast<float>(crossings) / (kRingSize - 1);
    const bool breath = voicing < kBreathMaxCorrelation && crossingRate > kBreathMinCrossings &&
                        crossingRate < kBreathMaxCrossings && rms > kBreathMinRms &&
                        voiceLevel_ > kMinVoiceLevel && rms < kBreathMaxShareOfVoice * voiceLevel_;
    breathCount_ = breath ? std::min(breathCount_ + 1, kMaxBreathCount) : std::max(breathCount_ - 2, 0);
    target_ = breathCount_ >= kBreathFramesNeeded ? kBreathGain : 1.0f;
}

void BreathControl::processFrame(float& L, float& R, bool on, float amount) {
    const float x = std::fabs(R) > std::fabs(L) ? R : L;
    lowPass1_ += antiAlias_ * (x - lowPass1_);
    lowPass2_ += antiAlias_ * (lowPass1_ - lowPass2_);
    if (++decimationCounter_ >= decimation_) {
        decimationCounter_ = 0;
        ring_[writePosition_] = lowPass2_;
        writePosition_ = (writePosition_ + 1) % kRingSize;
        if (hopCounter_ >= kHopDecimated - 1) {
            hopCounter_ = 0;
            analyse();
        } else {
            ++hopCounter_;
        }
    }

    const float g = on ? target_ : 1.0f;
    current_ += (g - current_) * (current_ > g ? attenuate_ : recover_);
    if (!on) {
        breathCount_ = 0;
        current_ = target_ = 1.0f;
        return;  // the signal passes exactly
    }
    const float a = std::clamp(amount, 0.0f, 1.0f);
    const float gain = 1.0f + a * (current_ - 1.0f);
    L *= gain;
    R *= gain;
}

}  // namespace orvane
