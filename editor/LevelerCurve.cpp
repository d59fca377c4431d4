/*
 * Computes one point of the level curve as a chain of steps in dB. The compressor or the upward
 * mode yields a gain, which makeup and mix turn into an output level. Gate, expander, warmth and
 * ceiling then change that level in this order. The function keeps no state, so equal settings and
 * input give equal output.
 */
#include "editor/LevelerCurve.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {
constexpr float kUpwardMaxDb = 18.0f;
constexpr float kUpwardFadeLowDb = -65.0f;  // the upward lift fades in over 15 dB above this
constexpr float kUpwardFadeDb = 15.0f;
constexpr float kGateSlope = 8.0f;
constexpr float kGateMaxDb = 80.0f;
constexpr float kExpanderKneeDb = -45.0f;
constexpr float kExpanderMaxDb = 60.0f;
constexpr float kFloor = 1e-9f;

// The floor keeps the logarithm finite: zero reads as -180 dB.
float toDb(float x) { return 20.0f * std::log10(std::max(x, kFloor)); }
}  // namespace

float LevelerCurve::out(float in) const {
    // With the leveler off the curve is the plain diagonal, and the gate, expander, warmth and
    // ceiling are skipped too.
    if (!levelerOn) return in;
    const float T = settings.threshold, R = settings.ratio, K = settings.knee;

    float gain = 0.0f;
    if (!settings.upward_on) {
        // The quadratic knee meets both straight parts without a step. With ratio 4 and knee 6,
        // the reduction is 0 at 3 dB below the threshold, 0.56 dB at it and 2.25 dB at 3 dB above.
        const float d = in - T;
        const float slope = 1.0f - 1.0f / std::max(R, 1.0f);
        float reduction = 0.0f;
        if (K > 0.0f && -K / 2 < d && d < K / 2)
            reduction = slope * (d + K / 2) * (d + K / 2) / (2 * K);
        else if (d > 0.0f)
            reduction = slope * d;
        gain = -reduction;
    } else {
        const float u = T - in;
        const float slope = 1.0f - 1.0f / R;
        float amount = 0.0f;
        if (K > 0.0f && -K / 2 < u && u < K / 2)
            amount = slope * (u + K / 2) * (u + K / 2) / (2 * K);
        else
            amount = slope * std::max(u, 0.0f);
        const float lift = amount < 0.0f ? 0.0f : std::min(kUpwardMaxDb, amount);
        // The fade keeps near-silence from being lifted. With threshold -30 and ratio 2, an input
        // of -60 asks for 15 dB but gets a third of it, 5 dB.
        const float boost = lift * std::clamp((in - kUpwardFadeLowDb) / kUpwardFadeDb, 0.0f, 1.0f);
        // The lift stops at the headroom below the ceiling, whether or not limitOn is set.
        gain = std::min(std::max(settings.limit_ceiling - in, 0.0f), boost);
    }

    const float wet = std::clamp(settings.mix / 100.0f, 0.0f, 1.0f);
    // Wet and dry are summed as amplitudes, not in dB, and makeup acts on the wet share alone.
    // Half wet at -12 dB gives about -4.1 dB.
    float out = in + toDb(wet * std::pow(10.0f, (gain + settings.makeup) / 20.0f) + (1.0f - wet));

    // The curve takes the gate and the expander away one after the other; the leveler itself
    // applies only the larger of the two.
    if (gateOn && in < gateThreshold) out -= std::min(kGateSlope * (gateThreshold - in), kGateMaxDb);
    // Tests the input level, like the gate, so makeup and mix do not shift where it starts.
    if (expandOn && in < kExpanderKneeDb)
        out -= std::min((expandRatio - 1.0f) * (kExpanderKneeDb - in), kExpanderMaxDb);
    // Saturation works on amplitude, so it bends high levels most: at 15 percent, 0 dB comes out
    // near -0.45 dB.
    if (warmthOn) {
        const float w = warmth / 100.0f;
        const float c = 1.0f + 2.0f * w;
        const float x = std::pow(10.0f, out / 20.0f);
        out = toDb(x + (std::tanh(c * x) / c - x) * w);
    }
    // Comes last so that makeup and warmth cannot carry the curve over the ceiling.
    if (limitOn) out = std::min(out, settings.limit_ceiling);
    return out;
}

}  // namespace orvane
