/*
 * Smooths raw block levels into bar and hold values, and maps dB to a place on the scale. Both the
 * fall and the hold count real elapsed time, so the motion does not depend on the frame rate.
 */
#include "editor/MeterBallistics.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {
constexpr double kFirstFrameMs = 33.0;  // a new meter counts its first frame as this long
constexpr double kMaxFrameMs = 200.0;
constexpr float kFallDbPerMs = 0.02f;
constexpr float kHoldMs = 1000.0f;
constexpr float kHoldFallMsPerDb = 40.0f;
}  // namespace

void MeterBallistics::step(double now, const float newLevels[4]) {
    // The 200 ms cap limits a fall after a pause to 4 dB, and a clock running backwards counts as
    // zero.
    const float dt = lastTime > 0.0
                         ? static_cast<float>(std::clamp((now - lastTime) * 1000.0, 0.0, kMaxFrameMs))
                         : static_cast<float>(kFirstFrameMs);
    lastTime = now;
    const float fall = kFallDbPerMs * dt;
    for (int c = 0; c < 2; ++c) {
        const float o = newLevels[c], i = newLevels[c + 2];
        out[c] = std::max(out[c] - fall, o);
        in[c] = std::max(in[c] - fall, i);
        // A level equal to the hold also restarts its second.
        if (o >= held[c]) {
            held[c] = o;
            heldMs[c] = 0.0f;
        } else {
            heldMs[c] += dt;
            if (heldMs[c] > kHoldMs) held[c] = std::max(held[c] - dt / kHoldFallMsPerDb, o);
        }
    }
}

float MeterBallistics::levelDb(float maxAbs) {
    // Written as a negation so that not-a-number also gives the floor.
    if (!(maxAbs > 0.0f)) return kFloorDb;
    return std::max(20.0f * std::log10(maxAbs), kFloorDb);
}

float MeterBallistics::scaleFraction(float db) {
    // The three straight pieces meet at -12 dB (0.45) and -30 dB (0.8), giving loud levels more
    // room. Infinities go to the bottom too.
    const float d = std::isfinite(db) ? std::clamp(db, -66.0f, 0.0f) : -66.0f;
    if (d >= -12.0f) return -d * (0.45f / 12.0f);
    if (d >= -30.0f) return 0.45f + (-12.0f - d) * (0.35f / 18.0f);
    return 0.8f + (-30.0f - d) * (0.2f / 36.0f);
}

}  // namespace orvane
