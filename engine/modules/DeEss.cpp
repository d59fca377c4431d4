/*
 * Turns down the top end of both channels by one shared gain when the louder channel's upper band
 * passes a threshold. Each frame feeds the unfiltered input to the detector, then updates the
 * envelope and the smoothed gain, and last runs the samples through the shelves. The shelves are
 * redesigned from that gain once in 32 frames and keep running while the module is off, so the
 * gain glides back to 1.
 */
#include "engine/modules/DeEss.h"

#include <algorithm>
#include <cmath>

#include "engine/Smoothing.h"

namespace orvane {

void DeEss::prepare(double sampleRate, int) {
    sampleRate_ = sampleRate;
    splitCoefficient_ = static_cast<float>(1.0 - std::exp(-kTwoPi * kSplitHz / sampleRate));
    bandCoefficient_ =
        static_cast<float>(1.0 - std::exp(-kTwoPi * std::min(0.4 * sampleRate, kBandTopHz) / sampleRate));
    attack_ = decayCoefficient(kAttackSeconds, sampleRate);
    release_ = decayCoefficient(kReleaseSeconds, sampleRate);
    reset();
}

void DeEss::reset() {
    shelfL_ = Biquad{};
    shelfR_ = Biquad{};
    counter_ = 0;
    splitL_ = splitR_ = bandL_ = bandR_ = 0.0f;
    envelope_ = 0.0f;
    gain_ = 1.0f;
}

void DeEss::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    const Reduction reduction = reductionFor(s);
    for (int i = 0; i < b.frames; ++i) processFrame(b.signal.left[i], b.signal.right[i], reduction);
    // The detector, envelope and gain all feed back on themselves, so a NaN left in them would
    // spoil every later block.
    if (silenceNonFinite(b)) reset();
}

void DeEss::updateShelves() {
    const double f = std::min(0.35 * sampleRate_, kShelfHz);
    const double w = kTwoPi * f / sampleRate_;
    const double A = std::sqrt(std::max(gain_, kMinShelfGain));
    shelfL_.highShelf(w, A);
    shelfR_.highShelf(w, A);
}

DeEss::Reduction DeEss::reductionFor(const Settings& s) {
    Reduction r;
    // An amount of 0.5 gives a threshold of -27 dB (0.045) and a floor of -9 dB (0.355). Zero, a
    // negative amount or NaN leaves the reduction inactive.
    if (s.on && s.amount >= 0.0f) {
        const float a = std::min(s.amount, 1.0f);
        if (a > 0.0f) {
            r.active = true;
            r.threshold = std::pow(10.0f, (-kThresholdRangeDb * a + kThresholdAtZeroDb) * 0.05f);
            r.floor = std::pow(10.0f, -kMaxReductionDb * a * 0.05f);
        }
    }
    return r;
}

void DeEss::processFrame(float& L, float& R, const Reduction& reduction) {
    splitL_ += splitCoefficient_ * (L - splitL_);
    bandL_ += bandCoefficient_ * ((L - splitL_) - bandL_);
    splitR_ += splitCoefficient_ * (R - splitR_);
    bandR_ += bandCoefficient_ * ((R - splitR_) - bandR_);
    const float detected = std::max(std::fabs(bandL_), std::fabs(bandR_));
    const float envK = envelope_ < detected ? attack_ : release_;
    envelope_ = envK * envelope_ + (1.0f - envK) * detected;

    // Above the threshold the gain falls as threshold / envelope: at amount 0.5 an envelope of
    // 0.08 gives 0.56, and from about 0.126 up the floor holds it at 0.355. The 1e-9 avoids a
    // division by zero in silence.
    const float target =
        reduction.active
            ? std::max(std::min(reduction.threshold / std::max(envelope_, 1e-9f), 1.0f), reduction.floor)
            : 1.0f;
    const float gainK = target < gain_ ? attack_ : release_;
    gain_ = gainK * gain_ + (1.0f - gainK) * target;

    if (counter_ >= kRecomputeInterval - 1) {
        counter_ = 0;
        updateShelves();
    } else {
        ++counter_;
    }
    L = static_cast<float>(shelfL_.process(L));
    R = static_cast<float>(shelfR_.process(R));
}

}  // namespace orvane
