#include "shell/OrvaneIntegratedPOC.h"

#include <chrono>
#include <cmath>

#include "platform/kit/Factory.h"
#include "platform/kit/Paths.h"
#include "shell/SampleRates.h"
#include "shell/StateChunk.h"

namespace orvane {

namespace {

kit::Config makeConfig() {
    kit::Config c;
    c.nParams = kParameterCount;
    c.nPresets = 1;
    c.channelIOStr = "1-1 2-2";
    c.pluginName = "Orvane Voice";
    c.productName = "Orvane Voice";
    c.mfrName = "Orvane";
    c.vendorVersion = ORVANE_VERSION_HEX;
    c.uniqueID = kit::FourCC("OvtT");
    c.mfrID = kit::FourCC("OrvP");
    c.latency = 0;
    c.plugType = kit::EPluginType::kEffect;
    c.plugHasUI = true;
    c.plugWidth = 1050;
    c.plugHeight = 573;
    c.plugMinWidth = 350;
    c.plugMinHeight = 191;
    c.plugMaxWidth = 3150;
    c.plugMaxHeight = 1719;
    c.plugHostResize = false;
    c.bundleID = ORVANE_BUNDLE_ID;
    c.appGroupID = ORVANE_APP_GROUP;
    return c;
}

}  // namespace

}  // namespace orvane

namespace kit {

const ClassDescription& PluginClassDescription() {
    static const ClassDescription description = {
        {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E, 'O', 'r', 'v', 'P', 'O', 'v', 't', 'T'},
        "Orvane",
        ORVANE_FACTORY_URL,
        ORVANE_FACTORY_EMAIL,
        "Orvane Voice",
        "Audio Module Class",
        "Fx|Dynamics|Restoration",
        orvane::OrvaneIntegratedPOC::kVersionString,
        "VST 3.8.1",
        2,
        0x7FFFFFFF,
    };
    return description;
}

IPlugVST3* MakePlug(const InstanceInfo& info) { return new orvane::OrvaneIntegratedPOC(info); }

}  // namespace kit

namespace orvane {

OrvaneIntegratedPOC::OrvaneIntegratedPOC(const kit::InstanceInfo& info) : kit::IPlugVST3(info, makeConfig()) {
    // The host parameter list, from the parameter table.
    for (const ParameterSpec& p : kParameters) {
        if (p.isSwitch())
            param(p.param)->InitBool(p.name, p.defaultValue > 0.5, "", 0, "", "off", "on");
        else
            param(p.param)->InitDouble(p.name, p.defaultValue, p.min, p.max, p.step);
    }
    SetTailSize(kConstructionTailSamples);
    installEditor();
    // The de-music worker scans the stem cache and then waits for requests.
    engine.deMusic().activate();
}

OrvaneIntegratedPOC::~OrvaneIntegratedPOC() { musicPath.clear(); }

Controls OrvaneIntegratedPOC::readControls() const {
    double values[kParameterCount];
    for (const ParameterSpec& p : kParameters) values[indexOf(p.param)] = param(p.param)->Value();
    return makeControls(values, listen.load(std::memory_order_relaxed),
                        fxListen.load(std::memory_order_relaxed));
}

// ---------------------------------------------------------------- preparation

void OrvaneIntegratedPOC::OnReset() {
    const double sr = GetSampleRate();
    hostTrace.record(HostTrace::kResetEnter, sr);
    if (inSetupProcessing && preparedSampleRate == sr) {
        hostTrace.record(HostTrace::kResetDone, sr);
        return;
    }

    const Controls c = readControls();
    // Outside a bundle there is no model to find, unless a tool said where it is.
    const std::string resources = resourcePath.empty() ? kit::BundleResourcePath() : resourcePath;
    const std::string modelPath = resources.empty() ? std::string() : resources + kModelArchiveName;
    const float shapeMixInit = c.shape_mix_on ? c.shape_mix : 0.0f;
    engine.prepare(sr, GetBlockSize(), modelPath, shapeMixInit);
    preparedSampleRate = sr;
    // A host that sets up processing while active (not allowed, and some do) gets no second
    // activation: the workers the preparation stopped start again here.
    if (active) engine.activate();

    // The host reads the new latency at once; the idle timer still sends the change notice.
    const int latency = computeLatency();
    if (latency != GetLatency()) {
        StoreLatency(latency);
        pendingLatency.store(latency);
    }
    SetTailSize(static_cast<int>(8.0 * sr));
    requestRelink();
    mirrorsValid.store(false);
    hostTrace.record(HostTrace::kResetDone, sr);
}

vst3::tresult OrvaneIntegratedPOC::setupProcessing(vst3::ProcessSetup& setup) {
    hostTrace.record(HostTrace::kSetupEnter, setup.processMode, setup.maxSamplesPerBlock, setup.sampleRate,
                     setup.symbolicSampleSize);
    // A rate outside the supported range is refused before anything is sized for it.
    if (!isSupportedSampleRate(setup.sampleRate)) {
        hostTrace.record(HostTrace::kSetupLeave, vst3::kResultFalse);
        return vst3::kResultFalse;
    }
    inSetupProcessing = true;
    const vst3::tresult result = kit::IPlugVST3::setupProcessing(setup);
    inSetupProcessing = false;
    hostTrace.record(HostTrace::kSetupLeave, result);
    return result;
}

vst3::tresult OrvaneIntegratedPOC::setActive(vst3::TBool state) {
    hostTrace.record(HostTrace::kActiveEnter, state);
    // Activation after a deactivation starts from silence, as after a preparation, even at an
    // unchanged rate; the engine's workers start here. Deactivation stops no worker.
    if (state && preparedSampleRate > 0.0) {
        if (!active) {
            engine.reset();
            // The timeline starts again too, as for a new instance.
            sourceClock.resetRequested.store(true, std::memory_order_release);
            lastBlockPosition = std::numeric_limits<double>::quiet_NaN();
        }
        engine.activate();
        engine.deMusic().activate();
    }
    active = state;
    const vst3::tresult result = kit::IPlugVST3::setActive(state);
    hostTrace.record(HostTrace::kActiveLeave, state, result);
    return result;
}

vst3::tresult OrvaneIntegratedPOC::setProcessing(vst3::TBool state) {
    // The next advancing block restarts the source clock at the host's position.
    if (!state) sourceClock.resetRequested.store(true, std::memory_order_release);
    hostTrace.record(HostTrace::kSetProcessing, state);
    return vst3::kResultOk;
}

vst3::tresult OrvaneIntegratedPOC::process(vst3::ProcessData& data) {
    // A relink starts from the parameters as they stood when it was requested: values a host sets
    // after a set-up or a restore, on the controller or with its first block, are changes like any
    // other, and the rules link them. A flush call without audio keeps the baseline for the block
    // that follows it.
    const int request = relinkRequests.load(std::memory_order_acquire);
    if (request != baselineFor) {
        double values[kParameterCount];
        for (int i = 0; i < kParameterCount; ++i) values[i] = relinkValues[i].load(std::memory_order_relaxed);
        relinkBaseline = makeControls(values, listen.load(std::memory_order_relaxed),
                                      fxListen.load(std::memory_order_relaxed));
        baselineFor = request;
    }
    if (!hostTrace.on()) return kit::IPlugVST3::process(data);

    const auto start = std::chrono::steady_clock::now();
    const double offline = data.processMode == vst3::kOffline ? 1.0 : 0.0;
    const double projectTime =
        data.processContext ? static_cast<double>(data.processContext->projectTimeSamples) : -1.0;
    hostTrace.record(HostTrace::kProcessEnter, data.numSamples, offline, projectTime);
    const vst3::tresult result = kit::IPlugVST3::process(data);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    hostTrace.record(HostTrace::kProcessLeave, data.numSamples, offline, elapsed.count(), result);
    return result;
}

// ---------------------------------------------------------------- audio callback

void OrvaneIntegratedPOC::ProcessBlock(kit::sample** inputs, kit::sample** outputs, int nFrames) {
    // The relink request was taken (in process) before the parameters are read: a block that
    // reads a state half restored then publishes under the old request, and the idle timer
    // ignores it.
    Controls controls = readControls();

    // Control linking, then publish the linked and user values for the idle timer.
    if (baselineFor != seenRelink) {
        seenRelink = baselineFor;
        linker.rebase(relinkBaseline);
    }
    linker.apply(controls);
    for (std::size_t k = 0; k < kSettingValues.size(); ++k) {
        linkedValueMirror[k].exchange(linker.linked.value(kSettingValues[k]));
        userValueMirror[k].exchange(linker.previous.value(kSettingValues[k]));
    }
    for (std::size_t k = 0; k < kSettingSwitches.size(); ++k) {
        linkedSwitchMirror[k].exchange(linker.linked.on(kSettingSwitches[k]));
        userSwitchMirror[k].exchange(linker.previous.on(kSettingSwitches[k]));
    }
    mirrorsFor.store(seenRelink, std::memory_order_release);
    mirrorsValid.store(true, std::memory_order_release);

    const bool stereoIn = NInChansConnected() >= 2;
    const double* inL = inputs[0];
    const double* inR = stereoIn ? inputs[1] : inputs[0];
    const kit::ITimeInfo& time = GetTimeInfo();
    const double position = time.mSamplePos;
    const double sampleRate = GetSampleRate();
    const bool offline = GetRenderingOffline();

    // The assistant hears only what the host plays or renders.
    assistant.measure(inL, inR, nFrames, sampleRate, time.mTransportIsRunning || offline);

    DeMusicFile& music = engine.deMusic();
    hostTrace.record(HostTrace::kBlockDeMusic, controls.demusic, music.status.load(std::memory_order_relaxed),
                     position, sampleRate);
    hostTrace.record(HostTrace::kBlockDeMusicMatch, music.capturePending.load(std::memory_order_relaxed),
                     music.matchError.load(std::memory_order_relaxed),
                     music.lockError.load(std::memory_order_relaxed),
                     music.offset.load(std::memory_order_relaxed));

    bool signalPresent = false;
    for (int i = 0; i < nFrames && !signalPresent; ++i)
        signalPresent = std::fabs(inL[i]) + std::fabs(inR[i]) > kSignalPresentThreshold;

    const bool moved = !std::isfinite(position) || !std::isfinite(lastBlockPosition) ||
                       std::fabs(position - lastBlockPosition) > kMovedThresholdSamples;
    lastBlockPosition = position;

    const bool playing = time.mTransportIsRunning || offline || (moved && signalPresent);

    // The source clock follows the host timeline; after a jump the chain's delay lines still hold
    // audio from before it, and the engine keeps the output silent until the first new sample
    // comes out.
    const double sourcePosition = sourceClock.process(position, nFrames, playing);
    BlockTime blockTime;
    blockTime.sourceSeconds = sourcePosition / std::max(sampleRate, 1.0);
    blockTime.valid = playing || signalPresent;
    blockTime.offline = offline;
    blockTime.jumped = sourceClock.discontinuity;

    if (controls.demusic > 0.0f || controls.listen == kListenMusic) {
        // An offline render waits for the stem and its alignment, as it waits for Davev Eruzo:
        // first for the stem, so the first capture is fitted against it, then for that fit.
        if (offline) music.waitForWorkerOffline();
        music.observe(inL, inR, nFrames, sampleRate, blockTime.sourceSeconds, playing);
        if (offline) music.waitForWorkerOffline();
    }
    hostTrace.record(HostTrace::kBlockTransport, time.mTransportIsRunning, playing, signalPresent, position);
    hostTrace.record(HostTrace::kBlockSource, sourcePosition, music.offset.load(std::memory_order_relaxed),
                     music.status.load(std::memory_order_relaxed), position);

    const bool stereoOut = NOutChansConnected() >= 2;
    double* outL = outputs[0];
    double* outR = stereoOut ? outputs[1] : outputs[0];
    engine.process(inL, inR, outL, outR, nFrames, controls, blockTime);
}

// ---------------------------------------------------------------- idle timer

void OrvaneIntegratedPOC::OnIdle() {
    const bool cleanReady = engine.status().cleanReady;
    if (cleanReady != lastCleanReady) {
        lastCleanReady = cleanReady;
        hostTrace.record(HostTrace::kCleanReady, cleanReady ? 1.0 : 0.0);
    }
    hostTrace.drain();
    const int latency = pendingLatency.exchange(-1);
    if (latency >= 0) {
        hostTrace.record(HostTrace::kLatencyBefore, latency);
        SetLatency(latency);
        hostTrace.record(HostTrace::kLatencyAfter, latency);
    }
    syncMirrors();
    applyAssistantSuggestion();
    if (gfx::IGraphics* ui = GetUI()) ui->SetAllControlsDirty();
}

void OrvaneIntegratedPOC::syncMirrors() {
    if (!mirrorsValid.load(std::memory_order_acquire)) return;
    // Mirrors of a block that ran before the last restore or favourite would undo it.
    if (mirrorsFor.load(std::memory_order_acquire) != relinkRequests.load(std::memory_order_acquire)) return;
    for (std::size_t k = 0; k < kSettingValues.size(); ++k) {
        const Param index = kSettingValues[k];
        kit::IParam* p = param(index);
        const float user = userValueMirror[k].load(std::memory_order_relaxed);
        const float linked = linkedValueMirror[k].load(std::memory_order_relaxed);
        if (static_cast<float>(p->Value()) != user || linked == user) continue;
        p->Set(clampToParameter(index, linked));
        SendParameterValueFromDelegate(indexOf(index), p->GetNormalized(), true);
    }
    for (std::size_t k = 0; k < kSettingSwitches.size(); ++k) {
        const Param index = kSettingSwitches[k];
        kit::IParam* p = param(index);
        const bool user = userSwitchMirror[k].load(std::memory_order_relaxed);
        const bool linked = linkedSwitchMirror[k].load(std::memory_order_relaxed);
        if ((p->Value() >= 0.5) != user || linked == user) continue;
        p->Set(linked ? 1.0 : 0.0);
        SendParameterValueFromDelegate(indexOf(index), p->GetNormalized(), true);
    }
}

void OrvaneIntegratedPOC::applyAssistantSuggestion() {
    const std::optional<AssistantSuggestion> s =
        assistant.takeSuggestion(engine.display().levelerInputPeak.load(std::memory_order_relaxed));
    if (!s) return;
    // Each setting is one gesture, and the editor-side rules react to each (Boost moves the
    // leveler's threshold and makeup).
    if (s->level) {
        setUIParameter(Param::LimitCeiling,
                       std::min(param(Param::LimitCeiling)->Value(), kAssistantCeilingDb));
        setUIParameter(Param::LimitOn, 1.0);
        setUIParameter(Param::Boost, s->boost);
        setUIParameter(Param::LevelerOn, 1.0);
        setUIParameter(Param::ClearVoice, s->clearVoice);
    }
    if (s->tone) {
        setUIParameter(Param::ScoopOn, 0.0);
        setUIParameter(Param::Tone, s->toneAmount);
    }
    closeAssistantOverlay();
}

void OrvaneIntegratedPOC::requestRelink() {
    // The values first, then the request that publishes them. Two requests in quick succession
    // may leave one block with a mixture; the block after it takes the second request's values.
    for (const ParameterSpec& p : kParameters)
        relinkValues[indexOf(p.param)].store(param(p.param)->Value(), std::memory_order_relaxed);
    relinkRequests.fetch_add(1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------- state

bool OrvaneIntegratedPOC::SerializeState(kit::IByteChunk& chunk) const {
    if (!SerializeParams(chunk)) return false;
    // The matcher's source, not the last chosen path: the worker may have moved to another stem.
    StateChunk::writePathField(chunk, engine.deMusic().sourcePath());
    return true;
}

int OrvaneIntegratedPOC::UnserializeState(const kit::IByteChunk& chunk, int startPos) {
    if (StateChunk::isLegacy(chunk, startPos)) {
        for (int i = 0; i < StateChunk::kLegacyValues; ++i) {
            double v = 0.0;
            chunk.Get(&v, startPos + 8 * i);
            kit::IParam* p = GetParam(i);
            p->Set(std::isfinite(v) ? v : p->GetDefault());
        }
        param(Param::Demusic)->Set(0.0);
        for (int i = 0; i < kParameterCount; ++i) OnParamChange(i, kit::kPresetRecall);
        requestRelink();
        return startPos + StateChunk::kLegacyBytes;
    }
    const int pos = UnserializeParams(chunk, startPos);
    if (pos < 0) return pos;
    requestRelink();
    const StateChunk::PathField field = StateChunk::readPathField(chunk, pos);
    if (!field.present) return pos;
    musicPath = field.path;
    engine.deMusic().restore(musicPath);  // an empty path only makes sure the worker runs
    return field.endPos;
}

}  // namespace orvane
