/*
 * Implements the VST3 component, audio processor and edit controller in one object, so the host's
 * calls on all of them reach the same parameters and bypass flag. setupProcessing sizes the
 * scratch buffers and the bypass line; until it succeeds, process writes silence. process applies
 * parameter changes, reads the timeline, then copies host audio into double scratch in parts of at
 * most mBlockSize, runs ProcessBlock through processChunk and copies the result back. State is the
 * plug-in's chunk followed by a bypass flag. The idle timer runs on a host run loop, found in
 * initialize or supplied through AttachViewRunLoop.
 */
#include "platform/kit/IPlugVST3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/kit/IdleTimer.h"
#include "platform/kit/PlugView.h"
#include "platform/kit/Utf16.h"

namespace kit {

using namespace vst3;

namespace {
constexpr int64_t kMaxStateBytes = 64 * 1024 * 1024;  // a state larger than this is refused
constexpr int kReadChunkBytes = 64 * 1024;

// Mono and stereo are the only layouts accepted; for others channels is left untouched.
bool parseChannelCount(SpeakerArrangement arr, int& channels) {
    if (arr == SpeakerArr::kMono) {
        channels = 1;
        return true;
    }
    if (arr == SpeakerArr::kStereo) {
        channels = 2;
        return true;
    }
    return false;
}
}  // namespace

IPlugVST3::IPlugVST3(const InstanceInfo&, const Config& config) : mConfig(config) {
    mParams.reserve(static_cast<size_t>(config.nParams));
    // The parameters start without type or name; InitBool or InitDouble gives them their
    // description later.
    for (int i = 0; i < config.nParams; ++i) mParams.push_back(std::make_unique<IParam>());
    mLatency.store(config.latency);
    mIdleTimer = new IdleTimer(*this);
}

IPlugVST3::~IPlugVST3() {
    // Unregistering comes first, while the timer still points to a live object.
    stopIdleTimer();
    // A run loop may still hold the timer: it outlives us, detached, until its last release.
    mIdleTimer->detach();
    mIdleTimer->release();
    if (mComponentHandler) mComponentHandler->release();
    if (mHostContext) mHostContext->release();
}

// ---------------------------------------------------------------- kit services

void IPlugVST3::StoreLatency(int samples) {
    samples = std::max(0, samples);
    mLatency.store(samples);
    // setDelay clears the line, so it runs only when the length really changes; a repeated report
    // of the same latency keeps the history. As it reallocates, this must not run during
    // processing.
    if (samples != mBypassDelay.delay()) mBypassDelay.setDelay(kMaxChannels, samples);
}

void IPlugVST3::SetLatency(int samples) {
    // May run while processing: stores and reports only; the bypass line is sized at set-up.
    mLatency.store(std::max(0, samples));
    // Tells the host to ask getLatencySamples again. Until the next set-up the bypass line keeps
    // its old length.
    if (mComponentHandler) mComponentHandler->restartComponent(kLatencyChanged);
}

// Writes 8 bytes per parameter in index order, with no count or ids, so changing the order of
// parameters changes what saved states mean.
bool IPlugVST3::SerializeParams(IByteChunk& chunk) const {
    for (const auto& p : mParams) {
        const double v = p->Value();
        chunk.Put(&v);
    }
    return true;
}

int IPlugVST3::UnserializeParams(const IByteChunk& chunk, int startPos) {
    // Checked for all parameters at once, so a chunk that is too short changes none of them. With
    // 3 parameters 24 bytes are needed; a 28-byte chunk read from 0 returns 24 and leaves 4 bytes
    // for the caller.
    const int64_t need = static_cast<int64_t>(mParams.size()) * 8;
    if (startPos < 0 || startPos + need > chunk.Size()) return -1;
    int pos = startPos;
    for (auto& p : mParams) {
        double v = 0.0;
        pos = chunk.Get(&v, pos);
        // Set ignores a value that is not finite and would keep the one from before the load, so
        // the default is chosen here instead.
        p->Set(std::isfinite(v) ? v : p->GetDefault());
        // The index is the element's distance from the start of the vector, which works only
        // because p is a reference into it.
        OnParamChange(static_cast<int>(&p - mParams.data()), kPresetRecall);
    }
    return pos;
}

// Opens an edit gesture; the host expects the value changes between this and the matching End
// call, so that it can record them as one edit.
void IPlugVST3::BeginInformHostOfParamChangeFromUI(int paramIdx) {
    if (mComponentHandler) mComponentHandler->beginEdit(static_cast<ParamID>(paramIdx));
}

void IPlugVST3::SendParameterValueFromUI(int paramIdx, double normalizedValue) {
    if (paramIdx < 0 || paramIdx >= NParams() || !std::isfinite(normalizedValue)) return;
    IParam* p = GetParam(paramIdx);
    p->SetNormalized(normalizedValue);
    // The host gets the value as stored, not as passed in: a switch sent 0.3 is stored as 0 and
    // reported as 0. The store comes first, so the callbacks below also see the new value.
    if (mComponentHandler) mComponentHandler->performEdit(static_cast<ParamID>(paramIdx), p->GetNormalized());
    OnParamChange(paramIdx, kUI);
    OnParamChangeUI(paramIdx, kUI);
}

void IPlugVST3::EndInformHostOfParamChangeFromUI(int paramIdx) {
    if (mComponentHandler) mComponentHandler->endEdit(static_cast<ParamID>(paramIdx));
}

void IPlugVST3::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
    // The editor reads parameter values each frame; nothing else needs telling here.
    (void)paramIdx;
    (void)value;
    (void)normalized;
}

// True only for a loop found through startIdleTimer; one attached by a view does not count.
bool IPlugVST3::HasIdleTimer() const { return mRunLoop != nullptr; }

void IPlugVST3::startIdleTimer(FUnknown* source) {
    // The first source that yields a run loop wins, so later calls cannot register the timer
    // twice.
    if (mRunLoop || !source) return;
    void* obj = nullptr;
    if (source->queryInterface(linux_::IRunLoop::iid.data(), &obj) != kResultOk || !obj) return;
    auto* loop = static_cast<linux_::IRunLoop*>(obj);
    if (loop->registerTimer(mIdleTimer, IdleTimer::kIntervalMs) == kResultOk) {
        // The reference that queryInterface added is kept with mRunLoop until stopIdleTimer; if
        // registration is refused it is dropped at once.
        mRunLoop = loop;
    } else {
        loop->release();
    }
}

// May be called repeatedly: terminate and the destructor both do, and the cleared pointer makes
// the second call do nothing.
void IPlugVST3::stopIdleTimer() {
    if (!mRunLoop) return;
    mRunLoop->unregisterTimer(mIdleTimer);
    mRunLoop->release();
    mRunLoop = nullptr;
}

// ---------------------------------------------------------------- FUnknown

tresult IPlugVST3::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    void* found = nullptr;
    // The casts matter: with several interface bases, each has its own address inside the object,
    // and a void pointer cannot be adjusted afterwards. FUnknown and IPluginBase are reachable
    // through more than one base, so the IComponent one is chosen, which gives the object a single
    // identity.
    if (FUnknown::iid.matches(iid) || IPluginBase::iid.matches(iid) || IComponent::iid.matches(iid))
        found = static_cast<IComponent*>(this);
    else if (IAudioProcessor::iid.matches(iid))
        found = static_cast<IAudioProcessor*>(this);
    else if (IEditController::iid.matches(iid))
        found = static_cast<IEditController*>(this);
    else if (IProcessContextRequirements::iid.matches(iid))
        found = static_cast<IProcessContextRequirements*>(this);
    if (!found) {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    *obj = found;
    return kResultOk;
}

uint32 IPlugVST3::addRef() { return ++mRefCount; }

uint32 IPlugVST3::release() {
    // The count is kept in a local because the member is gone once the object deletes itself.
    const uint32 n = --mRefCount;
    if (n == 0) delete this;
    return n;
}

// ---------------------------------------------------------------- IPluginBase

tresult IPlugVST3::initialize(FUnknown* context) {
    if (mHostContext) return kResultOk;  // one object, reached through two interfaces
    if (context) {
        context->addRef();
        mHostContext = context;
    }
    // The factory's context is tried first and the host context second; once one has supplied a
    // run loop, the other call returns at once. FactoryHostContext adds a reference, which is
    // released here after use.
    if (FUnknown* factoryContext = FactoryHostContext()) {
        startIdleTimer(factoryContext);
        factoryContext->release();
    }
    startIdleTimer(mHostContext);
    return kResultOk;
}

tresult IPlugVST3::terminate() {
    // The timer stops before the host objects are let go. The pointers are cleared after release,
    // so neither a second terminate nor the destructor releases them again, and initialize can run
    // anew.
    stopIdleTimer();
    if (mComponentHandler) {
        mComponentHandler->release();
        mComponentHandler = nullptr;
    }
    if (mHostContext) {
        mHostContext->release();
        mHostContext = nullptr;
    }
    return kResultOk;
}

// ---------------------------------------------------------------- IComponent

tresult IPlugVST3::getControllerClassId(TUID) { return kNotImplemented; }

tresult IPlugVST3::setIoMode(int32) { return kResultOk; }

// One audio input and one audio output; event buses are reported as absent.
int32 IPlugVST3::getBusCount(int32 type, int32 dir) {
    return (type == kAudio && (dir == kInput || dir == kOutput)) ? 1 : 0;
}

tresult IPlugVST3::getBusInfo(int32 type, int32 dir, int32 index, BusInfo& bus) {
    if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = kAudio;
    bus.direction = dir;
    // Follows the arrangement last accepted by setBusArrangements.
    bus.channelCount = mChannels;
    CopyToUtf16(dir == kInput ? "Input" : "Output", bus.name, 128);
    bus.busType = kMain;
    bus.flags = kDefaultActive;
    return kResultOk;
}

tresult IPlugVST3::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult IPlugVST3::activateBus(int32 type, int32 dir, int32 index, TBool) {
    return (type == kAudio && index == 0 && (dir == kInput || dir == kOutput)) ? kResultOk : kInvalidArgument;
}

tresult IPlugVST3::setActive(TBool) { return kResultOk; }

tresult IPlugVST3::setState(IBStream* stream) {
    // Reading allocates and runs the plug-in's own parsing, either of which may throw; the host
    // gets a result code instead.
    try {
        return readState(stream);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kInternalError;
    }
}

tresult IPlugVST3::readState(IBStream* stream) {
    if (!stream) return kInvalidArgument;
    // Read the whole stream first: the chunk is parsed only once every byte is in hand.
    IByteChunk chunk;
    std::vector<char> buffer(kReadChunkBytes);
    int64_t total = 0;
    for (;;) {
        int32 got = 0;
        // A failed read and a read of zero bytes both count as the end of the stream.
        if (stream->read(buffer.data(), kReadChunkBytes, &got) != kResultOk || got <= 0) break;
        // A stream that claims more than was asked for must not make PutBytes read beyond the
        // buffer.
        got = std::min(got, kReadChunkBytes);
        total += got;
        // Tested before appending, so the chunk does not grow past 64 * 1024 * 1024 = 67108864
        // bytes; a state of exactly that size still passes.
        if (total > kMaxStateBytes) return kResultFalse;
        chunk.PutBytes(buffer.data(), got);
    }
    const int pos = UnserializeState(chunk, 0);
    if (pos < 0) return kResultFalse;
    // The bypass flag is the chunk's last four bytes; anything else there is not ours to read.
    int32_t bypass = 0;
    // When the flag is absent, the current bypass setting stays as it is.
    if (chunk.Size() - pos == 4 && chunk.Get(&bypass, pos) > 0) mHostBypass.store(bypass != 0);
    return kResultOk;
}

tresult IPlugVST3::getState(IBStream* stream) {
    if (!stream) return kInvalidArgument;
    IByteChunk chunk;
    try {
        if (!SerializeState(chunk)) return kResultFalse;
    } catch (...) {
        return kOutOfMemory;
    }
    const int32_t bypass = GetHostBypass() ? 1 : 0;
    // This has to be the last thing written, since readState takes the flag only from the four
    // bytes left after the plug-in's state.
    chunk.Put(&bypass);
    int32 written = 0;
    const tresult r = stream->write(const_cast<uint8_t*>(chunk.GetData()), chunk.Size(), &written);
    // A short write counts as failure, because a truncated state could not be restored in full.
    return (r == kResultOk && written == chunk.Size()) ? kResultOk : kResultFalse;
}

// ---------------------------------------------------------------- IAudioProcessor

tresult IPlugVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                      int32 numOuts) {
    int in = 0, out = 0;
    if (numIns != 1 || numOuts != 1 || !inputs || !outputs) return kResultFalse;
    // Input and output must match: mono to mono or stereo to stereo. A refusal leaves mChannels
    // alone, so getBusArrangement still reports the layout in force.
    if (!parseChannelCount(inputs[0], in) || !parseChannelCount(outputs[0], out) || in != out)
        return kResultFalse;
    mChannels = in;
    return kResultTrue;
}

SpeakerArrangement IPlugVST3::arrangement() const {
    return mChannels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
}

tresult IPlugVST3::getBusArrangement(int32 dir, int32 index, SpeakerArrangement& arr) {
    if (index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
    arr = arrangement();
    return kResultOk;
}

// Both sizes are accepted because processBuffers converts to and from double scratch buffers.
tresult IPlugVST3::canProcessSampleSize(int32 size) {
    return (size == kSample32 || size == kSample64) ? kResultTrue : kResultFalse;
}

uint32 IPlugVST3::getLatencySamples() { return static_cast<uint32>(GetLatency()); }

tresult IPlugVST3::setupProcessing(ProcessSetup& setup) {
    // Nothing thrown here may reach the host.
    try {
        return prepareProcessing(setup);
    } catch (const std::bad_alloc&) {
        // A throw may leave buffers half resized, so process must fall back to silence until a
        // later set-up succeeds.
        mPrepared = false;
        return kOutOfMemory;
    } catch (...) {
        mPrepared = false;
        return kInternalError;
    }
}

tresult IPlugVST3::prepareProcessing(ProcessSetup& setup) {
    if (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64) return kResultFalse;
    // Written as a negated comparison so that NaN is refused too; infinity is caught by the second
    // test. Refusals come before any member changes, so an earlier set-up stays valid.
    if (!(setup.sampleRate > 0.0) || !std::isfinite(setup.sampleRate)) return kInvalidArgument;
    mSampleSize = setup.symbolicSampleSize;
    mProcessMode = setup.processMode;
    mSampleRate = setup.sampleRate;
    // At least 1, because processBuffers advances by this amount and a step of 0 would loop
    // forever.
    mBlockSize = std::max(1, setup.maxSamplesPerBlock);
    // Both channels are sized even for mono, since processChunk hands out two output pointers
    // regardless.
    for (int c = 0; c < kMaxChannels; ++c) {
        mInScratch[c].assign(static_cast<size_t>(mBlockSize), 0.0);
        mOutScratch[c].assign(static_cast<size_t>(mBlockSize), 0.0);
        // Taken after assign, which may move the storage and leave older pointers dangling.
        mInPtrs[c] = mInScratch[c].data();
        mOutPtrs[c] = mOutScratch[c].data();
    }
    mBypassDelay.setDelay(kMaxChannels, GetLatency());
    mPrepared = true;
    // Runs last, so the plug-in's reset sees the new sample rate, block size and mode.
    OnReset();
    return kResultOk;
}

tresult IPlugVST3::setProcessing(TBool) { return kResultOk; }

uint32 IPlugVST3::getTailSamples() { return static_cast<uint32>(std::max(0, mTailSize)); }

uint32 IPlugVST3::getProcessContextRequirements() { return IProcessContextRequirements::kNeedTransportState; }

void IPlugVST3::applyParameterChanges(IParameterChanges* changes) {
    if (!changes) return;
    const int32 count = changes->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (!queue) continue;
        const int32 points = queue->getPointCount();
        if (points <= 0) continue;
        int32 offset = 0;
        ParamValue value = 0.0;
        // Only the last point of a queue is used and its offset is ignored: points 0.2 at frame 0
        // and 0.8 at frame 100 make the value 0.8 for the whole block.
        if (queue->getPoint(points - 1, offset, value) != kResultOk || !std::isfinite(value)) continue;
        const ParamID id = queue->getParameterId();
        // The bypass has no entry in mParams, so it is handled before the index check; ids that
        // match neither are skipped.
        if (id == kBypassParamId) {
            mHostBypass.store(value >= 0.5);
        } else if (id < static_cast<ParamID>(NParams())) {
            GetParam(static_cast<int>(id))->SetNormalized(value);
            OnParamChange(static_cast<int>(id), kHost);
        }
    }
}

void IPlugVST3::readTimeInfo(const ProcessData& data) {
    if (data.processContext) {
        mTimeInfo.mValid = true;
        mTimeInfo.mSamplePos = static_cast<double>(data.processContext->projectTimeSamples);
        mTimeInfo.mTransportIsRunning = (data.processContext->state & ProcessContext::kPlaying) != 0;
    } else {
        mTimeInfo.mValid = false;
        // NaN survives the addition in processBuffers, so an unknown position stays unknown in
        // later parts of the block.
        mTimeInfo.mSamplePos = std::numeric_limits<double>::quiet_NaN();
        mTimeInfo.mTransportIsRunning = false;
    }
}

void IPlugVST3::processChunk(int n) {
    // The plug-in keeps running under the host bypass, its output unused: its delay lines then
    // hold the current audio when the bypass is switched off, not what played before it.
    sample* ins[2] = {mInPtrs[0], mChannels > 1 ? mInPtrs[1] : mInPtrs[0]};
    // In mono the plug-in still gets two valid pointers each way: the input twice, and a second
    // output buffer that is not copied to the host.
    sample* outs[2] = {mOutPtrs[0], mOutPtrs[1]};
    ProcessBlock(ins, outs, n);
    // Read once per part, so both channels take the same branch even if the flag changes
    // meanwhile. Under bypass the delayed input overwrites the plug-in's output; otherwise the
    // line is only fed.
    const bool bypass = GetHostBypass();
    for (int c = 0; c < mChannels; ++c) {
        if (bypass)
            mBypassDelay.process(c, mInPtrs[c], mOutPtrs[c], n);
        else
            mBypassDelay.push(c, mInPtrs[c], n);
    }
}

// Runs one host block in parts of at most mBlockSize: 1000 frames with a block size of 512 become
// 512 frames at 0 and 488 at 512. pick selects the 32- or 64-bit channel pointers to match Sample.
template <typename Sample>
void IPlugVST3::processBuffers(ProcessData& data, Sample** (*pick)(AudioBusBuffers&)) {
    const int total = data.numSamples;
    AudioBusBuffers* inBus = (data.numInputs > 0 && data.inputs) ? &data.inputs[0] : nullptr;
    AudioBusBuffers& outBus = data.outputs[0];
    Sample** outs = pick(outBus);
    const int outChannels = outs ? std::min<int>(outBus.numChannels, mChannels) : 0;
    Sample** ins = inBus ? pick(*inBus) : nullptr;
    const int inChannels = ins ? std::min<int>(inBus->numChannels, mChannels) : 0;

    const double blockPosition = mTimeInfo.mSamplePos;
    uint64 heard = 0;  // bit c: channel c carried a sample other than zero
    for (int start = 0; start < total; start += mBlockSize) {
        const int n = std::min(mBlockSize, total - start);
        mTimeInfo.mSamplePos = blockPosition + start;  // a host block split in parts keeps its timeline
        // All inputs of a part are copied to scratch before its outputs are written, so the host
        // may use the same buffers for both. A missing bus or channel reads as silence.
        for (int c = 0; c < mChannels; ++c) {
            const Sample* src = (c < inChannels) ? ins[c] : nullptr;
            sample* dst = mInPtrs[c];
            if (src)
                for (int i = 0; i < n; ++i) dst[i] = static_cast<sample>(src[start + i]);
            else
                std::fill(dst, dst + n, 0.0);
        }
        processChunk(n);
        for (int c = 0; c < outChannels; ++c) {
            Sample* dst = outs[c];
            if (!dst) continue;
            const sample* src = mOutPtrs[c];
            bool nonZero = false;
            for (int i = 0; i < n; ++i) {
                dst[start + i] = static_cast<Sample>(src[i]);
                // Tested after the conversion: a double too small for a float becomes zero and
                // counts as silent, as that is what the host receives.
                nonZero |= dst[start + i] != Sample(0);
            }
            if (nonZero) heard |= uint64(1) << c;
        }
    }
    // Hosts may skip silent channels downstream; every channel written as zeros says so.
    uint64 silent = 0;
    // Bit c stands for channel c: stereo with only the second channel silent gives 2. Channels
    // without a buffer are not flagged.
    for (int c = 0; c < outChannels; ++c)
        if (outs[c] && !(heard & (uint64(1) << c))) silent |= uint64(1) << c;
    outBus.silenceFlags = silent;
}

tresult IPlugVST3::process(ProcessData& data) {
    // The mode of this block: hosts switch to offline for an export without a new set-up.
    if (data.processMode == kRealtime || data.processMode == kPrefetch || data.processMode == kOffline)
        mProcessMode = data.processMode;
    // Comes before the early return below, because a host may call with no frames or outputs just
    // to deliver parameter changes.
    applyParameterChanges(data.inputParameterChanges);
    readTimeInfo(data);
    if (data.numSamples <= 0 || data.numOutputs < 1 || !data.outputs) return kResultOk;

    AudioBusBuffers& outBus = data.outputs[0];
    const bool is64 = data.symbolicSampleSize == kSample64;
    if (!mPrepared) {
        // Never prepared: silence, never whatever the buffers held.
        outBus.silenceFlags = 0;
        for (int c = 0; c < outBus.numChannels; ++c) {
            // The flags have 64 bits, and shifting by 64 or more is undefined, so higher channels
            // are cleared but not flagged.
            if (c < 64) outBus.silenceFlags |= uint64(1) << c;
            if (is64) {
                if (outBus.channelBuffers64 && outBus.channelBuffers64[c])
                    std::fill(outBus.channelBuffers64[c], outBus.channelBuffers64[c] + data.numSamples, 0.0);
            } else if (outBus.channelBuffers32 && outBus.channelBuffers32[c]) {
                std::fill(outBus.channelBuffers32[c], outBus.channelBuffers32[c] + data.numSamples, 0.0f);
            }
        }
        return kResultOk;
    }
    if (is64)
        processBuffers<double>(data, [](AudioBusBuffers& b) { return b.channelBuffers64; });
    else
        processBuffers<float>(data, [](AudioBusBuffers& b) { return b.channelBuffers32; });
    return kResultOk;
}

// ---------------------------------------------------------------- IEditController

tresult IPlugVST3::setComponentState(IBStream*) {
    // Processor and controller are one object: the component state is already ours.
    return kResultOk;
}

// There is no separate controller state; getState and setState carry everything.
tresult IPlugVST3::setControllerState(IBStream*) { return kResultOk; }
tresult IPlugVST3::getControllerState(IBStream*) { return kResultOk; }

// The extra one is the host bypass, listed after the plug-in's own parameters.
int32 IPlugVST3::getParameterCount() { return NParams() + 1; }

tresult IPlugVST3::getParameterInfo(int32 index, ParameterInfo& info) {
    // index equal to NParams() is valid here: it is the bypass entry.
    if (index < 0 || index > NParams()) return kInvalidArgument;
    std::memset(&info, 0, sizeof info);
    info.unitId = 0;
    if (index == NParams()) {
        info.id = kBypassParamId;
        CopyToUtf16("Bypass", info.title, 128);
        CopyToUtf16("Bypass", info.shortTitle, 128);
        info.stepCount = 1;
        info.defaultNormalizedValue = 0.0;
        // kIsBypass lets the host tie its own bypass control to this parameter.
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass | ParameterInfo::kIsList;
        return kResultOk;
    }
    const IParam* p = GetParam(index);
    info.id = static_cast<ParamID>(index);
    CopyToUtf16(p->GetName(), info.title, 128);
    CopyToUtf16(p->GetName(), info.shortTitle, 128);
    CopyToUtf16(p->GetLabel(), info.units, 128);
    // A step count of 1 means two states; 0 means continuous, which is reported even for
    // parameters with a step of their own.
    info.stepCount = p->Type() == IParam::kTypeBool ? 1 : 0;
    // The default goes out normalized: -6 in a range of -60 to 0 becomes 54 / 60 = 0.9.
    info.defaultNormalizedValue = p->ToNormalized(p->GetDefault());
    info.flags = p->CanAutomate() ? ParameterInfo::kCanAutomate : 0;
    if (p->Type() == IParam::kTypeBool) info.flags |= ParameterInfo::kIsList;
    return kResultOk;
}

tresult IPlugVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
    if (id == kBypassParamId) {
        CopyToUtf16(valueNormalized >= 0.5 ? "on" : "off", string, 128);
        return kResultOk;
    }
    if (id >= static_cast<ParamID>(NParams())) return kInvalidArgument;
    const IParam* p = GetParam(static_cast<int>(id));
    // FromNormalized also snaps values next to a step, so a value the host kept in single
    // precision shows the same text.
    CopyToUtf16(p->GetDisplay(p->FromNormalized(valueNormalized)), string, 128);
    return kResultOk;
}

tresult IPlugVST3::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    if (!string) return kInvalidArgument;
    const std::string text = Utf16ToUtf8(string, 128);
    if (id == kBypassParamId) {
        // Other texts read as off; there is no failure for the bypass.
        valueNormalized = (text == "on" || text == "1") ? 1.0 : 0.0;
        return kResultOk;
    }
    if (id >= static_cast<ParamID>(NParams())) return kInvalidArgument;
    const IParam* p = GetParam(static_cast<int>(id));
    double plain = 0.0;
    // Unreadable text leaves valueNormalized unset. A readable number outside the range is clamped
    // by ParseDisplay, not refused.
    if (!p->ParseDisplay(text, plain)) return kResultFalse;
    valueNormalized = p->ToNormalized(plain);
    return kResultOk;
}

ParamValue IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    if (id == kBypassParamId) return valueNormalized >= 0.5 ? 1.0 : 0.0;
    // Unknown ids have no range to convert with, so the value comes back unchanged.
    if (id >= static_cast<ParamID>(NParams())) return valueNormalized;
    return GetParam(static_cast<int>(id))->FromNormalized(valueNormalized);
}

ParamValue IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    if (id == kBypassParamId) return plainValue >= 0.5 ? 1.0 : 0.0;
    if (id >= static_cast<ParamID>(NParams())) return plainValue;
    return GetParam(static_cast<int>(id))->ToNormalized(plainValue);
}

ParamValue IPlugVST3::getParamNormalized(ParamID id) {
    if (id == kBypassParamId) return GetHostBypass() ? 1.0 : 0.0;
    if (id >= static_cast<ParamID>(NParams())) return 0.0;
    return GetParam(static_cast<int>(id))->GetNormalized();
}

tresult IPlugVST3::setParamNormalized(ParamID id, ParamValue value) {
    if (!std::isfinite(value)) return kInvalidArgument;
    if (id == kBypassParamId) {
        mHostBypass.store(value >= 0.5);
        return kResultOk;
    }
    if (id >= static_cast<ParamID>(NParams())) return kInvalidArgument;
    GetParam(static_cast<int>(id))->SetNormalized(value);
    // The same callback runs from applyParameterChanges in process, so the plug-in must expect it
    // on the host's main thread as well as the audio thread.
    OnParamChange(static_cast<int>(id), kHost);
    return kResultOk;
}

tresult IPlugVST3::setComponentHandler(IComponentHandler* handler) {
    if (handler == mComponentHandler) return kResultOk;
    // Referenced before the old handler is released and replaced; null simply drops the old one.
    if (handler) handler->addRef();
    if (mComponentHandler) mComponentHandler->release();
    mComponentHandler = handler;
    return kResultOk;
}

IPlugView* IPlugVST3::createView(FIDString name) {
    // Only the view type named "editor" exists, and only for a plug-in with a UI and a graphics
    // maker.
    if (!mConfig.plugHasUI || !mMakeGraphicsFunc || !name || std::strcmp(name, "editor") != 0) return nullptr;
    if (mUI) return nullptr;  // one editor at a time
    return new PlugView(*this);
}

std::unique_ptr<gfx::IGraphics> IPlugVST3::OpenEditorGraphics() {
    if (!mMakeGraphicsFunc || mUI) return nullptr;
    std::unique_ptr<gfx::IGraphics> ui = mMakeGraphicsFunc();
    if (!ui) return nullptr;
    // The limits are ratios to the design width: 800 with a minimum of 400 and a maximum of 1600
    // gives scales from 0.5 to 2. They are set before the remembered scale is applied.
    if (mConfig.plugWidth > 0 && mConfig.plugMinWidth > 0 && mConfig.plugMaxWidth > 0)
        ui->SetDrawScaleLimits(
            static_cast<float>(mConfig.plugMinWidth) / static_cast<float>(mConfig.plugWidth),
            static_cast<float>(mConfig.plugMaxWidth) / static_cast<float>(mConfig.plugWidth));
    ui->SetDrawScale(mEditorDrawScale);
    // A borrowed pointer: the returned unique_ptr owns the graphics. It is set before the layout
    // function runs, so code called from there already finds the editor.
    mUI = ui.get();
    if (mLayoutFunc) mLayoutFunc(*ui);
    return ui;
}

void IPlugVST3::AttachViewRunLoop(linux_::IRunLoop* loop) {
    // A fallback for hosts whose contexts gave no run loop: with one already in use, the timer
    // would otherwise fire from two.
    if (mRunLoop || mViewRunLoop || !loop) return;
    if (loop->registerTimer(mIdleTimer, IdleTimer::kIntervalMs) != kResultOk) return;
    // The loop is only borrowed from the caller, so it needs a reference of its own until
    // DetachViewRunLoop.
    loop->addRef();
    mViewRunLoop = loop;
}

void IPlugVST3::DetachViewRunLoop(linux_::IRunLoop* loop) {
    // Ignores a loop other than the attached one, so a caller whose attach did nothing can still
    // call this.
    if (!mViewRunLoop || loop != mViewRunLoop) return;
    mViewRunLoop->unregisterTimer(mIdleTimer);
    mViewRunLoop->release();
    mViewRunLoop = nullptr;
}

}  // namespace kit
