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
};

}  // namespace orvane
