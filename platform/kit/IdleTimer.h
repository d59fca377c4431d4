#pragma once
// The 20 ms idle timer, registered on the host's run loop; calls the plug-in's OnIdle on the
// host's main thread.

#include <atomic>

#include "platform/vst3/View.h"

namespace kit {

class IPlugVST3;

class IdleTimer final : public vst3::linux_::ITimerHandler {
public:
    static constexpr vst3::uint64 kIntervalMs = 20;

    explicit IdleTimer(IPlugVST3& plug) : mPlug(&plug) {}

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 addRef() override { return ++mRefs; }
    vst3::uint32 release() override;
    void onTimer() override;
    // The plug-in is going away: later ticks do nothing.
    void detach() { mPlug = nullptr; }

private:
    IPlugVST3* mPlug;
    std::atomic<vst3::uint32> mRefs{1};
};

}  // namespace kit
