#pragma once
// The output meter's motion: bars that fall at 20 dB per second and a peak hold that stays for a
// second, then falls at 25 dB per second. Driven once per frame with the frame's clock and the
// newest block maxima, so tests can step it with any clock.

namespace orvane {

class MeterBallistics {
public:
    static constexpr float kFloorDb = -120.0f;
    static constexpr float kHoldShownAboveDb = -119.0f;  // at or below: the hold reads "--"

    // One frame at time `now` (seconds). newLevels: dB of output left, output right, dry left and
    // dry right since the last frame (kFloorDb when nothing arrived).
    void step(double now, const float newLevels[4]);

    float output(int channel) const { return out[channel]; }
    float input(int channel) const { return in[channel]; }
    float hold(int channel) const { return held[channel]; }

    // dB of a block maximum: -120 for silence, never below.
    static float levelDb(float maxAbs);
    // Where a level sits on the scale, as a fraction of the bar from its top (0 dB) to its bottom
    // (-66 dB); not-a-number counts as the bottom.
    static float scaleFraction(float db);

private:
    double lastTime = 0.0;
    float out[2] = {kFloorDb, kFloorDb};
    float in[2] = {kFloorDb, kFloorDb};
    float held[2] = {kFloorDb, kFloorDb};
    float heldMs[2] = {0.0f, 0.0f};
};

}  // namespace orvane
