#pragma once
// The leveler's steady-state input-to-output level curve, as the LEVELING page draws it: the
// compressor's (or the upward mode's) static gain with knee, makeup and mix, then the gate, the
// expander, warmth and the ceiling. A picture of the leveler, not a run of it.

#include "engine/LevelerSettings.h"

namespace orvane {

struct LevelerCurve {
    // Threshold, ratio, knee, makeup, mix, the upward flag and the limit ceiling are read from it.
    LevelerSettings settings;
    bool levelerOn = false;
    bool gateOn = false;
    float gateThreshold = -55.0f;
    bool expandOn = false;
    float expandRatio = 2.0f;
    bool warmthOn = false;
    float warmth = 15.0f;  // percent
    bool limitOn = true;

    // Output level in dB for an input level in dB.
    float out(float inDb) const;
};

}  // namespace orvane
