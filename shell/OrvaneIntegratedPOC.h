#pragma once
// The object the host drives: the kit forwards the host's calls here, and it owns everything of
// one plug-in instance (the engine with every module, the control-linking state, the listen slots).

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "demusic/SourceRenderClock.h"
#include "engine/Controls.h"
#include "engine/Engine.h"
#include "engine/ListenModes.h"
#include "platform/kit/IPlugVST3.h"
#include "services/UpdateManifest.h"
#include "shell/AudioLinker.h"
#include "shell/ControlLinking.h"
#include "shell/HostTrace.h"
#include "shell/VoiceAssistant.h"

namespace orvane {

class OrvaneIntegratedPOC final : public kit::IPlugVST3 {
public:
    static constexpr const char* kVersionString = ORVANE_VERSION_STRING;
    static constexpr const char* kModelArchiveName = "/DeepFilterNet3_onnx.tar.gz";
    static constexpr int kConstructionTailSamples = 384000;
    static constexpr double kSignalPresentThreshold = 1e-7;
    static constexpr double kMovedThresholdSamples = 0.5;
    // The limiter ceiling the assistant's suggestion goes no higher than.
    static constexpr double kAssistantCeilingDb = -1.0;

    explicit OrvaneIntegratedPOC(const kit::InstanceInfo& info);
    ~OrvaneIntegratedPOC() override;

    // ---- kit hooks ----
    void OnParamChangeUI(int paramIdx, kit::EParamSource source) override;
    bool SerializeState(kit::IByteChunk& chunk) const override;
    int UnserializeState(const kit::IByteChunk& chunk, int startPos) override;
    void OnIdle() override;
    void OnReset() override;
    void ProcessBlock(kit::sample** inputs, kit::sample** outputs, int nFrames) override;

    // ---- VST3 calls the plug-in takes part in ----
    vst3::tresult setActive(vst3::TBool state) override;
    vst3::tresult setupProcessing(vst3::ProcessSetup& setup) override;
    vst3::tresult setProcessing(vst3::TBool state) override;
    vst3::tresult process(vst3::ProcessData& data) override;

    // The current real value of every parameter and the listen slots, as one record.
    Controls readControls() const;

    kit::IParam* param(Param p) { return GetParam(indexOf(p)); }
    const kit::IParam* param(Param p) const { return GetParam(indexOf(p)); }

    // ---- changes made on the user's behalf, each a complete host gesture (main thread) ----
    void setUIParameter(int index, double value);
    void setUIParameter(Param p, double value);
    void changeUIDrag(int index, double normalized);
    // Resets a group to its defaults: 0 all, 1 leveling, 2 voice shape, 3 clean up, 4 FX.
    void resetModule(int group);
    // Applies a favourite (every parameter but bypass, in table order); no linking rule runs.
    void applyFavorite(const FavoriteValues& values);

    // The chain's latency at the last preparation: what the host is told.
    int computeLatency() const { return engine.latency().total(); }

    // Listen selections, written by the editor with atomic exchanges, read by the audio thread.
    std::atomic<int> listen{0};
    std::atomic<int> fxListen{0};

    std::string musicPath;  // chosen de-music source file

    // ---- editor glue ----
    // Opens the chooser for the de-music source file (only while the editor is open).
    void chooseMusicFile();
    // Starts a check of the process-wide update service for this version and returns at once:
    // unforced when the editor opens and from its menu, forced from the updates panel.
    void checkForUpdates(bool force);
    // The last update check's outcome, copied from the process-wide service.
    updates::Snapshot updateInfo() const;
    // Folder of the bundle's resources (the editor's font and images, the noise-removal model);
    // empty means the bundle's own. Tools that link the plug-in class in set it before the host
    // prepares the instance, as there is no bundle to find.
    std::string resourcePath;

    // The opt-in host-call trace: any thread may record into it (the editor's wave plot does).
    HostTrace& trace() { return hostTrace; }

    // ---- voice assistant, for the editor's assistant overlay (main thread) ----
    // Starts measuring eight seconds of the audio that plays, with a strength 0-2 (Smooth,
    // Moderate, Strong); starting again restarts from zero. The idle timer applies the suggestion
    // as host gestures and closes the overlay.
    void beginAssistant(int strength) { assistant.begin(strength); }
    // Ends a measurement without a suggestion (the overlay's close button).
    void cancelAssistant() { assistant.cancel(); }
    bool assistantActive() const { return assistant.active(); }
    // Measured seconds / 8, from 0 to 1.
    float assistantProgress() const { return assistant.progress(); }

private:
    void installEditor();
    void layoutEditor(gfx::IGraphics& g);
    // Applies a finished measurement's suggestion, each setting one host gesture (idle timer).
    void applyAssistantSuggestion();
    // Closes the open editor's assistant overlay and returns its plot to the wave view.
    void closeAssistantOverlay();

    SourceRenderClock sourceClock;  // the host timeline as one continuous source position
    double lastBlockPosition = std::numeric_limits<double>::quiet_NaN();
    // Made before the engine and destroyed after it: its last record follows the engine's end.
    HostTrace hostTrace;
    bool lastCleanReady = false;
    bool inSetupProcessing = false;
    double preparedSampleRate = 0.0;
    bool active = false;  // between the host's setActive(true) and setActive(false)

public:
    Engine engine;

private:
    // Mirror sync of the idle timer: linked values that differ from the user's go back into the
    // parameters for display, without telling the host.
    void syncMirrors();
    // Asks the audio side to take the parameters as they stand now as its linked and previous
    // values; what changes after this links like any change.
    void requestRelink();

    std::atomic<int> pendingLatency{-1};

    // Control linking, audio side (owned by the audio thread).
    AudioLinker linker;
    int seenRelink = 0;
    // The settings a relink starts from, and the request they belong to (audio thread).
    Controls relinkBaseline;
    int baselineFor = 0;
    // Requests from the main thread to relink (preparation, restored state, applied favourite or
    // reset), and the parameters as they stood at the last request.
    std::atomic<int> relinkRequests{0};
    std::atomic<double> relinkValues[kParameterCount] = {};
    // Published per block for the idle timer; mirrorsFor names the request the block had seen.
    // Element k stands for kSettingValues[k] / kSettingSwitches[k].
    std::atomic<float> linkedValueMirror[kSettingValues.size()] = {};
    std::atomic<float> userValueMirror[kSettingValues.size()] = {};
    std::atomic<bool> linkedSwitchMirror[kSettingSwitches.size()] = {};
    std::atomic<bool> userSwitchMirror[kSettingSwitches.size()] = {};
    std::atomic<bool> mirrorsValid{false};
    std::atomic<int> mirrorsFor{0};

    bool uiLinking = false;  // re-entry guard of the editor-side rules (main thread)

    VoiceAssistant assistant;
};

}  // namespace orvane
