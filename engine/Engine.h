#pragma once
// orvane::Engine: the whole signal path of one plug-in instance. It owns every module, runs
// the per-sample chain with the dry pair riding along, and publishes display data.
//
// A part not built yet plugs in at a named seam ("[seam name]" comments here and in Engine.cpp):
// declare the member, prepare it, replace the seam's lines in process() and add any delay in
// latencySamples(). Until then the stage passes its input without delay and removes nothing.
// The de-music matcher is such a seam: without it no stem is current and nothing is removed.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Controls.h"
#include "engine/DisplayData.h"

// The modules, in chain order.
#include "engine/BoostPreview.h"
#include "engine/modules/BreathControl.h"
#include "engine/modules/CleanEngine.h"
#include "engine/modules/Compressor.h"
#include "engine/modules/DeClick.h"
#include "engine/modules/DeEss.h"
#include "engine/modules/DeHum.h"
#include "engine/modules/DePlosive.h"
#include "engine/modules/DeWind.h"
#include "engine/modules/Declip.h"
#include "engine/modules/Dereverb.h"
#include "engine/modules/FormantShift.h"
#include "engine/modules/FxEngine.h"
#include "engine/modules/PeakGuard.h"
#include "engine/modules/ThreeBandEQ.h"
#include "engine/modules/VoiceCuts.h"
// #include "demusic/DeMusicFile.h"

namespace orvane {

class Engine : public DisplayData {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    Engine(Engine&&) = delete;
    Engine& operator=(Engine&&) = delete;

    // Main thread, while the host is not processing: resets the whole chain for a rate.
    // shapeMixInit is the voice-shape mix in percent the smoother starts from.
    void prepare(double sampleRate, const std::string& modelPath, float shapeMixInit, bool startCleanWorker);

    // Audio thread: one block. With one channel the same pointers may be passed twice; the left
    // result is written before the right one. Never allocates, locks or waits (except that an
    // offline render may wait for the Davev Eruzo worker). Before the first prepare it outputs
    // silence.
    void process(const double* inL, const double* inR, double* outL, double* outR, int n,
                 const Controls& controls, bool offline);

    // The chain's total delay in whole samples: the latency reported to the host, the length
    // of the mute after a timeline jump and the offset of the history time stamps.
    int latencySamples() const;

    // ---- modules, in chain order ----
    orvane::CleanEngine clean;
    orvane::DeWind deWind;
    orvane::Dereverb dereverb;
    orvane::DeClick deClick;
    orvane::BreathControl breath;
    orvane::DePlosive dePlosive;
    orvane::DeHum deHum;
    orvane::DeEss deEss;
    orvane::Declip declip;
    orvane::FormantShift formant;
    orvane::ThreeBandEQ eq;
    orvane::VoiceCuts cuts;
    orvane::Compressor compressor;
    orvane::FxEngine fx;
    orvane::PeakGuard limiter;

    std::vector<double> timestampLine;  // source time of each sample, delayed like Davev Eruzo
    std::uint64_t timestampWrite = 0;
    double cleanDelay = 0.0;  // Davev Eruzo delay in samples (fractional)
    double sampleRate = 48000.0;
    float shapeMixSmoothed = 1.0f;
    float bypassFade = 0.0f;
    float smoothing10ms = 0.0f;
    int muteCountdown = 0;  // samples of forced silence still to output

    BoostPreview preview;
    // [seam de-music]   orvane::DeMusicFile deMusic;

    double blockTime = 0.0;  // source-clock seconds of the block's first sample (shell)
    bool timeValid = true;   // the block has a meaningful source time (shell)
    float deMusicAmount = 0.0f;

private:
    // The stem the de-music step reads this block: interleaved stereo music, scaled by gain,
    // stem time = source time - offset. music is null when no stem is current and locked.
    struct StemView {
        const float* music = nullptr;
        std::uint64_t frames = 0;
        double sampleRate = 0.0;
        double offset = 0.0;
        double gain = 1.0;
    };
    StemView currentStem() const;
    static void stemAt(const StemView& stem, double t, float& sL, float& sR);

    bool prepared = false;
};

}  // namespace orvane
