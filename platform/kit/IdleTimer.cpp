/*
 * Forwards run-loop ticks to the plug-in's OnIdle; a handler that outlives the plug-in keeps
 * ticking to no effect once detached.
 */
#include "platform/kit/IdleTimer.h"

#include "platform/kit/IPlugVST3.h"

namespace kit {

vst3::tresult IdleTimer::queryInterface(const vst3::TUID iid, void** obj) {
    if (vst3::linux_::ITimerHandler::iid.matches(iid) || vst3::FUnknown::iid.matches(iid)) {
        addRef();
        *obj = static_cast<vst3::linux_::ITimerHandler*>(this);
        return vst3::kResultOk;
    }
    *obj = nullptr;
    return vst3::kNoInterface;
}

vst3::uint32 IdleTimer::release() {
    // The decremented value is kept because the object may already be gone afterwards.
    const vst3::uint32 n = --mRefs;
    if (n == 0) delete this;
    return n;
}

void IdleTimer::onTimer() {
    if (mPlug) mPlug->OnIdle();
}

}  // namespace kit
