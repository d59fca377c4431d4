#pragma once
// The sample rates the plug-in runs at. Outside them it refuses to prepare: a claimed rate of
// hundreds of megahertz would size delay lines of gigabytes and overflow the tail length.

namespace orvane {

inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 768000.0;

inline bool isSupportedSampleRate(double rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }

}  // namespace orvane
