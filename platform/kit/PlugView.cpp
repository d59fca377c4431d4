/*
 * Connects one open editor to the host. attached finds a run loop, has the plug-in build its
 * graphics, embeds an X11 window and registers two handlers, which then drive painting and input
 * through that window. closeEditor takes this apart again and runs from both removed and the
 * destructor. Sizes travel both ways, from the host in onSize and from the graphics in
 * windowResized, and mResizing keeps one direction from setting off the other.
 */
#include "platform/kit/PlugView.h"

#include <cmath>
#include <cstring>

#include "platform/gfx/Utf8.h"
#include "platform/kit/IPlugVST3.h"

namespace kit {

using namespace vst3;

// Run-loop handlers are reference counted apart from the view: a run loop may keep one a little
// longer than the view lives; detached, it does nothing.
template <typename Interface>
class ViewHandler : public Interface {
public:
    explicit ViewHandler(PlugView* view) : mView(view) {}
    tresult queryInterface(const TUID iid, void** obj) override {
        if (FUnknown::iid.matches(iid) || Interface::iid.matches(iid)) {
            addRef();
            *obj = static_cast<Interface*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++mRefs; }
    uint32 release() override {
        const uint32 n = --mRefs;
        if (n == 0) delete this;
        return n;
    }
    void detach() { mView = nullptr; }

protected:
    // Protected, so outside code can drop a handler only through release.
    virtual ~ViewHandler() = default;
    PlugView* mView;

private:
    // Starts at one: the view's own reference, which closeEditor gives back.
    std::atomic<uint32> mRefs{1};
};

class ViewTimer final : public ViewHandler<linux_::ITimerHandler> {
public:
    using ViewHandler::ViewHandler;
    void onTimer() override {
        if (mView) mView->onFrameTimer();
    }
};

class ViewEvents final : public ViewHandler<linux_::IEventHandler> {
public:
    using ViewHandler::ViewHandler;
    void onFDIsSet(linux_::FileDescriptor) override {
        if (mView) mView->onDisplayEvents();
    }
};

// The reference keeps the plug-in alive as long as the view, even if the host lets go of it first.
PlugView::PlugView(IPlugVST3& plug) : mPlug(plug) { mPlug.addRef(); }

PlugView::~PlugView() {
    // Runs before the releases below because closing still calls into mPlug.
    closeEditor();
    if (mFrame) mFrame->release();
    mPlug.release();
}

tresult PlugView::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (FUnknown::iid.matches(iid) || IPlugView::iid.matches(iid)) {
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PlugView::release() {
    const uint32 n = --mRefs;
    if (n == 0) delete this;
    return n;
}

tresult PlugView::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PlugView::attached(void* parent, FIDString type) {
    if (isPlatformTypeSupported(type) != kResultTrue || !parent) return kResultFalse;
    if (mGraphics) return kResultFalse;  // already open

    // The run loop: the frame's, else the one the host gave the factory.
    linux_::IRunLoop* loop = nullptr;
    void* obj = nullptr;
    // A successful query hands over a reference to the loop. Each failure return below gives it
    // back; on success mRunLoop keeps it until closeEditor.
    if (mFrame && mFrame->queryInterface(linux_::IRunLoop::iid.data(), &obj) == kResultOk && obj) {
        loop = static_cast<linux_::IRunLoop*>(obj);
    } else if (FUnknown* context = FactoryHostContext()) {
        obj = nullptr;
        if (context->queryInterface(linux_::IRunLoop::iid.data(), &obj) == kResultOk && obj)
            loop = static_cast<linux_::IRunLoop*>(obj);
        context->release();
    }
    if (!loop) return kResultFalse;  // nothing would ever paint

    mGraphics = mPlug.OpenEditorGraphics();
    if (!mGraphics) {
        loop->release();
        return kResultFalse;
    }
    // The window works on *mGraphics, so the graphics must exist first and outlive it.
    mWindow = gfx::X11Window::Create(reinterpret_cast<unsigned long>(parent), *mGraphics);
    if (!mWindow) {
        mGraphics.reset();
        // OpenEditorGraphics made the plug-in remember this context, so its pointer is cleared
        // along with the object.
        mPlug.EditorClosed();
        loop->release();
        return kResultFalse;
    }
    mGraphics->SetResizeListener([this](int w, int h) { windowResized(w, h); });

    mRunLoop = loop;
    mTimer = new ViewTimer(this);
    mEvents = new ViewEvents(this);
    // 60 FPS gives 1000 / 60 = 16 ms. The inner max prevents division by zero, the outer one a
    // zero interval above 1000 FPS.
    const uint64 intervalMs = static_cast<uint64>(std::max(1, 1000 / std::max(1, mGraphics->FPS())));
    mRunLoop->registerTimer(mTimer, intervalMs);
    mRunLoop->registerEventHandler(mEvents, mWindow->ConnectionFd());
    mPlug.AttachViewRunLoop(mRunLoop);
    mWindow->Frame();
    return kResultOk;
}

// Each pointer is cleared once released, so a second call finds nothing to do.
void PlugView::closeEditor() {
    if (mGraphics) mGraphics->OnDetach();  // ends a drag's open gesture, closes a text entry
    if (mRunLoop) {
        // Both handlers leave the loop while the view still holds references to it and to them.
        mRunLoop->unregisterTimer(mTimer);
        mRunLoop->unregisterEventHandler(mEvents);
        mPlug.DetachViewRunLoop(mRunLoop);
        mRunLoop->release();
        mRunLoop = nullptr;
    }
    if (mTimer) {
        // The loop may still hold the timer after this release, so its way back to the view is cut
        // first.
        mTimer->detach();
        mTimer->release();
        mTimer = nullptr;
    }
    if (mEvents) {
        mEvents->detach();
        mEvents->release();
        mEvents = nullptr;
    }
    // Goes before the graphics it was created with.
    mWindow.reset();
    if (mGraphics) {
        mGraphics.reset();
        mPlug.EditorClosed();
    }
}

tresult PlugView::removed() {
    closeEditor();
    return kResultOk;
}

void PlugView::onFrameTimer() {
    if (mWindow) mWindow->Frame();
}

void PlugView::onDisplayEvents() {
    if (mWindow) mWindow->ProcessEvents();
}

tresult PlugView::onWheel(float distance) {
    // Hosts that take the wheel themselves pass it on; the pointer's last position places it.
    if (!mGraphics || !std::isfinite(distance)) return kResultFalse;
    mGraphics->OnMouseWheelAtPointer(gfx::IMouseMod{}, distance);
    return kResultTrue;
}

tresult PlugView::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
    // Keys are claimed only while a text entry is open; otherwise kResultFalse leaves them to the
    // host, for its shortcuts for instance.
    if (!mGraphics || !mGraphics->HasOpenTextEntry()) return kResultFalse;
    gfx::IKeyPress press;
    using K = gfx::IKeyPress::Key;
    switch (keyCode) {
        case KEY_RETURN:
        case KEY_ENTER: press.key = K::Return; break;
        case KEY_ESCAPE: press.key = K::Escape; break;
        case KEY_BACK: press.key = K::BackSpace; break;
        case KEY_DELETE: press.key = K::Delete; break;
        case KEY_LEFT: press.key = K::Left; break;
        case KEY_RIGHT: press.key = K::Right; break;
        case KEY_HOME: press.key = K::Home; break;
        case KEY_END: press.key = K::End; break;
        default:
            // Some keys may arrive as a bare character without a key code: 13 or 10, 27, 8 and 127
            // map to the same editing keys as above. Other control characters add no text.
            if (key == u'\r' || key == u'\n')
                press.key = K::Return;
            else if (key == 27)
                press.key = K::Escape;
            else if (key == 8)
                press.key = K::BackSpace;
            else if (key == 127)
                press.key = K::Delete;
            else if (key >= 0x20)
                gfx::AppendCodePoint(press.text, key);
            break;
    }
    return mGraphics->OnKeyDown(press) ? kResultTrue : kResultFalse;
}

tresult PlugView::onKeyUp(char16, int16, int16) {
    // Claims the release under the same condition as the press, so the host does not see half a
    // keystroke.
    return mGraphics && mGraphics->HasOpenTextEntry() ? kResultTrue : kResultFalse;
}

tresult PlugView::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    const Config& c = mPlug.GetConfig();
    // Before opening, the remembered scale stands in, so the host can size its window first. A
    // plug-in 600 wide at 1.25 reports 750.
    const float scale = mGraphics ? mGraphics->GetDrawScale() : mPlug.EditorDrawScale();
    size->left = size->top = 0;
    size->right = static_cast<int32>(std::lround(c.plugWidth * scale));
    size->bottom = static_cast<int32>(std::lround(c.plugHeight * scale));
    return kResultOk;
}

tresult PlugView::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    // While mResizing is set, the call comes from a resize already under way, such as the host
    // answering resizeView.
    if (mResizing || !mGraphics) return kResultOk;
    // A size the host chose: take the draw scale that fits it best.
    const Config& c = mPlug.GetConfig();
    const float sx = static_cast<float>(newSize->getWidth()) / static_cast<float>(c.plugWidth);
    const float sy = static_cast<float>(newSize->getHeight()) / static_cast<float>(c.plugHeight);
    // The smaller ratio keeps the whole editor inside the rectangle: 900 x 500 for a 600 x 400
    // design gives 1.5 and 1.25, so 1.25 is used.
    const float scale = std::min(sx, sy);
    // The tolerance ignores differences left by rounding to whole pixels, and a zero or negative
    // size changes nothing.
    if (scale > 0 && std::abs(scale - mGraphics->GetDrawScale()) > 1e-3f) {
        // If SetDrawScale calls the resize listener, windowResized still stores the scale but does
        // not ask the host for another resize.
        mResizing = true;
        mGraphics->SetDrawScale(scale);
        mResizing = false;
        if (mWindow) mWindow->Resize(mGraphics->WindowWidth(), mGraphics->WindowHeight());
    }
    return kResultOk;
}

tresult PlugView::onFocus(TBool) { return kResultOk; }

tresult PlugView::setFrame(IPlugFrame* frame) {
    // Taking the new reference first keeps the frame alive when the host passes the one already
    // set.
    if (frame) frame->addRef();
    if (mFrame) mFrame->release();
    mFrame = frame;
    return kResultOk;
}

tresult PlugView::canResize() { return mPlug.GetConfig().plugHostResize ? kResultTrue : kResultFalse; }

tresult PlugView::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    const Config& c = mPlug.GetConfig();
    // Width alone decides and the proposed height is overwritten to keep the proportions: for a
    // 600 x 400 design, a permitted width of 750 gives a height of 500.
    const int w = std::clamp(rect->getWidth(), c.plugMinWidth, c.plugMaxWidth);
    const float scale = static_cast<float>(w) / static_cast<float>(c.plugWidth);
    rect->right = rect->left + w;
    rect->bottom = rect->top + static_cast<int32>(std::lround(c.plugHeight * scale));
    return kResultTrue;
}

void PlugView::windowResized(int width, int height) {
    // Stored in the plug-in, so the scale outlasts this view and the next editor opens with it.
    mPlug.SetEditorDrawScale(mGraphics->GetDrawScale());
    if (mWindow) mWindow->Resize(width, height);
    if (mFrame && !mResizing) {
        ViewRect r{0, 0, width, height};
        // Hosts may call onSize from inside resizeView; the flag makes that nested call return at
        // once.
        mResizing = true;
        mFrame->resizeView(this, &r);
        mResizing = false;
    }
}

}  // namespace kit
