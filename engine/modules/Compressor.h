#pragma once
// The leveler: side-chain filtered detector, gate and expander, a programme-dependent downward
// compressor or an upward mode, hold, smoothed makeup, dry/wet mix and warmth. It never limits: the
// chain's limiter (PeakGuard) runs after the effects.

#include "engine/LevelerSettings.h"
#include "engine/ModuleBlock.h"

namespace orvane {

// Pieces of the gain computer, shared by the leveler and its static curve.
// Soft-knee ramp: 0 below the knee, (u + K/2)^2 / 2K inside it, u above it.
float kneeRampDb(float overDb, float kneeDb);
// Gate and expander attenuation in dB (the larger of the two) for a detector envelope level.
float gateAttenuationDb(const LevelerSettings& s, float envelopeDb);
// Upward-mode boost target in dB for a detector level: at most 18 dB, faded out below -65 dB.
float upwardBoostDb(const LevelerSettings& s, float levelDb);

// Static input-to-output curve (dB to dB): where the leveler settles for a steady input, with the
// gate/expander, warmth and (when limit_on) the limiter's ceiling applied. With bypass it is the
// unity line. Pure; the editor's curve plot draws it.
float levelerCurveDb(const LevelerSettings& s, float inDb);

class Compressor {
public:
    using Settings = LevelerSettings;

    // Sets up the rate (blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);

    float fastReduction = 0.0f;  // dB
    float slowReduction = 0.0f;  // dB
    float programWeight = 0.0f;  // 0-1
    float outputLevel = 0.0f;    // linear
    float detectorLow[2] = {0.0f, 0.0f};
    float envelope = 0.0f;  // linear
    float gateGain = 1.0f;  // linear 0-1
    int holdCount = 0;      // samples
    double sampleRate = 48000.0;
    float gainDb = 0.0f;  // negative: reduction, positive: boost
    float makeupDb = 0.0f;
    float attackMsSeen = -1.0f;
    float releaseMsSeen = -1.0f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;

    // A value worked out once per distinct input (an exponential or a power that mostly sees
    // the same argument sample after sample).
    struct Memo {
        double key = 0.0;
        float value = 0.0f;
        bool known = false;
        template <typename F>
        float operator()(double k, F compute) {
            if (!known || !(k == key)) {
                key = k;
                value = compute();
                known = true;
            }
            return value;
        }
    };

private:
    void processFrame(float& L, float& R, const LevelerSettings& settings);

    Memo sidechainMemo, envelopeMemo, gateMemo, gateGainMemo, outputMemo, programMemo, fastMemo, slowMemo,
        makeupStepMemo, makeupMemo, gainMemo, ceilingMemo;
    void recoverNonFinite();
};

}  // namespace orvane
