#include "engine/modules/ThreeBandEQ.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/BiquadPair.h"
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

float ThreeBandEQ::targetDb(bool on, float db) { return on ? std::clamp(db, -kMaxGainDb, kMaxGainDb) : 0.0f; }

bool ThreeBandEQ::flat(const Settings& s) const {
    // A gain is settled when a step leaves it as it is (at 0 dB, or stalled within a flushed
    // denormal of it) and it designs a unit gain, as update() computes it.
    const auto settled = [&](float gainDb, float db) {
        const float next = gainDb + smoothing * (targetDb(s.on, db) - gainDb);
        return std::bit_cast<std::uint32_t>(next) == std::bit_cast<std::uint32_t>(gainDb) &&
               std::pow(10.0, gainDb / 40.0) == 1.0;
    };
    return settled(lowGainDb, s.lowDb) && settled(midGainDb, s.midDb) && settled(highGainDb, s.highDb) &&
           lowShelfL.transparent() && peakL.transparent() && highShelfL.transparent() &&
           lowShelfR.transparent() && peakR.transparent() && highShelfR.transparent();
}

void ThreeBandEQ::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    if (flat(s) && !anyNonFinite(b.signal.left, b.frames) && !anyNonFinite(b.signal.right, b.frames)) {
        // Settled flat: each stage makes a sample x + 0 and leaves its states at +0, and the gains
        // stay where they are. Only the band listened to at the first stage can differ from +0
        // (x - (x + 0) is -0 for x = -0). A recompute due within the block is done once: the gains
        // don't move, so it designs what it would have at its time (transparent stages again).
        const bool firstBand = b.tap && s.tapBand == 0;
        for (int i = 0; i < b.frames; ++i) {
            const float x = b.signal.left[i], y = b.signal.right[i];
            b.signal.left[i] = x + 0.0f;
            b.signal.right[i] = y + 0.0f;
            if (b.tap) {
                b.tap.left[i] = firstBand ? x - b.signal.left[i] : 0.0f;
                b.tap.right[i] = firstBand ? y - b.signal.right[i] : 0.0f;
            }
        }
        if (counter + b.frames >= kRecomputeInterval) update();
        counter = (counter + b.frames) % kRecomputeInterval;
        return;
    }
    // Both channels side by side, each as processFrame() runs it.
    BiquadPair low, mid, high;
    low.take(lowShelfL, lowShelfR);
    mid.take(peakL, peakR);
    high.take(highShelfL, highShelfR);
    for (int i = 0; i < b.frames; ++i) {
        if (stepGains(s)) {
            low.takeCoefficients(lowShelfL, lowShelfR);
            mid.takeCoefficients(peakL, peakR);
            high.takeCoefficients(highShelfL, highShelfR);
        }
        const FloatPair x{b.signal.left[i], b.signal.right[i]};
        const FloatPair y1 = low.processToFloat(x);
        const FloatPair y2 = mid.processToFloat(y1);
        const FloatPair y3 = high.processToFloat(y2);
        b.signal.left[i] = y3[0];
        b.signal.right[i] = y3[1];
        if (b.tap) {
            const FloatPair band = s.tapBand == 0   ? x - y1
                                   : s.tapBand == 1 ? y1 - y2
                                   : s.tapBand == 2 ? y2 - y3
                                                    : FloatPair{};
            b.tap.left[i] = band[0];
            b.tap.right[i] = band[1];
        }
    }
    low.giveStates(lowShelfL, lowShelfR);
    mid.giveStates(peakL, peakR);
    high.giveStates(highShelfL, highShelfR);
    if (silenceNonFinite(b)) reset();
}

bool ThreeBandEQ::stepGains(const Settings& s) {
    lowGainDb += smoothing * (targetDb(s.on, s.lowDb) - lowGainDb);
    midGainDb += smoothing * (targetDb(s.on, s.midDb) - midGainDb);
    highGainDb += smoothing * (targetDb(s.on, s.highDb) - highGainDb);
    if (counter >= kRecomputeInterval - 1) {
        update();
        counter = 0;
        return true;
    }
    ++counter;
    return false;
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
    stepGains(s);
    L = runChannel(L, lowShelfL, peakL, highShelfL, s.tapBand, bandOutL);
    R = runChannel(R, lowShelfR, peakR, highShelfR, s.tapBand, bandOutR);
}

}  // namespace orvane
