#pragma once
// orvane::SourceRenderClock: turns the host's per-block timeline position into one continuous
// source position in samples. It follows the host while it advances block by block, free-runs
// when the host position is unusable, resynchronises on jumps and flags every discontinuity so
// the audio callback can mute the chain for one latency.

#include <atomic>

namespace orvane {

class SourceRenderClock {
public:
    // Audio thread, once per block before the engine runs. `rendering` is true when the audio
    // advances (transport running, offline render, or a moved position with signal). Returns the
    // source position of the block's first sample; `discontinuity` then tells whether it jumped.
    // A block of no frames changes nothing: it returns the current position and flags nothing.
    double process(double hostSamplePosition, int nFrames, bool rendering);

    // Set by the main thread (processing stopped): the next advancing block restarts the clock.
    std::atomic<bool> resetRequested{true};

    bool running = false;
    bool discontinuity = false;
    double lastHostPosition = 0.0;
    double position = 0.0;
    double rate = 1.0;  // apparent host speed in source samples per processed sample
    int lastBlockSize = 0;

    // A host position of exactly -1 or not finite carries no timeline.
    static bool usable(double hostSamplePosition);
};

}  // namespace orvane
