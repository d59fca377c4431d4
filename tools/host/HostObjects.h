#pragma once
// Host-side objects an offline host hands to a plug-in: memory stream, parameter changes,
// host application with a manual run loop, and a component handler that records every call.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vst3/Controller.h"
#include "platform/vst3/Processing.h"
#include "platform/vst3/View.h"

namespace host {

// Reference counting for host objects that live on the host's stack or in its members.
#define ORVANE_HOST_REFCOUNT                            \
    vst3::uint32 addRef() override { return ++refs_; }  \
    vst3::uint32 release() override { return --refs_; } \
    std::atomic<vst3::uint32> refs_{1};

class MemoryStream final : public vst3::IBStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    ORVANE_HOST_REFCOUNT
    vst3::tresult read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override;
    vst3::tresult write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) override;
    vst3::tresult seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override;
    vst3::tresult tell(vst3::int64* pos) override;

    const std::vector<uint8_t>& bytes() const { return data_; }
    void rewind() { pos_ = 0; }
    // Caps what one read call hands out, to exercise readers that must loop.
    void setReadLimit(vst3::int32 limit) { readLimit_ = limit; }

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
    vst3::int32 readLimit_ = 0;
};

class ParamValueQueue final : public vst3::IParamValueQueue {
public:
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    ORVANE_HOST_REFCOUNT
    vst3::ParamID getParameterId() override { return id; }
    vst3::int32 getPointCount() override { return count; }
    vst3::tresult getPoint(vst3::int32 index, vst3::int32& sampleOffset, vst3::ParamValue& value) override;
    vst3::tresult addPoint(vst3::int32 sampleOffset, vst3::ParamValue value, vst3::int32& index) override;

    static constexpr int kMaxPoints = 16;
    vst3::ParamID id = 0;
    int count = 0;
    vst3::int32 offsets[kMaxPoints] = {};
    vst3::ParamValue values[kMaxPoints] = {};
};

// Fixed capacity, so a host can fill it per block without allocating.
class ParameterChanges final : public vst3::IParameterChanges {
public:
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    ORVANE_HOST_REFCOUNT
    vst3::int32 getParameterCount() override { return count_; }
    vst3::IParamValueQueue* getParameterData(vst3::int32 index) override;
    vst3::IParamValueQueue* addParameterData(const vst3::ParamID& id, vst3::int32& index) override;

    void clear() { count_ = 0; }
    // One point at offset 0.
    void set(vst3::ParamID id, vst3::ParamValue normalized);

    static constexpr int kMaxQueues = 128;

private:
    ParamValueQueue queues_[kMaxQueues];
    int count_ = 0;
};

// A run loop whose timers the host fires by hand (tick), on its own thread.
class ManualRunLoop final : public vst3::linux_::IRunLoop {
public:
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    ORVANE_HOST_REFCOUNT
    vst3::tresult registerEventHandler(vst3::linux_::IEventHandler*, vst3::linux_::FileDescriptor) override;
    vst3::tresult unregisterEventHandler(vst3::linux_::IEventHandler*) override;
    vst3::tresult registerTimer(vst3::linux_::ITimerHandler* handler,
                                vst3::linux_::TimerInterval ms) override;
    vst3::tresult unregisterTimer(vst3::linux_::ITimerHandler* handler) override;

    void tick();  // fires every registered timer once
    size_t timerCount() const { return timers_.size(); }
    vst3::linux_::TimerInterval lastInterval() const { return lastInterval_; }

private:
    std::vector<vst3::linux_::ITimerHandler*> timers_;
    vst3::linux_::TimerInterval lastInterval_ = 0;
};

// Host application; also answers IRunLoop when given one.
class HostApplication final : public vst3::IHostApplication {
public:
    explicit HostApplication(ManualRunLoop* runLoop = nullptr) : runLoop_(runLoop) {}
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    ORVANE_HOST_REFCOUNT
    vst3::tresult getName(vst3::String128 name) override;
    vst3::tresult createInstance(vst3::TUID cid, vst3::TUID iid, void** obj) override;

private:
    ManualRunLoop* runLoop_;
};

class RecordingComponentHandler final : public vst3::IComponentHandler {
public:
    struct Call {
        enum Kind { Begin, Perform, End, Restart } kind;
        vst3::ParamID id;
        double value;  // the normalised value of Perform; the flags of Restart
    };
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    ORVANE_HOST_REFCOUNT
    vst3::tresult beginEdit(vst3::ParamID id) override;
    vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue value) override;
    vst3::tresult endEdit(vst3::ParamID id) override;
    vst3::tresult restartComponent(vst3::int32 flags) override;

    std::vector<Call> calls;
};

}  // namespace host
