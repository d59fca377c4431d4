/*
 * Rides the level of a stereo signal with one gain shared by both channels, as a gate and expander
 * followed by either an upward or a downward leveler. Each frame goes through a peak detector, the
 * envelope and gate, the gain computer, makeup and then the mix; warmth is applied to the whole
 * block afterwards. Upward mode works from the input level, while downward mode measures its own
 * output, so the gain left by one sample steers the next. The free functions give the settled
 * response in dB from the same knee, boost and gate formulas. A new sample rate has to go through
 * prepare(), because the smoothing coefficients depend on it.
 */
#include "engine/modules/Compressor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/BlockTanh.h"

namespace orvane {

namespace {

// About -180 dB. It keeps the logarithm finite on digital silence and the ceiling division in
// processFrame() away from zero.
constexpr float kLevelFloor = 1e-9f;
constexpr double kEnvelopeAttackSeconds = 0.005;
constexpr double kEnvelopeReleaseSeconds = 0.08;
constexpr double kGateOpenSeconds = 0.005;
constexpr double kGateCloseSeconds = 0.1;
// Each dB below the threshold costs 8 dB, so the 80 dB limit is reached 10 dB under it.
constexpr float kGateSlope = 8.0f;
constexpr float kGateMaxDb = 80.0f;
constexpr float kExpanderStartDb = -45.0f;
constexpr float kExpanderMaxDb = 60.0f;
constexpr float kSidechainMinHz = 20.0f;
constexpr float kSidechainMaxHz = 500.0f;
constexpr float kUpwardMaxBoostDb = 18.0f;
constexpr float kUpwardFadeStartDb = -65.0f;
constexpr float kUpwardFadeSpanDb = 15.0f;
constexpr float kMaxReductionDb = 40.0f;
constexpr double kOutputAttackSeconds = 0.0005;
constexpr double kOutputReleaseSeconds = 0.012;
constexpr float kProgramFullDb = 18.0f;
constexpr double kProgramRiseSeconds = 0.2;
constexpr double kProgramFallSeconds = 1.5;
// The two shares must add up to 1, or the settled reduction would miss the one aimed at.
constexpr float kFastShare = 0.8f;
constexpr float kSlowShare = 0.2f;
constexpr double kFastAttackMinSeconds = 0.0001;
constexpr double kFastReleaseMinSeconds = 0.015;
constexpr double kSlowAttackSeconds = 0.06;
constexpr double kSlowReleaseMinSeconds = 0.04;
constexpr double kMakeupSeconds = 0.01;
constexpr float kUpwardTimeMinMs = 0.01f;

// Floors written as "x > floor" so that a NaN falls to the floor instead of slipping through.
inline float floored(float x, float floor) { return x > floor ? x : floor; }
// A NaN fails the first comparison and comes out as lo.
inline float clampSafe(float x, float lo, float hi) { return x > lo ? (x < hi ? x : hi) : lo; }
inline float dbOf(float linear) { return 20.0f * std::log10(floored(linear, kLevelFloor)); }
inline float linearOf(float db) { return std::pow(10.0f, db / 20.0f); }

// After `seconds`, 1/e of the distance to the target is left. For 5 ms at 48 kHz that is
// exp(-1/240), about 0.9958. The time must be above zero, which is why callers floor the user's
// times.
inline float coefficient(double seconds, double sampleRate) {
    return static_cast<float>(std::exp(-1.0 / (seconds * sampleRate)));
}

inline void smooth(float& state, float target, float c) { state = c * state + (1.0f - c) * target; }

// Reduction per dB over the threshold: ratio 4 gives 0.75. Ratios below 1 count as 1 and give 0.
inline float slopeOf(float ratio) { return 1.0f - 1.0f / floored(ratio, 1.0f); }

inline float warmthShare(float warmthPercent) { return clampSafe(warmthPercent * 0.01f, 0.0f, 1.0f); }

// Dividing by k keeps quiet samples at unity gain, since tanh(kx)/k is close to x there. At 100 %
// k is 3, and a sample of 1.0 comes out near 0.33.
inline float warmed(float x, float warmthPercent) {
    const float w = warmthShare(warmthPercent);
    const float k = 1.0f + 2.0f * w;
    return x + (std::tanh(k * x) / k - x) * w;
}

// warmed() over a run of samples, the tanh eight at a time.
void warmRun(float* x, int n, float warmthPercent) {
    constexpr int kChunk = 64;
    const float w = warmthShare(warmthPercent);
    const float k = 1.0f + 2.0f * w;
    float shaped[kChunk];
    for (int start = 0; start < n; start += kChunk) {
        // The last chunk may be short: 100 samples run as 64 and 36.
        const int m = std::min(kChunk, n - start);
        float* v = x + start;
        for (int i = 0; i < m; ++i) shaped[i] = k * v[i];
        tanhInPlace(shaped, m);
        for (int i = 0; i < m; ++i) v[i] = v[i] + (shaped[i] / k - v[i]) * w;
    }
}

inline void resetIfNonFinite(float& state, float value) {
    if (!std::isfinite(state)) state = value;
}

// Inside the knee a parabola joins zero to the straight line without a step. With a 6 dB knee, -3
// gives 0, 0 gives 0.75 and 3 gives 3. A knee of zero skips the parabola, and so its division.
inline float kneeRamp(float overDb, float kneeDb) {
    if (kneeDb > 0.0f && overDb > -kneeDb / 2.0f && overDb < kneeDb / 2.0f) {
        const float t = overDb + kneeDb / 2.0f;
        return t * t / (2.0f * kneeDb);
    }
    return floored(overDb, 0.0f);
}

// upwardBoostDb(), inlined into the per-sample step.
inline float boostDb(const LevelerSettings& s, float levelDb) {
    // The knee's arguments are swapped against downward mode, so the boost grows as the level
    // falls below the threshold.
    const float amount = slopeOf(s.ratio) * kneeRamp(s.threshold - levelDb, s.knee);
    // Fades the boost out between -50 and -65 dB so that background noise is not lifted. With
    // threshold -30, ratio 2 and no knee, a level of -60 asks for 15 dB and gets a third of it, 5
    // dB.
    const float fade = clampSafe((levelDb - kUpwardFadeStartDb) / kUpwardFadeSpanDb, 0.0f, 1.0f);
    return clampSafe(amount, 0.0f, kUpwardMaxBoostDb) * fade;
}

}  // namespace

float kneeRampDb(float overDb, float kneeDb) { return kneeRamp(overDb, kneeDb); }

// Returns a positive number of dB to take away. When gate and expander both act, the larger one
// wins; they do not add up.
float gateAttenuationDb(const LevelerSettings& s, float envelopeDb) {
    float a = 0.0f;
    if (s.gate_on && envelopeDb < s.gate_threshold)
        a = std::min((s.gate_threshold - envelopeDb) * kGateSlope, kGateMaxDb);
    if (s.expand_on && envelopeDb < kExpanderStartDb) {
        const float e = std::min((floored(s.expand_ratio, 1.0f) - 1.0f) * (kExpanderStartDb - envelopeDb),
                                 kExpanderMaxDb);
        a = std::max(a, e);
    }
    return a;
}

float upwardBoostDb(const LevelerSettings& s, float levelDb) { return boostDb(s, levelDb); }

float levelerCurveDb(const LevelerSettings& s, float inDb) {
    if (s.bypass) return inDb;
    float total;
    if (s.upward_on) {
        // Boost and makeup together may only use the headroom left below the ceiling. An input
        // already above it has zero headroom, so it is not raised.
        total = std::min(upwardBoostDb(s, inDb) + s.makeup, floored(s.limit_ceiling - inDb, 0.0f));
    } else {
        // processFrame() measures the output instead, yet outside the knee it settles on this same
        // figure. With input -10, threshold -30 and ratio 4 this gives 0.75 * 20 = 15 dB; there
        // the output sits at -25, and 5 dB over times 3 is 15 too.
        const float reduction =
            std::min(slopeOf(s.ratio) * kneeRampDb(inDb - s.threshold, s.knee), kMaxReductionDb);
        total = -reduction + s.makeup;
    }
    const float m = clampSafe(s.mix * 0.01f, 0.0f, 1.0f);
    // The mix blends linear gains, not dB: half of a -20 dB gain with half dry is 0.55, about -5.2
    // dB.
    float out = inDb + dbOf(m * linearOf(total) + 1.0f - m);
    out -= gateAttenuationDb(s, inDb);
    if (s.warmth_on) out = dbOf(warmed(linearOf(out), s.warmth));
    if (s.limit_on) out = std::min(out, clampSafe(s.limit_ceiling, -24.0f, 0.0f));
    return out;
}

void Compressor::prepare(double rate, int) {
    sampleRate = std::max(rate, 1.0);
    // The coefficients remembered were for the old rate.
    for (Memo* m : {&sidechainMemo, &envelopeMemo, &gateMemo, &gateGainMemo, &outputMemo, &programMemo,
                    &fastMemo, &slowMemo, &makeupStepMemo, &makeupMemo, &gainMemo, &ceilingMemo})
        *m = Memo{};
    reset();
}

// Leaves the remembered coefficients alone, as they hold for the current rate.
void Compressor::reset() {
    fastReduction = slowReduction = programWeight = outputLevel = 0.0f;
    detectorLow[0] = detectorLow[1] = 0.0f;
    envelope = 0.0f;
    // The gate starts open, so the first sound is not faded in.
    gateGain = 1.0f;
    holdCount = 0;
    gainDb = 0.0f;
    makeupDb = 0.0f;
    // No time of zero or more equals -1, so upward mode computes both coefficients again on its
    // next frame.
    attackMsSeen = releaseMsSeen = -1.0f;
}

void Compressor::process(ModuleBlock& b, const Settings& s) {
    keepAligned(b);
    for (int i = 0; i < b.frames; ++i) processFrame(b.signal.left[i], b.signal.right[i], s);
    // Warmth shapes each sample on its own, after its gain: the whole block at once.
    if (!s.bypass && s.warmth_on) {
        warmRun(b.signal.left, b.frames, s.warmth);
        warmRun(b.signal.right, b.frames, s.warmth);
    }
    if (silenceNonFinite(b)) reset();
}

void Compressor::processFrame(float& L, float& R, const LevelerSettings& s) {
    // 1. Detector; the side-chain high-pass shapes only what the detector hears.
    const float x0 = std::max(std::abs(L), std::abs(R));
    // x0 stays unfiltered because the ceiling in step 6 must hold for the real peak.
    float x = x0;
    if (s.sidechain_on) {
        const float f =
            s.sidechain_hz < kSidechainMinHz ? kSidechainMinHz : std::min(s.sidechain_hz, kSidechainMaxHz);
        const float a = sidechainMemo(
            f, [&] { return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * f / sampleRate)); });
        // Tracks the low end of each channel; subtracting it below leaves the high-passed signal.
        detectorLow[0] += (L - detectorLow[0]) * a;
        detectorLow[1] += (R - detectorLow[1]) * a;
        x = std::max(std::abs(L - detectorLow[0]), std::abs(R - detectorLow[1]));
    }

    // 2. Envelope for the gate and expander.
    const double envelopeSeconds = x > envelope ? kEnvelopeAttackSeconds : kEnvelopeReleaseSeconds;
    smooth(envelope, x,
           envelopeMemo(envelopeSeconds, [&] { return coefficient(envelopeSeconds, sampleRate); }));

    // 3. Gate and expander (the envelope's level is needed only when either is on).
    const float gateDb = -(s.gate_on || s.expand_on ? gateAttenuationDb(s, dbOf(envelope)) : 0.0f);
    const float gateTarget = gateMemo(gateDb, [&] { return linearOf(gateDb); });
    const double gateSeconds = gateTarget > gateGain ? kGateOpenSeconds : kGateCloseSeconds;
    smooth(gateGain, gateTarget,
           gateGainMemo(gateSeconds, [&] { return coefficient(gateSeconds, sampleRate); }));

    // 4. Gain computer.
    if (s.upward_on) {
        // Uses the detector's instant level, not the gate's envelope; attack, hold and release do
        // the smoothing.
        const float target = boostDb(s, dbOf(x));
        if (s.attack != attackMsSeen) {
            attackMsSeen = s.attack;
            attackCoef = coefficient(floored(s.attack, kUpwardTimeMinMs) * 0.001, sampleRate);
        }
        if (s.release != releaseMsSeen) {
            releaseMsSeen = s.release;
            releaseCoef = coefficient(floored(s.release, kUpwardTimeMinMs) * 0.001, sampleRate);
        }
        if (target > gainDb) {
            // The hold is reloaded on every rising sample, so it starts counting once the target
            // stops exceeding the gain. 10 ms at 48 kHz freezes the gain for 480 samples before
            // the release.
            holdCount = static_cast<int>(floored(s.hold, 0.0f) * 0.001 * sampleRate);
            gainDb = gainDb * attackCoef + target * (1.0f - attackCoef);
        } else if (holdCount > 0) {
            --holdCount;
        } else {
            gainDb = gainDb * releaseCoef + target * (1.0f - releaseCoef);
        }
    } else {
        // Programme-dependent downward mode, measured on the output (feedback).
        const float y = x * gainMemo(gainDb, [&] { return linearOf(gainDb); });
        // y carries the previous sample's gain but no makeup, gate or mix, so changing those does
        // not alter the reduction.
        const double outputSeconds = y > outputLevel ? kOutputAttackSeconds : kOutputReleaseSeconds;
        smooth(outputLevel, y,
               outputMemo(outputSeconds, [&] { return coefficient(outputSeconds, sampleRate); }));
        // Bypassed, the reduction aimed at is none (the states still follow the output level).
        const float q = s.bypass ? 0.0f
                                 : clampSafe(kneeRamp(dbOf(outputLevel) - s.threshold, s.knee) *
                                                 (floored(s.ratio, 1.0f) - 1.0f),
                                             0.0f, kMaxReductionDb);

        // 9 dB of reduction aims at a weight of 0.5, and 18 dB or more at 1.
        const float w = std::min(q / kProgramFullDb, 1.0f);
        const double programSeconds = w > programWeight ? kProgramRiseSeconds : kProgramFallSeconds;
        smooth(programWeight, w,
               programMemo(programSeconds, [&] { return coefficient(programSeconds, sampleRate); }));

        // Heavier reduction attacks faster.
        const float fastTarget = kFastShare * q;
        // At q = 20 the attack time is divided by 1.5, at the 40 dB limit by 2.
        const double fastSeconds = fastTarget > fastReduction
                                       ? std::max(s.attack * 0.001, kFastAttackMinSeconds) / (1.0 + q / 40.0)
                                       : std::max(s.release * 0.001, kFastReleaseMinSeconds);
        smooth(fastReduction, fastTarget,
               fastMemo(fastSeconds, [&] { return coefficient(fastSeconds, sampleRate); }));

        // After long heavy work the slow part lets go up to three times slower.
        const float slowTarget = kSlowShare * q;
        // A 100 ms release becomes 200 ms at a weight of 0.5 and 300 ms at 1.
        const double slowSeconds =
            slowTarget > slowReduction
                ? kSlowAttackSeconds
                : std::max(s.release * 0.001, kSlowReleaseMinSeconds) * (1.0 + 2.0 * programWeight);
        smooth(slowReduction, slowTarget,
               slowMemo(slowSeconds, [&] { return coefficient(slowSeconds, sampleRate); }));

        gainDb = -(fastReduction + slowReduction);
    }

    // 5. Makeup, smoothed over 10 ms.
    makeupDb += (s.makeup - makeupDb) * makeupStepMemo(sampleRate, [&] {
                    return static_cast<float>(1.0 - std::exp(-1.0 / (kMakeupSeconds * sampleRate)));
                });

    // Has to run before the gains are used and before the bypass return, since a NaN in a smoothed
    // state would feed itself from then on.
    recoverNonFinite();

    // 6. Apply (bypass keeps every state running but leaves the sample alone).
    if (s.bypass) return;
    float total = gainMemo(gainDb, [&] { return linearOf(gainDb); }) *
                  makeupMemo(makeupDb, [&] { return linearOf(makeupDb); });
    const float m = clampSafe(s.mix * 0.01f, 0.0f, 1.0f);
    if (s.upward_on) {
        // Boost and makeup never lift the input peak above the ceiling, nor cut below unity.
        const float ceiling = ceilingMemo(s.limit_ceiling, [&] { return linearOf(s.limit_ceiling); });
        // A peak of 0.5 under a ceiling of 1.0 allows a gain of at most 2.
        total = std::min(floored(ceiling / floored(x0, kLevelFloor), 1.0f), total);
    }
    const float eff = m * total + (1.0f - m);
    // The gate sits outside the mix, so even a fully dry mix is gated.
    L = L * gateGain * eff;
    R = R * gateGain * eff;
}

// A non-finite input (or setting) must not poison the leveler for good: every state that went
// non-finite starts again from its prepared value.
inline void Compressor::recoverNonFinite() {
    resetIfNonFinite(fastReduction, 0.0f);
    resetIfNonFinite(slowReduction, 0.0f);
    resetIfNonFinite(programWeight, 0.0f);
    resetIfNonFinite(outputLevel, 0.0f);
    resetIfNonFinite(detectorLow[0], 0.0f);
    resetIfNonFinite(detectorLow[1], 0.0f);
    resetIfNonFinite(envelope, 0.0f);
    // This one is a linear factor, so its neutral value is 1; the dB states rest at 0.
    resetIfNonFinite(gateGain, 1.0f);
    resetIfNonFinite(gainDb, 0.0f);
    resetIfNonFinite(makeupDb, 0.0f);
}

}  // namespace orvane
