#pragma once
// The level range the wave plot's badges show: the quietest and the loudest active passages of the
// shown history, before and after processing. Pauses are left out by their power, so the badges
// compare speech with speech.

#include <span>

namespace orvane {

// One window of history points (about 100 ms).
struct ActivePeakWindow {
    float power = 0.0f;       // mean unprocessed power, linear
    float inputPeak = 0.0f;   // largest unprocessed peak
    float outputPeak = 0.0f;  // largest processed peak
};

struct ActivePeakRange {
    bool valid = false;
    float minInput = 0.0f, maxInput = 0.0f;        // dBFS of the quietest and the loudest group's input
    float outputAtMin = 0.0f, outputAtMax = 0.0f;  // dBFS of the processed peak of those groups
};

// Groups of four consecutive windows (a trailing partial group is ignored); a group counts when
// at least three of its windows are louder than a thousandth of the loudest window's power.
// Valid once three groups count.
ActivePeakRange pairedActivePeakRange(std::span<const ActivePeakWindow> windows);

}  // namespace orvane
