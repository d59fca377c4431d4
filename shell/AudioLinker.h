#pragma once
// The audio side of the control-linking rules: once per block it turns the user's control record
// into the linked record the engine runs on. It changes only the record, never the host
// parameters; the idle timer shows linked values in the parameters later.

#include "engine/Controls.h"

namespace orvane {

class AudioLinker {
public:
    // Replaces the record's parameters by their linked values: what the user changed since the
    // last block is taken as it is, then the rule book's consequences of those changes.
    void apply(Controls& record);
    // The next block takes every user value as its linked value.
    void relinkAll() { relink = true; }
    // Restarts the linking from settings taken as complete: the parameters as they stood when the
    // plug-in was prepared, a state was restored or a favourite or a reset was applied. What the
    // next block changes on top of them links like any later change.
    void rebase(const Controls& baseline) {
        linked = baseline;
        previous = baseline;
        relink = false;
    }

    // The effective settings handed to the engine, and the user's settings of the last block (as
    // the editor mirrors publish them).
    Controls linked;
    Controls previous;

private:
    bool relink = true;
};

}  // namespace orvane
