#pragma once
// Low cut (Butterworth high-pass, 20-500 Hz) and high cut (Butterworth low-pass, 1-20 kHz),
// each faded by its switch, with smoothed cutoffs. Plain value type like ThreeBandEQ.

#include "engine/Biquad.h"

namespace orvane {

struct VoiceCuts {
    static constexpr float kLowCutMinHz = 20.0f, kLowCutMaxHz = 500.0f;
    static constexpr float kHighCutMinHz = 1000.0f, kHighCutMaxHz = 20000.0f;
    static constexpr float kDefaultLowHz = 80.0f, kDefaultHighHz = 12000.0f;
    static constexpr double kSmoothingSeconds = 0.01;
    static constexpr int kRecomputeInterval = 32;

    Biquad highPassL, highPassR, lowPassL, lowPassR;
    float lowMix = 0.0f, highMix = 0.0f;  // 0..1, how much of each cut is applied
    float smoothing = 0.002f;
    float lowHz = kDefaultLowHz, highHz = kDefaultHighHz;  // smoothed cutoffs
    double sampleRate = 48000.0;
    int counter = 0;

    void prepare(double sampleRate);
    // Redesigns the four filters at the smoothed cutoffs (limited to 0.4 * sampleRate), keeping states.
    void update();
    // listen 0 writes what the low cut removed, 1 what the high cut removed (-1: nothing).
    void process(float& L, float& R, bool lowOn, bool highOn, float lowHzTarget, float highHzTarget,
                 int listen, float* outL, float* outR);
};

}  // namespace orvane
