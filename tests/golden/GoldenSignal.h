#pragma once
// A generated stereo dialogue take with a little of every fault the chain repairs: voiced
// syllables with moving formants, sibilants, plosive thumps, breaths between phrases, mains hum,
// a wind gust, clicks, a clipped syllable, a room tail and background noise. Deterministic at any
// sample rate (its own random generator, no library distribution).

#include <vector>

namespace golden {

struct Stereo {
    std::vector<float> left, right;
};

Stereo dialogueTake(double sampleRate, double seconds);

}  // namespace golden
