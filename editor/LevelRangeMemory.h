#pragma once
// The wave plot's memory of the level range: ranges measured frame after frame are accumulated
// while nothing that changes the picture changes, and the badges glide toward the accumulated
// range instead of jumping.

#include <array>
#include <cstdint>

#include "editor/ActivePeakRange.h"

namespace orvane {

class LevelRangeMemory {
public:
    // The 77 parameter values, then the listen slots.
    using Key = std::array<float, 79>;

    // A new preview generation restarts everything, the shown values too.
    void followGeneration(std::uint64_t generation);
    // Changed settings restart the accumulation; the shown values then glide to the new range.
    void followKey(const Key& key);
    // Takes a measured range into the accumulation when it may be trusted.
    void take(const ActivePeakRange& r, bool allowed);
    // Moves the shown range toward the accumulated one for a frame at time now (seconds).
    void glide(double now);
    // A module reset: forget what was measured.
    void clear();

    bool shownValid() const { return isShownValid; }
    const ActivePeakRange& shown() const { return rangeShown; }
    const ActivePeakRange& accumulated() const { return rangeAccum; }
    // The badge texts: minInput, outputAtMin, maxInput, outputAtMax; a label follows its shown
    // value only once they differ by more than 0.75 dB, so the numbers do not flicker.
    float label(int i);

private:
    ActivePeakRange rangeAccum, rangeShown;
    bool accumStarted = false;
    bool isShownValid = false;
    double rangeTime = 0.0;
    std::array<float, 4> labels{};
    Key rangeKey{};
    bool keyValid = false;
    std::uint64_t rangeGeneration = 0;
};

}  // namespace orvane
