// The editor in a real X server, opened by a test host through the bundle's VST3 interface: the
// host makes a parent window, attaches the view and runs its run loop; the window's pixels are
// compared with the offscreen image of the same state, a click goes through X to a switch and on
// to the host, the corner resizer resizes, and closing leaves nothing behind.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "editor/ParamNames.h"
#include "tests/gfx/XvfbServer.h"
#include "tests/integration/HostFixture.h"
#include "tools/host/EventRunLoop.h"
#include "tools/orvane-snapshot/SnapshotStates.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
namespace param = orvane::param;
using Call = host::RecordingComponentHandler::Call;

namespace {

// The host's frame: offers its run loop and resizes the parent window when the view asks.
class Frame final : public vst3::IPlugFrame {
public:
    Frame(host::EventRunLoop& loop, Display* display, Window parent)
        : loop_(loop), display_(display), parent_(parent) {}
    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override {
        // The run loop is a separate object with its own identity, so the query is handed on to
        // it; the frame answers only for its own interfaces.
        if (vst3::linux_::IRunLoop::iid.matches(iid)) return loop_.queryInterface(iid, obj);
        if (vst3::FUnknown::iid.matches(iid) || vst3::IPlugFrame::iid.matches(iid)) {
            *obj = this;
            return vst3::kResultOk;
        }
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    // The count is fixed because the fixture's unique_ptr owns the frame. No release by the view
    // can delete it, and queryInterface need not count the pointer it gives out.
    vst3::uint32 addRef() override { return 1000; }
    vst3::uint32 release() override { return 1000; }
    // Carries out a resize the view asked for. The parent window changes first and XSync waits
    // until the server has done it, so onSize reaches the view when the new space is already
    // there. The view's own answer is returned, and resizes lets a test see that the request came
    // through the host.
    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* r) override {
        ++resizes;
        XResizeWindow(display_, parent_, static_cast<unsigned>(r->getWidth()),
                      static_cast<unsigned>(r->getHeight()));
        XSync(display_, False);
        return view->onSize(r);
    }
    int resizes = 0;

private:
    host::EventRunLoop& loop_;
    Display* display_;
    Window parent_;
};

// A host whose context offers no run loop: only the editor's frame does.
class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok()) << "Xvfb could not start";
        std::string error;
        module = host::Module::load(testhost::bundlePath(), error);
        ASSERT_TRUE(module) << error;
        // The factory gets the host context before the plug-in is created from it.
        if (module->factory3()) module->factory3()->setHostContext(&app);
        plugin = host::Plugin::create(*module, &app, error);
        ASSERT_TRUE(plugin) << error;
        plugin->controller()->setComponentHandler(&handler);
        // A null name makes Xlib read DISPLAY, which the xvfb member has already pointed at the
        // private server.
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1050, 573, 0, 0, 0);
        XMapWindow(display, parent);
        // Xlib only queues requests, so without this round trip the parent's id could be passed on
        // before the server knows the window.
        XSync(display, False);
        frame = std::make_unique<Frame>(loop, display, parent);
    }
    // Takes things down in the reverse order of use: the view before the plug-in that made it, the
    // plug-in before the module that holds its code, and the parent window and the connection
    // last.
    void TearDown() override {
        if (view) closeView();
        plugin.reset();
        if (module && module->factory3()) module->factory3()->setHostContext(nullptr);
        module.reset();
        XDestroyWindow(display, parent);
        XCloseDisplay(display);
    }
    // Opens the view in the order a host does: size, platform check, frame, then attach. The frame
    // must be set before attached, because it is the only source of a run loop here. The final run
    // gives timers and X events the time to bring up the first picture.
    void openView() {
        view = plugin->controller()->createView("editor");
        ASSERT_NE(view, nullptr);
        vst3::ViewRect size{};
        ASSERT_EQ(view->getSize(&size), vst3::kResultOk);
        EXPECT_EQ(size.getWidth(), 1050);
        EXPECT_EQ(size.getHeight(), 573);
        ASSERT_EQ(view->isPlatformTypeSupported(vst3::kPlatformTypeX11EmbedWindowID), vst3::kResultTrue);
        ASSERT_EQ(view->setFrame(frame.get()), vst3::kResultOk);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), vst3::kPlatformTypeX11EmbedWindowID),
                  vst3::kResultOk);
        loop.runFor(300ms);
    }
    // The frame is taken away first, then the view leaves its window, and release gives back the
    // reference from createView. Setting view to null keeps TearDown from closing it a second
    // time.
    void closeView() {
        view->setFrame(nullptr);
        view->removed();
        view->release();
        view = nullptr;
    }
    // Returns the first child of the parent window, or 0 if it has none. XQueryTree allocates the
    // list, so it is freed once the id has been copied out.
    Window child() const {
        Window root, par, *children = nullptr;
        unsigned n = 0;
        XQueryTree(display, parent, &root, &par, &children, &n);
        const Window c = n > 0 ? children[0] : 0;
        if (children) XFree(children);
        return c;
    }
    int childCount() const {
        Window root, par, *children = nullptr;
        unsigned n = 0;
        XQueryTree(display, parent, &root, &par, &children, &n);
        if (children) XFree(children);
        return static_cast<int>(n);
    }
    void click(Window w, int x, int y) {
        button(w, ButtonPress, x, y);
        button(w, ButtonRelease, x, y);
    }
    void motion(Window w, int x, int y, unsigned state) {
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.display = display;
        e.xmotion.window = w;
        e.xmotion.x = x, e.xmotion.y = y;
        // The state says which buttons are held, so a drag needs Button1Mask here; without it the
        // event is a plain move.
        e.xmotion.state = state;
        e.xmotion.same_screen = True;
        XSendEvent(display, w, False, PointerMotionMask, &e);
        XFlush(display);
    }
    void button(Window w, int type, int x, int y) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = display;
        e.xbutton.window = w;
        e.xbutton.x = x, e.xbutton.y = y;
        e.xbutton.button = Button1;
        // X reports the buttons as they were just before the event: none at the press, button 1 at
        // the release.
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        // Times are in milliseconds. fakeTime starts at 1, so the first press is stamped 2000, its
        // release 3000 and the next press 4000.
        e.xbutton.time = ++fakeTime * 1000;  // far apart: never a double click
        e.xbutton.same_screen = True;
        XSendEvent(display, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        XFlush(display);
    }

    // Declared first, so it is built before and destroyed after every other member: DISPLAY is set
    // before anything opens a connection, and the server outlives its clients.
    XvfbServer xvfb;
    host::HostApplication app{nullptr};
    host::RecordingComponentHandler handler;
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Plugin> plugin;
    Display* display = nullptr;
    Window parent = 0;
    // Declared before frame, which keeps a reference to it, so the loop is destroyed after the
    // frame.
    host::EventRunLoop loop;
    std::unique_ptr<Frame> frame;
    vst3::IPlugView* view = nullptr;
    unsigned long fakeTime = 1;
};

}  // namespace

TEST_F(EditorWindow, PaintsWhatTheOffscreenImageShows) {
    openView();
    const Window w = child();
    ASSERT_NE(w, 0u);
    XImage* shot = XGetImage(display, w, 0, 0, 1050, 573, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);

    // The same state offscreen: a fresh instance whose engine has published nothing yet.
    snapshot::Editor offscreen(snapshot::defaultResourceFolder(), 1.f, snapshot::Readings::Unpublished);
    offscreen.graphics->Draw(true);
    cairo_surface_t* s = offscreen.graphics->Surface();
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    long differing = 0;
    for (int y = 0; y < 573; ++y) {
        for (int x = 0; x < 1050; ++x) {
            // The top byte is masked off on both sides, since only red, green and blue are
            // compared.
            const uint32_t a = reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
            const uint32_t b = static_cast<uint32_t>(XGetPixel(shot, x, y)) & 0xFFFFFF;
            int worst = 0;
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                                 static_cast<int>((b >> shift) & 0xFF)));
            // A pixel counts as different only if one of its channels is more than 2 steps off, so
            // small rounding differences pass.
            if (worst > 2) ++differing;
        }
    }
    XDestroyImage(shot);
    // The integer division gives 601, so up to 600 of the 601650 pixels may differ, about one in a
    // thousand.
    EXPECT_LT(differing, 1050 * 573 / 1000) << differing << " pixels differ";
}

TEST_F(EditorWindow, AClickOnASwitchReachesTheHostAsAGesture) {
    openView();
    snapshot::Editor offscreen(snapshot::defaultResourceFolder(), 1.f);
    offscreen.graphics->Draw(true);
    gfx::IRECT where;
    // The offscreen editor serves as a map: its canvas lists the hit rectangles, and at scale 1
    // their coordinates are also pixels in the real window. The rectangle stays empty if no switch
    // matches, which the assertion below catches.
    for (const auto& h : offscreen.canvas->currentHits())
        if (h.kind == orvane::IntegratedCanvas::kSwitch && h.value == param::dehum_on) where = h.rect;
    ASSERT_FALSE(where.Empty());
    // Calls from opening the editor are dropped, so the gesture below holds only what the click
    // caused.
    handler.calls.clear();
    click(child(), static_cast<int>(where.MW()), static_cast<int>(where.MH()));
    loop.runFor(200ms);
    EXPECT_EQ(plugin->controller()->getParamNormalized(param::dehum_on), 1.0);
    std::string gesture;
    for (const Call& c : handler.calls)
        if (c.id == param::dehum_on)
            gesture += c.kind == Call::Begin ? 'B' : c.kind == Call::Perform ? 'P' : 'E';
    // The host must hear begin, perform and end exactly once each and in this order.
    EXPECT_EQ(gesture, "BPE");
}

TEST_F(EditorWindow, TheCornerResizerResizesWindowAndHost) {
    openView();
    const Window w = child();
    // The press lands 5 pixels inside the bottom right corner of the 1050 by 573 window.
    button(w, ButtonPress, 1045, 568);
    loop.runFor(50ms);
    // 525 more on 1050 is a factor of 1.5. The 100 pixels down are far less than that factor asks,
    // so the test also shows that the width decides and the proportions are kept.
    motion(w, 1045 + 525, 568 + 100, Button1Mask);  // half as wide again
    loop.runFor(50ms);
    button(w, ButtonRelease, 1045 + 525, 568 + 100);
    loop.runFor(200ms);
    EXPECT_GE(frame->resizes, 1);
    XWindowAttributes a{};
    XGetWindowAttributes(display, w, &a);
    EXPECT_EQ(a.width, 1575);
    // 573 times 1.5 is 859.5, which lround takes up to 860.
    EXPECT_EQ(a.height, static_cast<int>(std::lround(573 * 1.5)));
    vst3::ViewRect size{};
    view->getSize(&size);
    EXPECT_EQ(size.getWidth(), 1575);
}

TEST_F(EditorWindow, ClosingLeavesNoTimerHandlerOrWindowAndTheIdleTimerRanMeanwhile) {
    openView();
    // The host context offers no run loop, so the view's drives the 20 ms idle timer too.
    const auto intervals = loop.intervals();
    EXPECT_NE(std::find(intervals.begin(), intervals.end(), 20u), intervals.end());
    EXPECT_NE(std::find(intervals.begin(), intervals.end(), 16u), intervals.end());
    // Counts taken while the view is open, so that the zeros after closing mean something was
    // really removed.
    EXPECT_EQ(loop.handlerCount(), 1u);
    EXPECT_EQ(childCount(), 1);
    closeView();
    XSync(display, False);
    EXPECT_EQ(loop.timerCount(), 0u);
    EXPECT_EQ(loop.handlerCount(), 0u);
    EXPECT_EQ(childCount(), 0);
    // A second editor opens in the same parent.
    openView();
    // This view is left open on purpose of the test's end: TearDown closes it, as view is not
    // null.
    EXPECT_EQ(childCount(), 1);
}

TEST_F(EditorWindow, ADoubleClickOnAReadoutTakesATypedValueFromTheHostsKeys) {
    openView();
    snapshot::Editor offscreen(snapshot::defaultResourceFolder(), 1.f);
    offscreen.graphics->Draw(true);
    gfx::IRECT where;
    for (const auto& h : offscreen.canvas->currentHits())
        if (h.kind == orvane::IntegratedCanvas::kReadout && h.value == param::deess) where = h.rect;
    ASSERT_FALSE(where.Empty());
    const Window w = child();
    const int x = static_cast<int>(where.MW()), y = static_cast<int>(where.MH());
    // Two clicks 100 ms apart make a double click.
    fakeTime += 10;
    // The click helper stamps its events 1000 ms apart, so the events are built by hand. fakeTime
    // is 11 here: the first press and release carry 11000, the second pair 11100.
    for (int i = 0; i < 2; ++i) {
        for (const int type : {ButtonPress, ButtonRelease}) {
            XEvent e{};
            e.xbutton.type = type;
            e.xbutton.display = display;
            e.xbutton.window = w;
            e.xbutton.x = x, e.xbutton.y = y;
            e.xbutton.button = Button1;
            e.xbutton.time = fakeTime * 1000 + static_cast<unsigned long>(i) * 100;
            e.xbutton.same_screen = True;
            XSendEvent(display, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        }
    }
    XFlush(display);
    loop.runFor(150ms);
    // Cleared after the double click, so only the typed entry's calls are left to check.
    handler.calls.clear();
    // The host passes the keys on (the plug-in's window may not have the keyboard focus).
    EXPECT_EQ(view->onKeyDown(u'2', 0, 0), vst3::kResultTrue);
    EXPECT_EQ(view->onKeyDown(u',', 0, 0), vst3::kResultTrue);
    EXPECT_EQ(view->onKeyDown(u'5', 0, 0), vst3::kResultTrue);
    // Return has no character, so it comes as a key code with character 0. It commits "2,5", where
    // the comma stands as the decimal sign.
    EXPECT_EQ(view->onKeyDown(0, vst3::KEY_RETURN, 0), vst3::kResultTrue);
    EXPECT_EQ(view->onKeyDown(u'7', 0, 0), vst3::kResultFalse) << "no entry open: the host keeps its keys";
    loop.runFor(50ms);
    // The controller stores the value normalized, so it is turned back into plain units before it
    // is compared with 2.5.
    const double plain = plugin->controller()->normalizedParamToPlain(
        param::deess, plugin->controller()->getParamNormalized(param::deess));
    EXPECT_NEAR(plain, 2.5, 1e-9);
    std::string gesture;
    for (const Call& c : handler.calls)
        if (c.id == param::deess)
            gesture += c.kind == Call::Begin ? 'B' : c.kind == Call::Perform ? 'P' : 'E';
    // One gesture for the whole entry: typing the single characters must not change the parameter.
    EXPECT_EQ(gesture, "BPE");
}
