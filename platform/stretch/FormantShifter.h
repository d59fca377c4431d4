#pragma once
// Our own formant shifter: the spectral pitch/time/formant kit the timbre module was designed
// around is not available here, and the one packaged library that shifts formants is GPL and its
// effect fades with the signal level. This one keeps pitch and duration and warps the spectral
// envelope only, with a latency fixed per configuration.
//
// Method: STFT (periodic Hann analysis and synthesis windows, hop a quarter of the frame); per
// frame the log of the power averaged over the channels is smoothed by cepstral liftering, refined
// as a "true envelope" (valleys lifted to the smoothed curve, smoothed again) into an envelope S,
// with the lifter kept shorter than a detected pitch period; every bin gets the gain
// exp(S(k / factor) - S(k)), the same on all channels, and phases are left as they are. Only
// ratios enter the gain, so the effect does not depend on the level. At factor 1 the gain step
// is skipped.
//
// Split computation spreads each frame over six steps an eighth of a hop apart (analysis; first
// envelope; a refinement; a refinement; the last refinement and the warp; synthesis) instead of
// one sample, so a caller running other hop-aligned transforms on the same sample does not stack
// them all, and no step is much heavier than another; the output then comes three quarters of a
// hop later, counted in outputLatency().

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/stretch/FloatRealFft.h"

namespace stretch {

class FormantShifter {
public:
    FormantShifter() = default;
    FormantShifter(const FormantShifter&) = delete;
    FormantShifter& operator=(const FormantShifter&) = delete;

    // Sizes everything for the channel count; discards earlier audio. blockSamples sets the
    // analysis time scale (frame = the power of two nearest a third of it, so 2048 at 44.1 and
    // 48 kHz and 4096 at 96 kHz for a 120 ms block; lifter blockSamples / 40, i.e. 3 ms);
    // intervalSamples is the largest hop allowed; splitComputation spreads each frame's work
    // (see above). The only call that allocates.
    void configure(int channels, int blockSamples, int intervalSamples, bool splitComputation = false);

    // Formant factor: > 1 moves the envelope up. Pitch is never transposed here, so pitch
    // compensation has nothing to compensate and leaves the factor as it is.
    void setFormantFactor(float factor, bool compensatePitch = false);
    float formantFactor() const { return factor; }

    // Output = input delayed by inputLatency() + outputLatency(), with the envelope warped.
    int inputLatency() const { return frameSize / 2; }
    int outputLatency() const { return frameSize - frameSize / 2 + deferral; }
    int frameSamples() const { return frameSize; }
    int hopSamples() const { return hop; }
    int channelCount() const { return channels; }

    // Clears all audio state (the configuration stays).
    void reset();

    // No time stretching: inputSamples must equal outputSamples; when they differ, the common
    // part is processed and any further output samples are written as silence.
    void process(const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples);

private:
    static constexpr int kSteps = 6;  // frame work steps; with split computation an eighth of a hop apart

    void beginFrame();
    void frameStep(int step);
    void analyse();
    bool startEnvelope();
    void refineEnvelope();
    void warpGains();
    void synthesise();
    void addUnity();
    void cepstrumOf(const float* logMagnitude);
    void smoothCepstrum(size_t cutoff, float* logEnvelopeOut);

    int channels = 0;
    int frameSize = 0;
    int hop = 0;
    int ringMask = 0;
    int cepstrumCutoff = 0;
    int shortestPeriod = 0, longestPeriod = 0;  // pitch-period search range, samples
    float factor = 1.0f;
    float overlapScale = 0.0f;
    uint64_t counter = 0;
    bool split = false;
    int deferral = 0;            // extra output delay of split computation, samples
    bool framePending = false;   // a frame has begun and not all its steps have run
    int nextStep = 0;            // the pending frame's next step
    bool envelopeValid = false;  // the pending frame has an envelope to warp (not silent)
    uint64_t frameNewest = 0;    // newest input sample of the pending frame
    float frameFactor = 1.0f;    // formant factor when the pending frame began
    size_t frameCutoff = 0;      // lifter length chosen for the pending frame

    FloatRealFft fft;

    std::vector<float> window;       // frameSize
    std::vector<float> inputRing;    // channels * ring
    std::vector<float> outputRing;   // channels * ring, overlap-add accumulators
    std::vector<float> timeBuffer;   // frameSize
    std::vector<float> spectra;      // channels * (bins * 2), interleaved re/im
    std::vector<float> logSpectrum;  // bins: log magnitude of the frame
    std::vector<float> logEnvelope;  // bins: its smoothed envelope
    std::vector<float> cepstrum;     // bins * 2 scratch
    std::vector<float> gains;        // bins
};

}  // namespace stretch
