/*
 * Waits in poll for the nearest timer or a readable descriptor, then calls the registered handlers
 * on the thread that called runFor. The register methods take a reference to a handler and the
 * matching unregister methods give it back, while the loop's own count is fixed. Both lists may
 * change during callbacks, which shapes how runFor dispatches.
 */
#include "tools/host/EventRunLoop.h"

#include <poll.h>

#include <algorithm>

namespace host {

using namespace vst3;
using Clock = std::chrono::steady_clock;

tresult EventRunLoop::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (FUnknown::iid.matches(iid) || linux_::IRunLoop::iid.matches(iid)) {
        *obj = static_cast<linux_::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult EventRunLoop::registerEventHandler(linux_::IEventHandler* handler, linux_::FileDescriptor fd) {
    if (!handler || fd < 0) return kInvalidArgument;
    handler->addRef();
    handlers_.push_back({handler, fd});
    return kResultOk;
}

// Removes the first match, so a handler registered for two descriptors needs two calls.
tresult EventRunLoop::unregisterEventHandler(linux_::IEventHandler* handler) {
    auto it = std::find_if(handlers_.begin(), handlers_.end(),
                           [&](const Handler& h) { return h.handler == handler; });
    if (it == handlers_.end()) return kInvalidArgument;
    handlers_.erase(it);
    // Released after the erase, since this may be the last reference and the list must not keep
    // the pointer.
    handler->release();
    return kResultOk;
}

tresult EventRunLoop::registerTimer(linux_::ITimerHandler* handler, linux_::TimerInterval ms) {
    // A zero interval would be due on every pass.
    if (!handler || ms == 0) return kInvalidArgument;
    handler->addRef();
    timers_.push_back({handler, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)});
    return kResultOk;
}

tresult EventRunLoop::unregisterTimer(linux_::ITimerHandler* handler) {
    auto it =
        std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == handler; });
    if (it == timers_.end()) return kInvalidArgument;
    timers_.erase(it);
    handler->release();
    return kResultOk;
}

std::vector<uint64> EventRunLoop::intervals() const {
    std::vector<uint64> v;
    for (const Timer& t : timers_) v.push_back(static_cast<uint64>(t.interval.count()));
    return v;
}

void EventRunLoop::runFor(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        auto wake = end;
        for (const Timer& t : timers_) wake = std::min(wake, t.next);
        std::vector<pollfd> fds;
        for (const Handler& h : handlers_) fds.push_back({h.fd, POLLIN, 0});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        // The timeout is clamped because poll takes a negative one as no limit; an overdue timer
        // gives 0. The wait is cut to whole milliseconds, so a remainder of 0.4 ms also gives 0
        // and the loop comes round again.
        poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
        // Handlers and timers may unregister themselves while called: dispatch from copies.
        const auto handlers = handlers_;
        for (size_t i = 0; i < fds.size() && i < handlers.size(); ++i)
            if (fds[i].revents & POLLIN) handlers[i].handler->onFDIsSet(handlers[i].fd);
        const auto now = Clock::now();
        std::vector<linux_::ITimerHandler*> due;
        for (Timer& t : timers_) {
            if (t.next <= now) {
                due.push_back(t.handler);
                // Counted from now, so missed intervals are not made up: a 30 ms timer reached at
                // 95 ms fires once and is next due at 125 ms.
                t.next = now + t.interval;
            }
        }
        for (auto* h : due) {
            // An earlier callback in this round may have unregistered this timer.
            const bool stillThere =
                std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == h; });
            if (stillThere) h->onTimer();
        }
    }
}

}  // namespace host
