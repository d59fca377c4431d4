#pragma once
// The de-music step: subtracts the music of the matched stem from the signal leaving Davev Eruzo,
// reading the stem at the source times of those samples (the input's times, delayed as much as
// Davev Eruzo delays the signal), with its amount faded over 10 ms. In the music listen it plays
// the music instead. While no stem is current and nothing is fading out it reads nothing; it only
// keeps the source times, so a stem that becomes current lines up at once.

#include <cstdint>
#include <vector>

#include "demusic/StemFile.h"
#include "engine/ModuleBlock.h"

namespace orvane {

class DeMusicStage {
public:
    // The stem the step reads, scaled by gain; stem time = source time - offset. data is null when
    // no stem is current and locked.
    struct Stem {
        const StemData* data = nullptr;
        double offset = 0.0;
        double gain = 1.0;
    };

    struct Settings {
        Stem stem;
        float amount = 0.0f;      // 0-1; the step's target while it runs
        bool musicHeard = false;  // the music listen: the block plays what the step removes
        // Source time of the block's sample 0 and the index of this block's first frame in it;
        // the times are meaningless while timeValid is false.
        double blockSeconds = 0.0;
        int firstFrame = 0;
        bool timeValid = true;
    };

    // Main thread, before prepare(): how far behind the input the signal reaches the step
    // (Davev Eruzo's delay, in samples).
    void setReadDelay(double samples) { readDelay = samples; }
    void prepare(double sampleRate, int maxBlock);
    void reset();
    void process(ModuleBlock& block, const Settings& settings);

private:
    static void stemAt(const Stem& stem, double t, float& sL, float& sR);

    std::vector<double> times;  // source time of each input sample, for readDelay samples
    std::uint64_t write = 0;
    double readDelay = 0.0;
    double sampleRate = 48000.0;
    float amount = 0.0f;
    float smoothing = 0.0f;
};

}  // namespace orvane
