/*
 * Passes stereo audio through a high-pass and then a low-pass, each blended with its own input by
 * a smoothed mix, so that switching a cut fades it. process runs both channels as pairs on copies
 * of the member filters and hands the states back at the end of the block, while processFrame
 * works on the members directly. Both first call stepSettings, which moves the mixes and cutoffs
 * and from time to time has update design new coefficients.
 */
#include "engine/modules/VoiceCuts.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "engine/BiquadPair.h"
#include "engine/Smoothing.h"

namespace orvane {

namespace {

// Both filters run even at a mix of 0, so their states follow the signal and a fade-in starts from
// settled filters. For x = 1, h = 0.2 and lowMix = 0.5, m is 0.6 and the low cut's tap gets 0.4.
float runChannel(float x, Biquad& highPass, Biquad& lowPass, float lowMix, float highMix, int listen,
                 float* out) {
    const float h = static_cast<float>(highPass.process(x));
    const float m = x + lowMix * (h - x);
    const float l = static_cast<float>(lowPass.process(m));
    const float y = m + highMix * (l - m);
    if (out) {
        if (listen == 0)
            *out = x - m;
        else if (listen == 1)
            *out = m - y;
    }
    return y;
}

}  // namespace

void VoiceCuts::prepare(double sr, int) {
    sampleRate = sr;
    smoothing = smoothingCoefficient(kSmoothingSeconds, sr);
    reset();
}

void VoiceCuts::reset() {
    lowMix = highMix = 0.0f;
    lowHz = kDefaultLowHz;
    highHz = kDefaultHighHz;
    counter = 0;
    for (Biquad* b : {&highPassL, &highPassR, &lowPassL, &lowPassR}) b->clear();
    // Last, because it designs from the cutoffs just restored and from sampleRate.
    update();
}

void VoiceCuts::update() {
    designedLowHz = lowHz;
    designedHighHz = highHz;
    // Keeps the cutoff below half the sample rate: at 44100 Hz a setting of 20000 Hz is designed
    // at 17640 Hz. wHigh belongs to the high-pass and so comes from lowHz, and wLow the other way
    // round.
    const double limitHz = 0.4 * sampleRate;
    const double wHigh = kTwoPi * std::min(static_cast<double>(lowHz), limitHz) / sampleRate;
    const double wLow = kTwoPi * std::min(static_cast<double>(highHz), limitHz) / sampleRate;
    highPassL.highPass(wHigh);
    highPassR.highPass(wHigh);
    lowPassL.lowPass(wLow);
    lowPassR.lowPass(wLow);
}

void VoiceCuts::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    // Both channels side by side, each as processFrame() runs it.
    BiquadPair highPass, lowPass;
    highPass.take(highPassL, highPassR);
    lowPass.take(lowPassL, lowPassR);
    for (int i = 0; i < b.frames; ++i) {
        if (stepSettings(s)) {
            // Only the coefficients are fetched; the running states live in the pairs until the
            // block ends.
            highPass.takeCoefficients(highPassL, highPassR);
            lowPass.takeCoefficients(lowPassL, lowPassR);
        }
        const FloatPair x{b.signal.left[i], b.signal.right[i]};
        const FloatPair h = highPass.processToFloat(x);
        const FloatPair m = x + lowMix * (h - x);
        const FloatPair l = lowPass.processToFloat(m);
        const FloatPair y = m + highMix * (l - m);
        b.signal.left[i] = y[0];
        b.signal.right[i] = y[1];
        if (b.tap) {
            const FloatPair cut = s.tapCut == 0 ? x - m : s.tapCut == 1 ? m - y : FloatPair{};
            b.tap.left[i] = cut[0];
            b.tap.right[i] = cut[1];
        }
    }
    highPass.giveStates(highPassL, highPassR);
    lowPass.giveStates(lowPassL, lowPassR);
    // Must follow giveStates, which would otherwise write the block's states over the cleared
    // ones.
    if (silenceNonFinite(b)) reset();
}

bool VoiceCuts::stepSettings(const Settings& s) {
    lowMix += smoothing * ((s.lowOn ? 1.0f : 0.0f) - lowMix);
    highMix += smoothing * ((s.highOn ? 1.0f : 0.0f) - highMix);
    lowHz += smoothing * (std::clamp(s.lowHz, kLowCutMinHz, kLowCutMaxHz) - lowHz);
    highHz += smoothing * (std::clamp(s.highHz, kHighCutMinHz, kHighCutMaxHz) - highHz);
    // True on every 32nd call, as counter runs from 0 to 31.
    if (counter >= kRecomputeInterval - 1) {
        counter = 0;
        // Settled cutoffs would give the same coefficients again (compared as bits, NaN included).
        const auto same = [](float a, float b) {
            return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
        };
        // Compares with the last design, not with the setting, because a smoothed value can stall
        // slightly short of its target.
        if (same(lowHz, designedLowHz) && same(highHz, designedHighHz)) return false;
        update();
        return true;
    }
    ++counter;
    return false;
}

void VoiceCuts::processFrame(float& L, float& R, const Settings& s, float* outL, float* outR) {
    // Zeroed first because runChannel leaves the output untouched when tapCut is neither 0 nor 1.
    if (outL) *outL = 0.0f;
    if (outR) *outR = 0.0f;
    stepSettings(s);
    L = runChannel(L, highPassL, lowPassL, lowMix, highMix, s.tapCut, outL);
    R = runChannel(R, highPassR, lowPassR, lowMix, highMix, s.tapCut, outR);
}

}  // namespace orvane
