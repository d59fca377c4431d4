#pragma once
// A left and a right Biquad stepped side by side, one lane each: the stereo modules run both
// channels' sections through the same arithmetic in one pair of doubles. Each lane computes what
// Biquad::process computes (no multiply-add is fused: the baseline has none).

#include "engine/Biquad.h"

namespace orvane {

using DoublePair = double __attribute__((vector_size(2 * sizeof(double))));
using FloatPair = float __attribute__((vector_size(2 * sizeof(float))));

struct BiquadPair {
    DoublePair b0, b1, b2, a1, a2, z1, z2;

    // Takes the coefficients (after a design) or the coefficients and the states.
    void takeCoefficients(const Biquad& l, const Biquad& r) {
        b0 = DoublePair{l.b0, r.b0};
        b1 = DoublePair{l.b1, r.b1};
        b2 = DoublePair{l.b2, r.b2};
        a1 = DoublePair{l.a1, r.a1};
        a2 = DoublePair{l.a2, r.a2};
    }
    void take(const Biquad& l, const Biquad& r) {
        takeCoefficients(l, r);
        z1 = DoublePair{l.z1, r.z1};
        z2 = DoublePair{l.z2, r.z2};
    }
    // Hands the states back.
    void giveStates(Biquad& l, Biquad& r) const {
        l.z1 = z1[0];
        r.z1 = z1[1];
        l.z2 = z2[0];
        r.z2 = z2[1];
    }
    DoublePair process(DoublePair x) {
        const DoublePair y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    // The output rounded to float, as the modules pass it from section to section.
    FloatPair processToFloat(FloatPair x) {
        return __builtin_convertvector(process(__builtin_convertvector(x, DoublePair)), FloatPair);
    }
};

}  // namespace orvane
