#pragma once
// Timbre: moves the voice's formants by up to a semitone either way without touching pitch or
// duration, through the block-based formant shifter of platform/stretch. Delays the signal, the
// dry pair and a copy of its own input by `latency` = the shifter's latencies + one 128-sample block.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/stretch/FormantShifter.h"

namespace orvane {

class FormantShift {
public:
    static constexpr int kBlockSamples = 128;

    struct Record {
        float left, right, dryLeft, dryRight;
    };

    void prepare(double sampleRate);
    // One sample. L/R become the output; the dry pair and outA/outB (this module's input) are
    // delayed by `latency`. timbre is in semitones (the parameter's -1 .. 1).
    void process(float& L, float& R, float& dryL, float& dryR, float& outA, float& outB, float timbre,
                 bool on);

    stretch::FormantShifter shifter;
    std::array<std::array<float, kBlockSamples>, 2> input{};
    std::array<std::array<float, kBlockSamples>, 2> output{};
    std::vector<Record> delayLine;
    uint64_t counter = 0;
    int blockPosition = 0;
    int latency = 0;
    float semitones = 0.0f;
    float mix = 0.0f;
    float smoothing = 0.001f;
};

}  // namespace orvane
