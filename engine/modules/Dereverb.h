#pragma once
// Spectral de-reverberation: per bin (60 Hz - 10 kHz) and channel, an 8-tap recursive-least-squares
// predictor over frames 3-10 hops back estimates the late reverberation; the bin's gain is the
// smaller of the prediction-error ratio and a late-power gain, limited to 0.2 .. 1 and smoothed.
// STFT of 2048 points, hop 512; adds a fixed delay of 2048 samples to the signal and the dry pair.

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "engine/ModuleBlock.h"
#include "engine/StftStage.h"

namespace orvane {

class Dereverb {
public:
    static constexpr int kFrameSize = StftStage::kFrameSize;
    static constexpr int kHopSize = StftStage::kHopSize;
    static constexpr int kBins = StftStage::kBins;
    static constexpr int kDelaySamples = StftStage::kDelaySamples;
    static constexpr int kTaps = 8;
    static constexpr int kFirstTapFrames = 3;
    static constexpr int kHistoryFrames = 12;
    static constexpr float kMinGain = 0.2f;

    // One bin of one channel, as a copy of its adaptive state.
    struct Band {
        std::array<std::complex<double>, kTaps> weights{};
        std::array<std::complex<double>, kTaps * kTaps> inverseCorrelation{};  // row by row
        double errorPower = 1e-6;
        double latePower = 0.0;
        float gain = 1.0f;
    };

    Dereverb();

    using Settings = RepairSettings;

    // Sizes everything for the rate (and blocks of up to maxBlock frames), then reset().
    void prepare(double sampleRate, int maxBlock);
    // Clears the state: silence in, as after prepare().
    void reset();
    void process(ModuleBlock& block, const Settings& settings);
    // One analysis-modification-synthesis frame of both channels, ending at the newest sample.
    void frame();

    // A copy of one band's state; an update still spread over the coming hop is finished first.
    Band band(int channel, int bin);

    // The spread update takes whole groups at once where the processor has AVX-512, half groups
    // otherwise, with the same bits; this keeps to the halves (so tests cover both ways anywhere).
    void useNarrowVectors() { wide = false; }

    // The bands' state in groups of kLanes neighbouring bins, lane by lane, so one pass of the
    // update serves kLanes bins. The matrix is Hermitian: only its upper triangle is kept.
    //
    // A frame needs only what its own bins decide: the prediction error, the error power and
    // the gain. The rest of the update (weights and matrix) and the products the next frame
    // starts from (P x, x^H P x and the prediction, from taps that are already known) are
    // spread over the blocks of the hop that follows, so no block carries them all.
    static constexpr int kLanes = 8;
    static constexpr int kTriangle = kTaps * (kTaps + 1) / 2;
    struct alignas(64) Group {
        double weightRe[kTaps][kLanes], weightIm[kTaps][kLanes];
        double matrixRe[kTriangle][kLanes], matrixIm[kTriangle][kLanes];
        double errorPower[kLanes], latePower[kLanes];
        float gain[kLanes];
        // Prepared for the coming frame: u = P x, x^H u (real) and the prediction.
        double uRe[kTaps][kLanes], uIm[kTaps][kLanes];
        double xu[kLanes];
        double predictionRe[kLanes], predictionIm[kLanes];
        // Left by the last frame for the rest of its update: the error, 1/d, and which lanes update.
        double errorRe[kLanes], errorIm[kLanes];
        double reciprocal[kLanes];
        bool update[kLanes];
    };

private:
    void processGroup(int channel, int group, std::complex<float>* X);
    void processLane(Group& g, int lane, std::complex<float>& bin, std::complex<float> late);
    void freshLane(Group& g, int lane);
    // The rest of the last frame's update and the coming frame's products, for groups
    // [done, until) of both channels in turn.
    void advanceUpdate(int until);
    void finishUpdate() { advanceUpdate(2 * groupsPerChannel); }

    StftStage stage;
    std::array<std::array<std::complex<float>, kFrameSize>, 2> spectrum{};
    std::vector<Group> groups;  // the left channel's groups, then the right's
    int firstBin = 0;           // the bins from 60 Hz to 10 kHz
    int binCount = 0;
    int groupsPerChannel = 0;
    double lateDecay = 0.0;                    // the late power's one-pole coefficient per frame
    int updateDone = 0;                        // groups of both channels whose spread work is done
    int updateGroups = 0;                      // groups that have spread work since the last frame
    std::vector<std::complex<float>> history;  // (frame mod 12 + 12 * channel) * 1025 + bin
    uint64_t frames = 0;
    double sampleRate = 48000.0;
    float smoothedAmount = 0.0f;
    float amountCoefficient = 0.001f;
    bool wide = false;  // whole groups at once in the spread update
};

}  // namespace orvane
