#pragma once
// The editor as a VST3 view on Linux: an X11 child window in the host's window, painted and fed
// with events from the run loop the host's frame offers (timer at the editor's frame rate and a
// handler for the display connection). While it is open, the plug-in's idle timer runs from the
// same run loop when the host offered none before.

#include <atomic>
#include <memory>

#include "platform/gfx/IGraphics.h"
#include "platform/gfx/X11Window.h"
#include "platform/vst3/View.h"

namespace kit {

class IPlugVST3;
class ViewTimer;
class ViewEvents;

class PlugView final : public vst3::IPlugView {
public:
    explicit PlugView(IPlugVST3& plug);
    ~PlugView();

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 addRef() override { return ++mRefs; }
    vst3::uint32 release() override;

    vst3::tresult isPlatformTypeSupported(vst3::FIDString type) override;
    vst3::tresult attached(void* parent, vst3::FIDString type) override;
    vst3::tresult removed() override;
    vst3::tresult onWheel(float distance) override;
    vst3::tresult onKeyDown(vst3::char16 key, vst3::int16 keyCode, vst3::int16 modifiers) override;
    vst3::tresult onKeyUp(vst3::char16 key, vst3::int16 keyCode, vst3::int16 modifiers) override;
    vst3::tresult getSize(vst3::ViewRect* size) override;
    vst3::tresult onSize(vst3::ViewRect* newSize) override;
    vst3::tresult onFocus(vst3::TBool state) override;
    vst3::tresult setFrame(vst3::IPlugFrame* frame) override;
    vst3::tresult canResize() override;
    vst3::tresult checkSizeConstraint(vst3::ViewRect* rect) override;

    // Timer and display handlers (main thread).
    void onFrameTimer();
    void onDisplayEvents();

    gfx::IGraphics* graphics() const { return mGraphics.get(); }
    unsigned long window() const { return mWindow ? mWindow->Window() : 0; }

private:
    void closeEditor();
    void windowResized(int width, int height);

    IPlugVST3& mPlug;
    std::atomic<vst3::uint32> mRefs{1};
    vst3::IPlugFrame* mFrame = nullptr;
    vst3::linux_::IRunLoop* mRunLoop = nullptr;
    ViewTimer* mTimer = nullptr;
    ViewEvents* mEvents = nullptr;
    std::unique_ptr<gfx::IGraphics> mGraphics;
    std::unique_ptr<gfx::X11Window> mWindow;
    bool mResizing = false;
};

}  // namespace kit
