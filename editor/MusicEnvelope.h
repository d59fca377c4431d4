#pragma once
// The de-music overlay's view of the locked music stem: how loud the stem's music is at a point
// of the source timeline.

#include <cstddef>

namespace orvane {

struct MusicStemView {
    const float* envelope = nullptr;  // per hop: largest absolute music sample
    std::size_t size = 0;
    int hop = 1;              // stem frames per envelope entry
    double sampleRate = 0.0;  // the stem's
    double offset = 0.0;      // seconds: stem time = source time - offset
    double gain = 1.0;
};

// The music level at source time t (seconds): the larger of the two envelope entries around it,
// times the stem's gain; 0 before the stem, after it, or for a time that is not a number.
float musicEnvelopeAt(const MusicStemView& stem, double t);

}  // namespace orvane
