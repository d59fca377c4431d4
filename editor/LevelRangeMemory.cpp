/*
 * Keeps the level range shown beside the wave plot steady by holding two ranges: an accumulated
 * one that take widens, and a shown one that glide moves toward it. The generation and key checks
 * belong before take, or new measurements would merge into a range from old settings. After that,
 * glide advances the shown range and label reads its rounded texts from it.
 */
#include "editor/LevelRangeMemory.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {
constexpr double kGlidePerSecond = 4.0;
constexpr double kLongestGlideStep = 0.1;
constexpr double kFirstFrameSeconds = 0.016;
constexpr float kLabelHysteresisDb = 0.75f;

// Gives the range's four fields one index, in the order of the labels array, so glide and label
// can loop over them.
float& shownValue(ActivePeakRange& r, int i) {
    switch (i) {
        case 0: return r.minInput;
        case 1: return r.outputAtMin;
        case 2: return r.maxInput;
        default: return r.outputAtMax;
    }
}
// Half away from zero.
float roundHalfAway(float v) { return std::round(v); }
}  // namespace

void LevelRangeMemory::followGeneration(std::uint64_t generation) {
    if (generation == rangeGeneration) return;
    rangeAccum = {};
    accumStarted = false;
    // Dropping the shown range makes the next glide jump to the new one. Clearing keyValid makes
    // the next followKey restart even for an identical key.
    isShownValid = false;
    keyValid = false;
    rangeGeneration = generation;
}

void LevelRangeMemory::followKey(const Key& key) {
    bool same = keyValid;
    for (std::size_t i = 0; same && i < key.size(); ++i) same = key[i] == rangeKey[i];  // NaN never equal
    if (same) return;
    // isShownValid stays set here, so the old numbers stand still until take accepts a range, then
    // glide from where they were.
    rangeAccum = {};
    accumStarted = false;
    rangeKey = key;
    keyValid = true;
}

void LevelRangeMemory::take(const ActivePeakRange& r, bool allowed) {
    if (!allowed || !r.valid) return;
    if (!accumStarted) {
        rangeAccum = r;
        accumStarted = true;
        return;
    }
    if (r.minInput <= rangeAccum.minInput) {
        rangeAccum.minInput = r.minInput;
        rangeAccum.outputAtMin = std::max(rangeAccum.outputAtMin, r.outputAtMin);
    }
    // An equal maximum also enters, so the output beside it is the latest one measured.
    if (r.maxInput >= rangeAccum.maxInput) {
        rangeAccum.maxInput = r.maxInput;
        rangeAccum.outputAtMax = r.outputAtMax;
    }
}

void LevelRangeMemory::glide(double now) {
    if (accumStarted) {
        if (!isShownValid) {
            rangeShown = rangeAccum;
            for (int i = 0; i < 4; ++i) labels[i] = roundHalfAway(shownValue(rangeShown, i));
            isShownValid = true;
        } else {
            const double dt = rangeTime <= 0.0 ? kFirstFrameSeconds : now - rangeTime;
            // The exponential makes the glide independent of the frame rate. A 0.1 s step covers 1
            // - exp(-0.4), about 33%, of the gap: from -30 toward -20 it reaches about -26.7.
            // Longer pauses count as 0.1 s, and a clock running backwards moves nothing.
            const float factor =
                dt < 0.0
                    ? 0.0f
                    : static_cast<float>(1.0 - std::exp(-kGlidePerSecond * std::min(dt, kLongestGlideStep)));
            for (int i = 0; i < 4; ++i)
                shownValue(rangeShown, i) += (shownValue(rangeAccum, i) - shownValue(rangeShown, i)) * factor;
        }
    }
    // Stored even when nothing is accumulated, so idle time does not count toward a later step.
    rangeTime = now;
}

void LevelRangeMemory::clear() {
    rangeAccum = {};
    accumStarted = false;
    isShownValid = false;
}

float LevelRangeMemory::label(int i) {
    const float v = shownValue(rangeShown, i);
    // With a label of -20, a shown -20.6 keeps it, while -20.8 turns it into -21.
    if (std::fabs(v - labels[i]) > kLabelHysteresisDb) labels[i] = roundHalfAway(v);
    return labels[i];
}

}  // namespace orvane
