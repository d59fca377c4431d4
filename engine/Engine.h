#pragma once
// Engine: the whole signal path of one plug-in instance. It owns every module and the display
// data, and shows its owner a narrow face: prepare, reset, activate, process, latency and status.
//
// Parts its owner and the editor reach directly: the de-music matcher, deMusic() (the plug-in
// hands it sources and the input, and its worker aligns the stem this engine's de-music step
// removes), and the leveler preview, preview(), made when first asked for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demusic/DeMusicFile.h"
#include "engine/BoostPreview.h"
#include "engine/Controls.h"
#include "engine/DeMusicStage.h"
#include "engine/DisplayData.h"
#include "engine/ModuleBlock.h"
// The modules, in chain order.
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

namespace orvane {

// Where a block sits in time, from the host's transport.
struct BlockTime {
    double sourceSeconds = 0.0;  // source-clock time of the block's first sample
    bool valid = true;           // the block has a meaningful source time
    bool offline = false;        // an offline render: never muted, waits for Davev Eruzo's worker
    bool jumped = false;         // the timeline jumped: the output is muted for the chain's latency
};

// The chain's delays in samples.
struct ChainLatency {
    int clean = 0;            // Davev Eruzo: whole blocks plus its resampling delay rounded up
    double cleanExact = 0.0;  // the Davev Eruzo delay the signal really has (fractional)
    int deWind = 0, deClick = 0, dereverb = 0, declip = 0, timbre = 0, limiter = 0;
    // The latency reported to the host, the length of the mute after a timeline jump and the
    // offset of the history time stamps.
    int total() const { return clean + deWind + deClick + dereverb + declip + timbre + limiter; }
};

struct EngineStatus {
    bool prepared = false;
    double sampleRate = 0.0;
    bool cleanReady = false;   // Davev Eruzo's model is open
    bool cleanFailed = false;  // it cannot be: the module passes the delayed dry signal
    float cleanWet = 0.0f;     // how much of the model's output the last block played, 0-1
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Main thread, while the host is not processing: sizes and clears the chain for a rate and
    // blocks of up to maxBlock frames (longer blocks are processed in parts). Stops the Davev
    // Eruzo worker, which opens modelPath when activate() starts it again. shapeMixInit is the
    // voice-shape mix in percent the smoother starts from.
    void prepare(double sampleRate, int maxBlock, const std::string& modelPath, float shapeMixInit);
    // Main thread, while the host is not processing: clears every module's state as prepare()
    // does, keeping the rate.
    void reset();
    // Main thread (the host's activation): starts the workers a preparation stopped.
    void activate();

    // Audio thread: one block. With one channel the same pointers may be passed twice; the left
    // result is written before the right one. Never allocates, locks or waits (except that an
    // offline render may wait for the Davev Eruzo worker). Before the first prepare it outputs
    // silence.
    void process(const double* inL, const double* inR, double* outL, double* outR, int n,
                 const Controls& controls, const BlockTime& time);

    ChainLatency latency() const;
    EngineStatus status() const;
    const DisplayData& display() const { return display_; }
    // Main thread: the leveler preview, made when first asked for (its ring holds a minute and a
    // half of audio and it runs a worker); from then on every block records into it.
    BoostPreview& preview();
    DeMusicFile& deMusic() { return deMusic_; }
    const DeMusicFile& deMusic() const { return deMusic_; }

private:
    void processPart(const double* inL, const double* inR, double* outL, double* outR, int offset, int n,
                     const Controls& c, const BlockTime& time, BoostPreview* preview);

    // The stem the matcher has current and locked for this block, if any.
    DeMusicStage::Stem currentStem() const;

    // The modules, in chain order.
    CleanEngine clean;
    DeMusicStage deMusicStep;
    DeWind deWind;
    DeClick deClick;
    BreathControl breath;
    DePlosive dePlosive;
    DeHum deHum;
    Dereverb dereverb;
    DeEss deEss;
    Declip declip;
    FormantShift formant;
    ThreeBandEQ eq;
    VoiceCuts cuts;
    Compressor compressor;
    FxEngine fx;
    PeakGuard limiter;

    // What one block runs with, worked out once per block from the controls and the listen mode.
    struct Plan;

    std::vector<float> buffer;  // the parts' working buffers, sized in prepare()
    int partFrames = 0;
    double cleanDelay = 0.0;  // Davev Eruzo's delay in samples
    double sampleRate = 48000.0;
    float shapeMixSmoothed = 1.0f;
    float bypassFade = 0.0f;
    float smoothing10ms = 0.0f;
    int muteCountdown = 0;  // samples of forced silence still to output
    std::string modelPath;
    float shapeMixInit = 100.0f;
    bool prepared = false;

    DisplayData display_;
    std::unique_ptr<BoostPreview> preview_;
    std::atomic<BoostPreview*> recordingPreview{nullptr};  // what the audio thread records into
    DeMusicFile deMusic_;  // destroyed first: its worker stops, a running renderer is killed
};

}  // namespace orvane
