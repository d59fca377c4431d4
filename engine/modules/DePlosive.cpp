/*
 * Follows the low part of each channel with a one-pole filter and subtracts a fading share of it
 * while a detector shared by both channels holds. The filters, envelopes and hold keep running on
 * the input even when the module is off, so detection is already settled when it is switched on.
 */
#include "engine/modules/DePlosive.h"

#include <algorithm>
#include <cmath>

#include "engine/Smoothing.h"

namespace orvane {

void DePlosive::prepare(double sampleRate, int) {
    lowCoefficient_ = static_cast<float>(1.0 - std::exp(-kTwoPi * kLowBandHz / sampleRate));
    fastCoefficient_ = smoothingCoefficient(kFastSeconds, sampleRate);
    slowCoefficient_ = smoothingCoefficient(kSlowSeconds, sampleRate);
    mixCoefficient_ = fastCoefficient_;
    holdLength_ = static_cast<int>(kHoldSeconds * sampleRate);
    reset();
}

void DePlosive::reset() {
    lowL_ = lowR_ = fast_ = slow_ = mix_ = 0.0f;
    hold_ = 0;
}

void DePlosive::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    for (int i = 0; i < b.frames; ++i) processFrame(b.signal.left[i], b.signal.right[i], s.on, s.amount);
    if (silenceNonFinite(b)) reset();
}

void DePlosive::processFrame(float& L, float& R, bool on, float amount) {
    lowL_ += lowCoefficient_ * (L - lowL_);
    lowR_ += lowCoefficient_ * (R - lowR_);
    const float low = 0.5f * (lowL_ * lowL_ + lowR_ * lowR_);
    const float full = 0.5f * (L * L + R * R);
    fast_ += fastCoefficient_ * (low - fast_);
    slow_ += slowCoefficient_ * (fast_ - slow_);
    // The hold is refilled on each frame that passes and counts down only on frames that fail, so
    // it runs its full length after the last hit.
    if (fast_ > kMinFastEnvelope && fast_ > kRiseOverSlow * slow_ && low > kMinLowShare * full)
        hold_ = holdLength_;
    else
        hold_ = std::max(hold_ - 1, 0);

    const float target = on && hold_ > 0 && amount >= 0.0f ? kMaxRemoval * std::min(amount, 1.0f) : 0.0f;
    mix_ += mixCoefficient_ * (target - mix_);
    if (on && amount > 0.0f) {
        L -= lowL_ * mix_;
        R -= lowR_ * mix_;
    } else {
        // Dropped at once rather than faded, so the next switch-on fades in from 0.
        mix_ = 0.0f;
    }
}

}  // namespace orvane
