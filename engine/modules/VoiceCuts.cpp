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

void VoiceCuts::prepare(double sr) {
    sampleRate = sr;
    lowMix = highMix = 0.0f;
    smoothing = smoothingCoefficient(kSmoothingSeconds, sr);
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

void VoiceCuts::process(float& L, float& R, bool lowOn, bool highOn, float lowHzTarget, float highHzTarget,
                        int listen, float* outL, float* outR) {
    if (outL) *outL = 0.0f;
    if (outR) *outR = 0.0f;
    lowMix += smoothing * ((lowOn ? 1.0f : 0.0f) - lowMix);
    highMix += smoothing * ((highOn ? 1.0f : 0.0f) - highMix);
    lowHz += smoothing * (std::clamp(lowHzTarget, kLowCutMinHz, kLowCutMaxHz) - lowHz);
    highHz += smoothing * (std::clamp(highHzTarget, kHighCutMinHz, kHighCutMaxHz) - highHz);
    if (counter >= kRecomputeInterval - 1) {
        counter = 0;
        update();
    } else {
        ++counter;
    }
    L = runChannel(L, highPassL, lowPassL, lowMix, highMix, listen, outL);
    R = runChannel(R, highPassR, lowPassR, lowMix, highMix, listen, outR);
}

}  // namespace orvane
