#pragma once
// The kit's single-component VST3 plug-in base: one object answers IComponent, IAudioProcessor,
// IEditController and IProcessContextRequirements. It owns the parameters, converts host buffers,
// applies the host bypass (input delayed by the reported latency), serialises state and drives
// the idle timer on the host's run loop. Plug-ins derive from it and override the kit hooks.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/IGraphics.h"
#include "platform/kit/BypassDelay.h"
#include "platform/kit/Config.h"
#include "platform/kit/HostBypass.h"
#include "platform/kit/IByteChunk.h"
#include "platform/kit/IParam.h"
#include "platform/vst3/Controller.h"
#include "platform/vst3/Processing.h"
#include "platform/vst3/View.h"

namespace kit {

// The kit processes in double precision whatever the host's sample size.
using sample = double;

class IdleTimer;

class IPlugVST3 : public vst3::IComponent,
                  public vst3::IAudioProcessor,
                  public vst3::IEditController,
                  public vst3::IProcessContextRequirements {
public:
    static constexpr vst3::ParamID kBypassParamId = kHostBypassParamId;
    static constexpr int kMaxChannels = 2;

    IPlugVST3(const InstanceInfo& info, const Config& config);
    virtual ~IPlugVST3();
    IPlugVST3(const IPlugVST3&) = delete;
    IPlugVST3& operator=(const IPlugVST3&) = delete;

    // ---- Kit hooks for the plug-in ----
    virtual void OnReset() {}
    // Audio thread. inputs/outputs hold two channel pointers each (channel 1 repeats channel 0
    // when only one is connected); never aliased; nFrames never above the prepared block size.
    virtual void ProcessBlock(sample** inputs, sample** outputs, int nFrames) = 0;
    virtual void OnParamChange(int paramIdx, EParamSource source) {}
    virtual void OnParamChangeUI(int paramIdx, EParamSource source) {}
    virtual void OnIdle() {}
    virtual bool SerializeState(IByteChunk& chunk) const { return SerializeParams(chunk); }
    virtual int UnserializeState(const IByteChunk& chunk, int startPos) {
        return UnserializeParams(chunk, startPos);
    }

    // ---- Kit services ----
    int NParams() const { return static_cast<int>(mParams.size()); }
    IParam* GetParam(int index) { return mParams[static_cast<size_t>(index)].get(); }
    const IParam* GetParam(int index) const { return mParams[static_cast<size_t>(index)].get(); }
    double GetSampleRate() const { return mSampleRate; }
    int GetBlockSize() const { return mBlockSize; }
    // The current block is rendered offline (the block's own mode, else the set-up's).
    bool GetRenderingOffline() const { return mProcessMode == vst3::kOffline; }
    const ITimeInfo& GetTimeInfo() const { return mTimeInfo; }
    int NInChansConnected() const { return mChannels; }
    int NOutChansConnected() const { return mChannels; }
    bool GetHostBypass() const { return mHostBypass.load(std::memory_order_relaxed); }
    const Config& GetConfig() const { return mConfig; }

    int GetLatency() const { return mLatency.load(std::memory_order_relaxed); }
    // Stores the latency the host will read, without telling it (main thread, not processing).
    void StoreLatency(int samples);
    // Stores the latency and asks the host to restart for it (main thread only). The bypass
    // delay keeps the size StoreLatency gave it at set-up.
    void SetLatency(int samples);
    int GetTailSize() const { return mTailSize; }
    void SetTailSize(int samples) { mTailSize = samples; }

    bool SerializeParams(IByteChunk& chunk) const;
    // Reads every parameter as a double from startPos; -1 when the chunk is too short (nothing is
    // stored then). A value that is not finite is replaced by the parameter's default.
    int UnserializeParams(const IByteChunk& chunk, int startPos);

    // Host gestures for changes made on the user's behalf (main thread).
    void BeginInformHostOfParamChangeFromUI(int paramIdx);
    void SendParameterValueFromUI(int paramIdx, double normalizedValue);
    void EndInformHostOfParamChangeFromUI(int paramIdx);
    // Updates the editor's view of one parameter without telling the host.
    void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);

    // The run loop the idle timer uses, when the host offers one.
    bool HasIdleTimer() const;

    // ---- Editor ----
    // The editor delegate: makes the graphics context, then lays out its controls; called each
    // time the host opens the editor.
    using MakeGraphicsFunc = std::function<std::unique_ptr<gfx::IGraphics>()>;
    using LayoutFunc = std::function<void(gfx::IGraphics&)>;
    void SetEditorFunctions(MakeGraphicsFunc make, LayoutFunc layout) {
        mMakeGraphicsFunc = std::move(make);
        mLayoutFunc = std::move(layout);
    }
    // The open editor's graphics context, or null.
    gfx::IGraphics* GetUI() const { return mUI; }
    // Makes and lays out a graphics context at the remembered draw scale (the view calls it).
    std::unique_ptr<gfx::IGraphics> OpenEditorGraphics();
    void EditorClosed() { mUI = nullptr; }
    float EditorDrawScale() const { return mEditorDrawScale; }
    void SetEditorDrawScale(float scale) { mEditorDrawScale = scale; }
    // While the editor is open its run loop also drives the idle timer, when the host gave none.
    void AttachViewRunLoop(vst3::linux_::IRunLoop* loop);
    void DetachViewRunLoop(vst3::linux_::IRunLoop* loop);

    // ---- FUnknown ----
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 addRef() override;
    vst3::uint32 release() override;

    // ---- IPluginBase ----
    vst3::tresult initialize(vst3::FUnknown* context) override;
    vst3::tresult terminate() override;

    // ---- IComponent ----
    vst3::tresult getControllerClassId(vst3::TUID classId) override;
    vst3::tresult setIoMode(vst3::int32 mode) override;
    vst3::int32 getBusCount(vst3::int32 type, vst3::int32 dir) override;
    vst3::tresult getBusInfo(vst3::int32 type, vst3::int32 dir, vst3::int32 index,
                             vst3::BusInfo& bus) override;
    vst3::tresult getRoutingInfo(vst3::RoutingInfo& inInfo, vst3::RoutingInfo& outInfo) override;
    vst3::tresult activateBus(vst3::int32 type, vst3::int32 dir, vst3::int32 index,
                              vst3::TBool state) override;
    vst3::tresult setActive(vst3::TBool state) override;
    vst3::tresult setState(vst3::IBStream* state) override;
    vst3::tresult getState(vst3::IBStream* state) override;

    // ---- IAudioProcessor ----
    vst3::tresult setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 numIns,
                                     vst3::SpeakerArrangement* outputs, vst3::int32 numOuts) override;
    vst3::tresult getBusArrangement(vst3::int32 dir, vst3::int32 index,
                                    vst3::SpeakerArrangement& arr) override;
    vst3::tresult canProcessSampleSize(vst3::int32 symbolicSampleSize) override;
    vst3::uint32 getLatencySamples() override;
    vst3::tresult setupProcessing(vst3::ProcessSetup& setup) override;
    vst3::tresult setProcessing(vst3::TBool state) override;
    vst3::tresult process(vst3::ProcessData& data) override;
    vst3::uint32 getTailSamples() override;

    // ---- IProcessContextRequirements ----
    vst3::uint32 getProcessContextRequirements() override;

    // ---- IEditController ----
    vst3::tresult setComponentState(vst3::IBStream* state) override;
    vst3::tresult setControllerState(vst3::IBStream* state) override;
    vst3::tresult getControllerState(vst3::IBStream* state) override;
    vst3::int32 getParameterCount() override;
    vst3::tresult getParameterInfo(vst3::int32 paramIndex, vst3::ParameterInfo& info) override;
    vst3::tresult getParamStringByValue(vst3::ParamID id, vst3::ParamValue valueNormalized,
                                        vst3::String128 string) override;
    vst3::tresult getParamValueByString(vst3::ParamID id, vst3::TChar* string,
                                        vst3::ParamValue& valueNormalized) override;
    vst3::ParamValue normalizedParamToPlain(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
    vst3::ParamValue plainParamToNormalized(vst3::ParamID id, vst3::ParamValue plainValue) override;
    vst3::ParamValue getParamNormalized(vst3::ParamID id) override;
    vst3::tresult setParamNormalized(vst3::ParamID id, vst3::ParamValue value) override;
    vst3::tresult setComponentHandler(vst3::IComponentHandler* handler) override;
    vst3::IPlugView* createView(vst3::FIDString name) override;

protected:
    std::vector<std::unique_ptr<IParam>> mParams;

private:
    vst3::tresult prepareProcessing(vst3::ProcessSetup& setup);
    vst3::tresult readState(vst3::IBStream* stream);
    void applyParameterChanges(vst3::IParameterChanges* changes);
    void readTimeInfo(const vst3::ProcessData& data);
    template <typename Sample>
    void processBuffers(vst3::ProcessData& data, Sample** (*pick)(vst3::AudioBusBuffers&));
    void processChunk(int nFrames);
    void startIdleTimer(vst3::FUnknown* source);
    void stopIdleTimer();
    vst3::SpeakerArrangement arrangement() const;

    Config mConfig;
    std::atomic<vst3::uint32> mRefCount{1};
    vst3::FUnknown* mHostContext = nullptr;
    vst3::IComponentHandler* mComponentHandler = nullptr;
    vst3::linux_::IRunLoop* mRunLoop = nullptr;
    IdleTimer* mIdleTimer = nullptr;                 // reference counted: a host's run loop may hold it too
    vst3::linux_::IRunLoop* mViewRunLoop = nullptr;  // the open editor's, while it drives the idle timer

    MakeGraphicsFunc mMakeGraphicsFunc;
    LayoutFunc mLayoutFunc;
    gfx::IGraphics* mUI = nullptr;
    float mEditorDrawScale = 1.f;

    double mSampleRate = 0.0;
    int mBlockSize = 0;
    vst3::int32 mProcessMode = vst3::kRealtime;
    vst3::int32 mSampleSize = vst3::kSample32;
    int mChannels = 2;
    bool mPrepared = false;
    std::atomic<int> mLatency{0};
    int mTailSize = 0;
    std::atomic<bool> mHostBypass{false};
    ITimeInfo mTimeInfo;

    // Prepared per-channel scratch of mBlockSize frames.
    std::vector<double> mInScratch[kMaxChannels];
    std::vector<double> mOutScratch[kMaxChannels];
    double* mInPtrs[kMaxChannels] = {};
    double* mOutPtrs[kMaxChannels] = {};
    BypassDelay mBypassDelay;
};

// Created by the plug-in: the kit's factory calls it to make one instance.
IPlugVST3* MakePlug(const InstanceInfo& info);

// Host context handed to the factory (IPluginFactory3::setHostContext), if any, with a
// reference the caller releases.
vst3::FUnknown* FactoryHostContext();

}  // namespace kit
