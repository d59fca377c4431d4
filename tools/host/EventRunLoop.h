#pragma once
// A Linux host's run loop for editors: timers at their intervals and handlers for readable
// descriptors, run on the calling thread by runFor.

#include <chrono>
#include <vector>

#include "platform/vst3/View.h"

namespace host {

class EventRunLoop final : public vst3::linux_::IRunLoop {
public:
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 addRef() override { return 1000; }  // owned by the host, never freed by references
    vst3::uint32 release() override { return 1000; }
    vst3::tresult registerEventHandler(vst3::linux_::IEventHandler* handler,
                                       vst3::linux_::FileDescriptor fd) override;
    vst3::tresult unregisterEventHandler(vst3::linux_::IEventHandler* handler) override;
    vst3::tresult registerTimer(vst3::linux_::ITimerHandler* handler,
                                vst3::linux_::TimerInterval ms) override;
    vst3::tresult unregisterTimer(vst3::linux_::ITimerHandler* handler) override;

    // Dispatches timers and descriptor events for this long.
    void runFor(std::chrono::milliseconds duration);

    size_t timerCount() const { return timers_.size(); }
    size_t handlerCount() const { return handlers_.size(); }
    // Intervals of the registered timers, in milliseconds.
    std::vector<vst3::uint64> intervals() const;

private:
    struct Timer {
        vst3::linux_::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point next;
    };
    struct Handler {
        vst3::linux_::IEventHandler* handler;
        int fd;
    };
    std::vector<Timer> timers_;
    std::vector<Handler> handlers_;
};

}  // namespace host
