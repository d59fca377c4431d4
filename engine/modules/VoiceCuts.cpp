#include "engine/modules/VoiceCuts.h"

#include <algorithm>

#include "engine/Smoothing.h"

namespace orvane {

namespace {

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
    update();
}

void VoiceCuts::update() {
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
    for (int i = 0; i < b.frames; ++i)
        processFrame(b.signal.left[i], b.signal.right[i], s, b.tap ? &b.tap.left[i] : nullptr,
                     b.tap ? &b.tap.right[i] : nullptr);
    if (silenceNonFinite(b)) reset();
}

void VoiceCuts::processFrame(float& L, float& R, const Settings& s, float* outL, float* outR) {
    if (outL) *outL = 0.0f;
    if (outR) *outR = 0.0f;
    lowMix += smoothing * ((s.lowOn ? 1.0f : 0.0f) - lowMix);
    highMix += smoothing * ((s.highOn ? 1.0f : 0.0f) - highMix);
    lowHz += smoothing * (std::clamp(s.lowHz, kLowCutMinHz, kLowCutMaxHz) - lowHz);
    highHz += smoothing * (std::clamp(s.highHz, kHighCutMinHz, kHighCutMaxHz) - highHz);
    if (counter >= kRecomputeInterval - 1) {
        counter = 0;
        update();
    } else {
        ++counter;
    }
    L = runChannel(L, highPassL, lowPassL, lowMix, highMix, s.tapCut, outL);
    R = runChannel(R, highPassR, lowPassR, lowMix, highMix, s.tapCut, outR);
}

}  // namespace orvane
