/*
 * Sets a power threshold from the loudest window, then walks the history in fixed groups of four
 * and reduces each active group to one pair of input and output peaks in decibels. The pairs with
 * the lowest and highest input are kept whole, so an output figure belongs to the same passage as
 * its input.
 */
#include "editor/ActivePeakRange.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {
constexpr int kGroupWindows = 4;
constexpr int kActiveWindowsPerGroup = 3;
constexpr int kGroupsNeeded = 3;
constexpr float kRelativeThreshold = 0.001f;
constexpr float kThresholdFloor = 1e-6f;
constexpr float kOutputFloor = 1e-6f;
}  // namespace

ActivePeakRange pairedActivePeakRange(std::span<const ActivePeakWindow> windows) {
    float loudest = 0.0f;
    for (const ActivePeakWindow& w : windows)
        if (w.power > loudest) loudest = w.power;
    // A power ratio of 0.001 lies 30 dB below the loudest window. When the loudest is under 0.001
    // the fixed floor takes over.
    const float threshold = std::max(kRelativeThreshold * loudest, kThresholdFloor);

    ActivePeakRange r;
    if (windows.size() < static_cast<std::size_t>(kGroupWindows)) return r;
    int taken = 0;
    for (std::size_t g = 0; g + kGroupWindows <= windows.size(); g += kGroupWindows) {
        int active = 0;
        float inPk = 0.0f, outPk = 0.0f;
        for (std::size_t k = g; k < g + kGroupWindows; ++k) {
            const ActivePeakWindow& w = windows[k];
            // A skipped window also misses the active count: a group survives losing one, not two.
            if (!std::isfinite(w.inputPeak) || !std::isfinite(w.outputPeak)) continue;
            if (w.power > threshold) ++active;
            inPk = std::max(inPk, w.inputPeak);
            outPk = std::max(outPk, w.outputPeak);
        }
        if (active < kActiveWindowsPerGroup || !(inPk > 0.0f)) continue;
        const float gIn = 20.0f * std::log10(inPk);
        const float gOut = 20.0f * std::log10(std::max(outPk, kOutputFloor));
        if (taken == 0) {
            r.minInput = r.maxInput = gIn;
            r.outputAtMin = r.outputAtMax = gOut;
        } else {
            if (gIn < r.minInput) {
                r.minInput = gIn;
                r.outputAtMin = gOut;
            }
            if (gIn > r.maxInput) {
                r.maxInput = gIn;
                r.outputAtMax = gOut;
            }
        }
        ++taken;
    }
    // Returns a fresh result, so half-gathered levels do not leak out.
    if (taken < kGroupsNeeded) return ActivePeakRange{};
    r.valid = true;
    return r;
}

}  // namespace orvane
