/*
 * Looks up the music stem's level at a time, returning zero without a usable envelope or outside
 * its span.
 */
#include "editor/MusicEnvelope.h"

#include <algorithm>
#include <cmath>

namespace orvane {

float musicEnvelopeAt(const MusicStemView& stem, double t) {
    if (!stem.envelope || stem.size == 0 || stem.hop < 1) return 0.0f;
    const double position = stem.sampleRate * (t - stem.offset) / stem.hop;
    // The negated test also rejects not-a-number before the cast to an index.
    if (!(position >= 0.0) || position >= static_cast<double>(stem.size)) return 0.0f;
    const auto i = static_cast<std::size_t>(position);
    // Taking the larger neighbour keeps a peak visible one hop longer.
    const float e = i == 0 ? stem.envelope[0] : std::max(stem.envelope[i - 1], stem.envelope[i]);
    return static_cast<float>(stem.gain * e);
}

}  // namespace orvane
