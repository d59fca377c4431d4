#pragma once
// Look-ahead true-peak limiter at the end of the chain. It delays the signal (and the dry pair
// riding along with it) by 5 ms and lowers the gain before a peak leaves the delay.
//
// Peaks between samples are found by splitting the signal in two: below about 0.46 of the rate an
// eight-times oversampling interpolator reads it accurately; what lies above (clipped or
// steep-edged material, such as the upward leveler makes) is counted on top at the largest level
// it has at the samples within four either side, since no short interpolator reads content that
// near half the rate. Such content beats slowly against the sampling, so its peaks between
// samples come close to its values at nearby samples, not necessarily at the nearest ones. The
// gain comes down as a smooth ramp over the look-ahead rather than in a step, which would itself
// throw the signal over the ceiling between samples.

#include <cstdint>

#include "engine/ModuleBlock.h"

namespace orvane {

class PeakGuard {
public:
    static constexpr double kLookaheadSeconds = 0.005;
    static constexpr int kCapacity = 4096;  // records of the delay, the peak window and the ramp
    static constexpr int kTapCount = 64;
    // Phase 0 is the sample itself (filtered), phases 1-7 the eighth points after it.
    static constexpr int kPhaseCount = 8;
    // The high band is counted at its largest value this many samples either side.
    static constexpr int kHighReach = 4;
    // The interpolator is centred kTapCount / 2 samples back; a peak there is complete once the high
    // band kHighReach samples after it is known.
    static constexpr int kDetectionDelay = kTapCount / 2 + kHighReach;

    struct Settings {
        bool on = false;  // off: the delayed signal passes at unity while detection and gain run on
        float ceilingDb = 0.0f;
    };

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    // The signal becomes the delayed, limited signal; the dry pair and the aligned input are
    // delayed the same.
    void process(ModuleBlock& block, const Settings& settings);

    // Samples of delay, ceil(0.005 x sampleRate).
    std::uint64_t latencySamples() const { return lookahead; }

    struct Frame {
        float L, R, dryL, dryR;
    };
    struct Candidate {
        std::uint64_t index;
        float peak;
    };

    // Frames are taken in runs of up to kRun: the detector reads the run's samples first (each
    // sample's reading depends only on the input), eight side by side, then the gain and the delay
    // follow frame by frame.
    static constexpr int kRun = 64;
    static constexpr int kGroup = 8;
    // Detects the peaks of the run's `frames` samples, already in `line`, into `peaks`.
    void detectRun(int frames);
    // Steps 3-9 for sample n coming in, whose detected peak is `peak`: the sum of the held gains
    // over the span after it.
    double stepGain(std::uint64_t n, float ceilingDb, float peak);

    Frame delay[kCapacity] = {};
    Candidate window[kCapacity] = {};  // sliding maximum of the detected peaks over `span`
    float ramp[kCapacity] = {};        // the last `span` gains before smoothing
    // Per channel: the kTapCount - 1 samples before the run, the run, and room for a last group's
    // reads past it. Sample n's interpolator reads line[ch][i .. i + kTapCount) (i its place in the run).
    static constexpr int kLineLength = kTapCount - 1 + kRun + kGroup;
    float line[2][kLineLength] = {};
    // The interpolator's taps, oldest sample first. Phase q and phase kPhaseCount - q are each
    // other's mirror images (tap j of one is tap kTapCount - 1 - j of the other), so phases 1 ...
    // kPhaseCount / 2 are kept as their even and odd halves, which the sums and differences of
    // mirrored samples meet: phase q reads even + odd, its mirror even - odd (phase kPhaseCount / 2
    // is its own mirror: no odd half). Phase 0 has no mirror and keeps all its taps.
    static constexpr int kHalfTaps = kTapCount / 2;
    static constexpr int kMirrored = kPhaseCount / 2;
    float sampleTaps[kTapCount] = {};
    float evenTaps[kMirrored][kHalfTaps] = {};  // phases 1 ... kMirrored
    float oddTaps[kMirrored - 1][kHalfTaps] = {};
    // What the detector found per position (the larger of both channels): the 2 kHighReach
    // positions before the run's first, then the run's (and room for a last group's writes).
    static constexpr int kCarried = 2 * kHighReach;
    static constexpr int kReadLength = kCarried + kRun + kGroup;
    float readSample[kReadLength] = {};   // the sample itself
    float readLow[kReadLength] = {};      // the low band at the sample
    float readBetween[kReadLength] = {};  // the low band at the points between it and the next sample
    float readHigh[kReadLength] = {};     // the high band at the sample
    float peaks[kRun + kGroup] = {};      // the run's detected peaks
    double rampSums[kRun] = {};           // the run's sums of held gains
    float gains[kRun] = {};               // the run's gains
    std::uint64_t count = 0;
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::uint64_t lookahead = 0;
    std::uint64_t delaySlot = 0;  // count modulo lookahead + 1
    std::uint64_t rampSlot = 0;   // count modulo span
    // Peaks are held and the gain is averaged over this many samples: the look-ahead less the
    // detector's delay, so the averaged gain is down before the peak it answers arrives.
    std::uint64_t span = 1;
    float held = 1.0f;  // the gain before smoothing: instant attack, smooth release
    double rampSum = 0.0;
    float gain = 1.0f;  // the gain on the sample leaving now, 0-1 (the auto-limit reading)
    float releaseCoef = 0.0f;
    float releaseSeverity = 0.0f;  // the severity releaseCoef was worked out for
    float lastCeilingDb = 0.0f;    // the setting lastCeiling was worked out for
    float lastCeiling = 1.0f;
    float severity = 0.0f;
    float severityCoef[2] = {0.0f, 0.0f};
    double sampleRate = 48000.0;
};

}  // namespace orvane
