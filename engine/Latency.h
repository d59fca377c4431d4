#pragma once
// Fixed delays of the chain, shared by the reported latency, the timeline-jump mute, the history
// time stamps and the de-music alignment, so all of them agree.

#include <cmath>

namespace integrated::latency {

// Davev Eruzo: the dry signal trails the input by this many whole blocks.
inline constexpr int kCleanBlocks = 11;
// The speech model's native block: 10 ms at 48 kHz. At this hop the worker does not resample.
inline constexpr int kCleanNativeHop = 480;

inline constexpr int kDeWindSamples = 2048;
inline constexpr int kDereverbSamples = 2048;
inline constexpr int kDeClickSamples = 32;

// Half away from zero, as every rounding in the latency sums.
inline double roundHalfAway(double x) { return std::round(x); }

// Delay of the worker's resampling pair (in then out), fractional. It is decided by the hop the
// worker really uses, not by the sample rate: a rate such as 47952 Hz still has a 480 hop and
// no resampling, so it adds nothing there.
inline double cleanResampleDelay(int hop) {
    return hop == kCleanNativeHop ? 0.0 : 2.0 * hop / double(kCleanNativeHop) + 2.0;
}

// The Davev Eruzo delay the signal really has (fractional): what the de-music step reads behind.
inline double cleanDelaySamples(int hop, double sampleRate, double cleanRate) {
    return kCleanBlocks * double(hop) * sampleRate / cleanRate + cleanResampleDelay(hop);
}

// The Davev Eruzo term of the reported latency: the resampling part rounded up.
inline int cleanLatencySamples(int hop, double sampleRate, double cleanRate) {
    return int(roundHalfAway(kCleanBlocks * double(hop) * sampleRate / cleanRate)) +
           int(std::ceil(cleanResampleDelay(hop)));
}

}  // namespace integrated::latency
