#include "engine/modules/ThreeBandEQ.h"

#include <algorithm>
#include <cmath>

#include "engine/Smoothing.h"

namespace orvane {

namespace {

// One channel through the three stages, each stage's output rounded to float before the next.
float runChannel(float x, Biquad& low, Biquad& mid, Biquad& high, int listenBand, float* bandOut) {
    const float y1 = static_cast<float>(low.process(x));
    const float y2 = static_cast<float>(mid.process(y1));
    const float y3 = static_cast<float>(high.process(y2));
    if (bandOut) {
        if (listenBand == 0)
            *bandOut = x - y1;
        else if (listenBand == 1)
            *bandOut = y1 - y2;
        else if (listenBand == 2)
            *bandOut = y2 - y3;
    }
    return y3;
}

}  // namespace

void ThreeBandEQ::prepare(double sr, int) {
    sampleRate = sr;
    smoothing = smoothingCoefficient(kGainSmoothingSeconds, sr);
    reset();
}

void ThreeBandEQ::reset() {
    for (Biquad* b : {&lowShelfL, &peakL, &highShelfL, &lowShelfR, &peakR, &highShelfR}) {
        b->passThrough();
        b->clear();
    }
    lowGainDb = midGainDb = highGainDb = 0.0f;
    counter = 0;
}

void ThreeBandEQ::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    for (int i = 0; i < b.frames; ++i)
        processFrame(b.signal.left[i], b.signal.right[i], s, b.tap ? &b.tap.left[i] : nullptr,
                     b.tap ? &b.tap.right[i] : nullptr);
    if (silenceNonFinite(b)) reset();
}

void ThreeBandEQ::update() {
    const double limitHz = 0.4 * sampleRate;
    const double wLow = kTwoPi * std::min(limitHz, kLowShelfHz) / sampleRate;
    const double wMid = kTwoPi * std::min(limitHz, kPeakHz) / sampleRate;
    const double wHigh = kTwoPi * std::min(limitHz, kHighShelfHz) / sampleRate;
    const double aLow = std::pow(10.0, lowGainDb / 40.0);
    const double aMid = std::pow(10.0, midGainDb / 40.0);
    const double aHigh = std::pow(10.0, highGainDb / 40.0);
    const double peakAlpha = std::sin(wMid) / (2.0 * kPeakQ);
    lowShelfL.lowShelf(wLow, aLow);
    peakL.peak(wMid, aMid, peakAlpha);
    highShelfL.highShelf(wHigh, aHigh);
    lowShelfR.lowShelf(wLow, aLow);
    peakR.peak(wMid, aMid, peakAlpha);
    highShelfR.highShelf(wHigh, aHigh);
}

void ThreeBandEQ::processFrame(float& L, float& R, const Settings& s, float* bandOutL, float* bandOutR) {
    if (bandOutL) *bandOutL = 0.0f;
    if (bandOutR) *bandOutR = 0.0f;
    const auto target = [on = s.on](float db) { return on ? std::clamp(db, -kMaxGainDb, kMaxGainDb) : 0.0f; };
    lowGainDb += smoothing * (target(s.lowDb) - lowGainDb);
    midGainDb += smoothing * (target(s.midDb) - midGainDb);
    highGainDb += smoothing * (target(s.highDb) - highGainDb);
    if (counter >= kRecomputeInterval - 1) {
        update();
        counter = 0;
    } else {
        ++counter;
    }
    L = runChannel(L, lowShelfL, peakL, highShelfL, s.tapBand, bandOutL);
    R = runChannel(R, lowShelfR, peakR, highShelfR, s.tapBand, bandOutR);
}

}  // namespace orvane
