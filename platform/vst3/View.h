/*
 * Connects a plug-in's editor window to the host and, on Linux, to the host's event loop. The host
 * checks the platform type, sets the frame, and calls attached with a parent window; removed ends
 * what attached began. Size changes asked for by the plug-in go through IPlugFrame::resizeView,
 * and the host answers with onSize. On Linux the view registers its file descriptors and timers
 * with IRunLoop and must unregister them before the handlers are destroyed.
 */
#pragma once
// Editor view and the Linux run loop.

#include "platform/vst3/Base.h"

namespace vst3 {

struct ViewRect {
    int32 left, top, right, bottom;
    // right and bottom lie outside the rectangle: left 10 and right 110 give a width of 100.
    int32 getWidth() const { return right - left; }
    int32 getHeight() const { return bottom - top; }
};
static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);

inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // With the X11 type, parent carries the window id itself in the pointer's value; cast it,
    // don't dereference it.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
    static constexpr Uid iid{0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29};
};

class IPlugFrame : public FUnknown {
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
    static constexpr Uid iid{0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3};
};

namespace linux_ {
using FileDescriptor = int;
using TimerInterval = uint64;

class IEventHandler : public FUnknown {
public:
    // Called when fd is ready; the argument lets one handler serve several descriptors.
    virtual void onFDIsSet(FileDescriptor fd) = 0;
    static constexpr Uid iid{0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983};
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;
    static constexpr Uid iid{0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9};
};

class IRunLoop : public FUnknown {
public:
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
    static constexpr Uid iid{0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389};
};
}  // namespace linux_

}  // namespace vst3

namespace vst3 {
// Virtual key codes a host passes to IPlugView::onKeyDown/onKeyUp (keyCode), for the keys that
// carry no character.
enum VirtualKeyCodes : int16 {
    KEY_BACK = 1,
    KEY_TAB = 2,
    KEY_RETURN = 4,
    KEY_ESCAPE = 6,
    KEY_END = 9,
    KEY_HOME = 10,
    KEY_LEFT = 11,
    KEY_RIGHT = 13,
    KEY_ENTER = 19,
    KEY_DELETE = 22,
};
// Modifier bits of onKeyDown.
enum KeyModifier : int16 {
    // Bits combine by or: Shift with Control arrives as 1 | 8 = 9, so test single bits, not
    // equality.
    kShiftKey = 1 << 0,
    kAlternateKey = 1 << 1,
    kCommandKey = 1 << 2,
    kControlKey = 1 << 3
};
}  // namespace vst3
