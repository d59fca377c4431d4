#pragma once
// Three-band voice EQ: low shelf 180 Hz, peak 1200 Hz (Q 0.8), high shelf 4500 Hz, each +-12 dB.
// Plain value type: the editor's tone plot builds private copies and sets the fields directly.

#include "engine/Biquad.h"

namespace orvane {

struct ThreeBandEQ {
    static constexpr float kMaxGainDb = 12.0f;
    static constexpr double kLowShelfHz = 180.0;
    static constexpr double kPeakHz = 1200.0;
    static constexpr double kPeakQ = 0.8;
    static constexpr double kHighShelfHz = 4500.0;
    static constexpr double kGainSmoothingSeconds = 0.02;
    static constexpr int kRecomputeInterval = 32;

    Biquad lowShelfL, peakL, highShelfL, lowShelfR, peakR, highShelfR;
    double sampleRate = 48000.0;
    float lowGainDb = 0.0f, midGainDb = 0.0f, highGainDb = 0.0f;  // smoothed gains
    float smoothing = 0.001f;
    int counter = 0;

    void prepare(double sampleRate);
    // Recomputes all six stages from the smoothed gains, keeping their states.
    void update();
    // listenBand 0/1/2 writes what the low/mid/high stage changed to the band outputs (-1: none).
    void process(float& L, float& R, float lowDb, float midDb, float highDb, bool on, int listenBand,
                 float* bandOutL, float* bandOutR);
};

}  // namespace orvane
