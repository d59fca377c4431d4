#pragma once
// Stereo comb-and-allpass room reverb: eight low-pass-feedback combs and four allpasses per
// channel, tuned for 44.1 kHz and scaled to the sample rate; the right channel's lines are
// 23 samples longer. Room size and damping glide over short ramps.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

class RoomReverb {
public:
    static constexpr int kCombs = 8;
    static constexpr int kAllpasses = 4;
    static constexpr double kTuningRate = 44100.0;
    static constexpr int kStereoSpread = 23;
    static constexpr float kInputGain = 0.015f;
    static constexpr float kAllpassFeedback = 0.5f;
    static constexpr int kMaxRun = 64;  // frames per run (a multiple of eight)

    // A linear glide of `remaining` equal steps towards `target`.
    struct Ramp {
        float current;
        float target;
        float step = 0.0f;
        int remaining = 0;
        void start(float value, int steps);
        void advance();
    };

    Ramp roomSize{0.84f, 0.84f};
    Ramp damping{0.2f, 0.2f};
    float wetGain = 1.05f;
    float width = 1.0f;
    float dryGain = 0.0f;

    RoomReverb();
    // Stores the rate, sizes every comb and allpass line, then reset().
    void setSampleRate(double sampleRate);
    // Clears lines, positions and filter states (the glides keep their state).
    void reset();
    void processStereo(float* L, float* R, int n);
    // While trackWritten is set: the largest magnitude written into any line since the owner
    // last set it to 0, how the owner learns that the room has died away.
    bool trackWritten = false;
    float loudestWritten = 0.0f;
    double sampleRate() const { return sampleRate_; }

private:
    template <bool Track>
    void run(float* L, float* R, int n);
    // The same without tracking, over runs no longer than the shortest line (each line's reads in
    // a run come before its writes at those places): per channel the combs' values read as one
    // stretch each, their filters stepped side by side, the allpasses one after another.
    void runInRuns(float* L, float* R, int n);
    void channelRun(int channel, int n);

    struct Comb {
        std::vector<float> buffer;
        uint64_t position = 0;
        float filterState = 0.0f;
    };
    struct Allpass {
        std::vector<float> buffer;
        uint64_t position = 0;
    };

    Comb combsL_[kCombs], combsR_[kCombs];
    Allpass allpassesL_[kAllpasses], allpassesR_[kAllpasses];
    double sampleRate_ = kTuningRate;
    int runFrames_ = 1;
    // Per frame of a run: room size, damping, the input, and per channel the output.
    float runSize_[kMaxRun] = {}, runDamping_[kMaxRun] = {}, runInput_[kMaxRun] = {};
    float runOut_[2][kMaxRun] = {};
    // The combs' values in a run, comb by comb and frame by frame.
    float byComb_[kCombs][kMaxRun] = {};
    float byFrame_[kMaxRun][kCombs] = {};
};

}  // namespace orvane
