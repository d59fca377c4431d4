/*
 * In-memory counterparts of the interfaces a VST3 plug-in expects from its host. Interface queries
 * share one template that hands out counted pointers, though the count never deletes an object.
 * Data moves through plain buffers: a stream with one position for both reading and writing, fixed
 * arrays of parameter points, and a growing list of recorded edit calls. Timers fire when tick is
 * called, and the host application can pass its run loop on to the plug-in.
 */
#include "tools/host/HostObjects.h"

#include <algorithm>
#include <cstring>

#include "platform/kit/Utf16.h"

namespace host {

using namespace vst3;

namespace {
// FUnknown is answered through Interface as well, so both requests give the same pointer. The
// reference added here belongs to the caller, who must release it.
template <typename Interface, typename Self>
tresult answer(Self* self, const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (Interface::iid.matches(iid) || FUnknown::iid.matches(iid)) {
        self->addRef();
        *obj = static_cast<Interface*>(self);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
}  // namespace

// ---- MemoryStream

tresult MemoryStream::queryInterface(const TUID iid, void** obj) { return answer<IBStream>(this, iid, obj); }

// Short reads are a success: with 10 bytes stored and the position at 8, a request for 4 returns
// 2, and a further one returns 0, still with kResultOk.
tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    int64_t n = std::min<int64_t>(numBytes, static_cast<int64_t>(data_.size()) - pos_);
    if (readLimit_ > 0) n = std::min<int64_t>(n, readLimit_);
    // A seek may have left the position past the end, which makes the remainder negative.
    if (n < 0) n = 0;
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    if (numBytesRead) *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    // With 4 bytes stored and the position at 6, writing 2 resizes to 8 and leaves bytes 4 and 5
    // zero.
    if (pos_ + numBytes > static_cast<int64_t>(data_.size()))
        data_.resize(static_cast<size_t>(pos_ + numBytes));
    if (numBytes > 0) std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(numBytes));
    pos_ += numBytes;
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? pos_ : static_cast<int64_t>(data_.size());
    // Positions past the end are allowed, those before the start are not; a refused seek leaves
    // the position unchanged.
    if (mode < 0 || mode > 2 || base + pos < 0) return kInvalidArgument;
    pos_ = base + pos;
    if (result) *result = pos_;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos) {
    if (!pos) return kInvalidArgument;
    *pos = pos_;
    return kResultOk;
}

// ---- ParamValueQueue / ParameterChanges

tresult ParamValueQueue::queryInterface(const TUID iid, void** obj) {
    return answer<IParamValueQueue>(this, iid, obj);
}

tresult ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= count) return kInvalidArgument;
    sampleOffset = offsets[index];
    value = values[index];
    return kResultOk;
}

// Points are appended in call order without sorting, and a full queue refuses more.
tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    if (count >= kMaxPoints) return kResultFalse;
    offsets[count] = sampleOffset;
    values[count] = value;
    index = count++;
    return kResultOk;
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj) {
    return answer<IParameterChanges>(this, iid, obj);
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index) {
    return (index >= 0 && index < count_) ? &queues_[index] : nullptr;
}

// Finds the queue already used for this id or starts a new one. Returns null when a new id comes
// after 128 others, leaving index untouched.
IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (int i = 0; i < count_; ++i)
        if (queues_[i].id == id) {
            index = i;
            return &queues_[i];
        }
    if (count_ >= kMaxQueues) return nullptr;
    queues_[count_].id = id;
    // clear() resets just the number of queues, so a reused one still holds its old point count
    // until this line.
    queues_[count_].count = 0;
    index = count_;
    return &queues_[count_++];
}

// Replaces whatever points the parameter had; when no queue is left, the value is dropped.
void ParameterChanges::set(ParamID id, ParamValue normalized) {
    int32 index = 0;
    IParamValueQueue* q = addParameterData(id, index);
    if (!q) return;
    auto* queue = static_cast<ParamValueQueue*>(q);
    queue->count = 0;
    int32 point = 0;
    queue->addPoint(0, normalized, point);
}

// ---- ManualRunLoop

tresult ManualRunLoop::queryInterface(const TUID iid, void** obj) {
    return answer<linux_::IRunLoop>(this, iid, obj);
}
// Accepted but not stored, so this loop never calls onFDIsSet.
tresult ManualRunLoop::registerEventHandler(linux_::IEventHandler*, linux_::FileDescriptor) {
    return kResultOk;
}
tresult ManualRunLoop::unregisterEventHandler(linux_::IEventHandler*) { return kResultOk; }

// Keeps the pointer without adding a reference, so the handler must stay alive until it is
// unregistered. The interval is recorded but does not drive anything.
tresult ManualRunLoop::registerTimer(linux_::ITimerHandler* handler, linux_::TimerInterval ms) {
    if (!handler) return kInvalidArgument;
    timers_.push_back(handler);
    lastInterval_ = ms;
    return kResultOk;
}

tresult ManualRunLoop::unregisterTimer(linux_::ITimerHandler* handler) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), handler), timers_.end());
    return kResultOk;
}

void ManualRunLoop::tick() {
    // Iterates over a copy, because a callback may register or unregister timers and so invalidate
    // iterators into the member.
    const auto timers = timers_;
    for (auto* t : timers) t->onTimer();
}

// ---- HostApplication

tresult HostApplication::queryInterface(const TUID iid, void** obj) {
    // The run loop answers for itself, so the reference is counted on it and not on the
    // application.
    if (obj && runLoop_ && linux_::IRunLoop::iid.matches(iid)) return runLoop_->queryInterface(iid, obj);
    return answer<IHostApplication>(this, iid, obj);
}

tresult HostApplication::getName(String128 name) {
    kit::CopyToUtf16("orvane-render", name, 128);
    return kResultOk;
}

tresult HostApplication::createInstance(TUID, TUID, void** obj) {
    if (obj) *obj = nullptr;
    return kResultFalse;
}

// ---- RecordingComponentHandler

tresult RecordingComponentHandler::queryInterface(const TUID iid, void** obj) {
    return answer<IComponentHandler>(this, iid, obj);
}
tresult RecordingComponentHandler::beginEdit(ParamID id) {
    calls.push_back({Call::Begin, id, 0.0});
    return kResultOk;
}
tresult RecordingComponentHandler::performEdit(ParamID id, ParamValue value) {
    calls.push_back({Call::Perform, id, value});
    return kResultOk;
}
tresult RecordingComponentHandler::endEdit(ParamID id) {
    calls.push_back({Call::End, id, 0.0});
    return kResultOk;
}
tresult RecordingComponentHandler::restartComponent(int32 flags) {
    // A restart concerns no single parameter, so the id is 0; an int32 fits a double exactly.
    calls.push_back({Call::Restart, 0, static_cast<double>(flags)});
    return kResultOk;
}

}  // namespace host
