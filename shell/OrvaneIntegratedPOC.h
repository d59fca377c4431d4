#pragma once
// The object the host drives: the kit forwards the host's calls here, and it owns everything of
// one plug-in instance (the engine with every module, the control-linking state, the listen slots).

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "engine/Engine.h"
#include "platform/kit/IPlugVST3.h"
#include "shell/Controls.h"

class OrvaneIntegratedPOC final : public kit::IPlugVST3 {
public:
    static constexpr const char* kVersionString = "1.2.17";
    static constexpr const char* kModelArchiveName = "/DeepFilterNet3_onnx.tar.gz";
    static constexpr int kConstructionTailSamples = 384000;
    static constexpr double kSignalPresentThreshold = 1e-7;
    static constexpr double kMovedThresholdSamples = 0.5;

    explicit OrvaneIntegratedPOC(const kit::InstanceInfo& info);
    ~OrvaneIntegratedPOC() override;

    // ---- kit hooks ----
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
    integrated::Controls readControls() const;

    // The chain's latency at the last preparation: what the host is told.
    int computeLatency() const { return engine.latencySamples(); }

    // Listen selections, written by the editor with atomic exchanges, read by the audio thread.
    std::atomic<int> listen{0};
    std::atomic<int> fxListen{0};

    std::string musicPath;  // chosen de-music source file

private:
    double lastBlockPosition = std::numeric_limits<double>::quiet_NaN();
    bool lastCleanReady = false;
    float previousDemusic = 0.0f;
    bool inSetupProcessing = false;
    double preparedSampleRate = 0.0;

public:
    integrated::Engine engine;

private:
    std::atomic<int> pendingLatency{-1};
};
