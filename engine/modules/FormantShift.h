#pragma once
// Timbre: moves the voice's formants by up to a semitone either way without touching pitch or
// duration, through the block-based formant shifter of platform/stretch. Delays the signal, the
// dry pair and its aligned input by `latency` = the shifter's latencies + one 128-sample block.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ModuleBlock.h"
#include "platform/stretch/FormantShifter.h"

namespace orvane {

class FormantShift {
public:
    static constexpr int kBlockSamples = 128;
    // The shifter is fed a quarter block at a time: its output for a block is read a block later
    // either way, and its frame steps then land in separate short host blocks.
    static constexpr int kChunkSamples = kBlockSamples / 4;

    struct Record {
        float left, right, dryLeft, dryRight;
    };

    struct Settings {
        bool on = false;
        float semitones = 0.0f;  // the timbre parameter's -1 .. 1
    };

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);

    // One sample; outA/outB receive the aligned input.
    void processFrame(float& L, float& R, float& dryL, float& dryR, float& outA, float& outB, float timbre,
                      bool on);

    stretch::FormantShifter shifter;
    std::array<std::array<float, kBlockSamples>, 2> input{};
    std::array<std::array<float, kBlockSamples>, 2> output{};
    std::vector<Record> delayLine;  // latency + 1 records: the oldest is the one after the newest
    size_t delaySlot = 0;           // counter modulo the line's length
    uint64_t counter = 0;
    int blockPosition = 0;
    int latency = 0;
    float semitones = 0.0f;
    float mix = 0.0f;
    float smoothing = 0.001f;
};

}  // namespace orvane
