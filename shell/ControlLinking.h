#pragma once
// Macro controls that move others: Boost drives the leveler's threshold and gain, Tone the three
// EQ bands, Punch the timing, and moving a module's amount switches it on. The formulas are
// shared by the audio side (below), the editor side, the voice assistant and the editor.

#include "engine/Controls.h"

namespace orvane {

float linkedThreshold(float boost);
float linkedMakeup(float boost);
// The linear gain that Boost alone adds.
float boostGain(float boost);

struct ToneBands {
    float low, mid, high;
};
ToneBands toneBands(float tone, bool scoop);

struct PunchTiming {
    float attack, release;
};
PunchTiming punchTiming(bool punch);

// The audio side of the linking rules: once per block it turns the user's control record into the
// linked record the engine runs on. It changes only the record, never the host parameters.
class AudioLinker {
public:
    // Replaces the record's settings (values and switches) by the linked ones.
    void apply(Controls& record);
    // The next block takes every user value as its linked value (after a preparation, a restored
    // state or an applied favourite).
    void relinkAll() { relink = true; }

    // The effective settings handed to the engine, and the user's settings of the last block (as
    // the editor mirrors publish them).
    Controls linked;
    Controls previous;

private:
    bool relink = true;
};

}  // namespace orvane
