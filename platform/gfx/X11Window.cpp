/*
 * Shows the graphics context in a child window of a given parent, over an X connection of its own.
 * Create opens the connection and the window, and Frame, meant to be called repeatedly, passes
 * queued events to the context, runs its timer work, follows its size, and copies its surface to
 * the window when something changed. Events arrive in window pixels and are divided by the draw
 * scale before they are passed on. All windows in the process share one X error handler, whose
 * state is guarded by a mutex.
 */
#include "platform/gfx/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/gfx/Utf8.h"

namespace gfx {

namespace {
// Errors on our own connections (a window that vanished because the host destroyed its parent
// first) must not end the host's process, as Xlib's default handler would. The handler is
// process-wide, so errors on the host's connections still go to the host's own handler.
std::mutex gDisplaysMutex;
std::set<Display*> gOurDisplays;
XErrorHandler gPreviousHandler = nullptr;
bool gHandlerInstalled = false;

int onXError(Display* display, XErrorEvent* event) {
    XErrorHandler previous;
    {
        // The lock covers only the lookup. The previous handler is foreign code and runs after the
        // lock is released, so it cannot deadlock on this mutex.
        std::lock_guard<std::mutex> lock(gDisplaysMutex);
        if (gOurDisplays.count(display)) return 0;
        previous = gPreviousHandler;
    }
    return previous ? previous(display, event) : 0;
}

void adoptDisplay(Display* display) {
    std::lock_guard<std::mutex> lock(gDisplaysMutex);
    gOurDisplays.insert(display);
    // Installed once per process. A second installation would get onXError back as the previous
    // handler, and it would then call itself without end.
    if (!gHandlerInstalled) {
        gPreviousHandler = XSetErrorHandler(onXError);
        gHandlerInstalled = true;
    }
}

void forgetDisplay(Display* display) {
    std::lock_guard<std::mutex> lock(gDisplaysMutex);
    gOurDisplays.erase(display);
}

IMouseMod modFromState(unsigned int state, unsigned int button) {
    IMouseMod m;
    m.S = (state & ShiftMask) != 0;
    m.C = (state & ControlMask) != 0;
    m.A = (state & Mod1Mask) != 0;
    // The state of an X button event describes the moment before it, so a button being pressed is
    // missing from the mask and has to be taken from the event's own button number.
    m.L = button == Button1 || (state & Button1Mask);
    m.R = button == Button3 || (state & Button3Mask);
    return m;
}

IKeyPress keyFromEvent(XKeyEvent& e) {
    char buffer[32] = {};
    KeySym sym = 0;
    // One byte of the buffer is held back, so the zero-filled array stays terminated.
    const int n = XLookupString(&e, buffer, sizeof buffer - 1, &sym, nullptr);
    IKeyPress k;
    using K = IKeyPress::Key;
    switch (sym) {
        case XK_Return:
        case XK_KP_Enter: k.key = K::Return; return k;
        case XK_Escape: k.key = K::Escape; return k;
        case XK_BackSpace: k.key = K::BackSpace; return k;
        case XK_Delete:
        case XK_KP_Delete: k.key = K::Delete; return k;
        case XK_Left: k.key = K::Left; return k;
        case XK_Right: k.key = K::Right; return k;
        case XK_Home: k.key = K::Home; return k;
        case XK_End: k.key = K::End; return k;
        default: break;
    }
    // Keysyms in this range carry a Unicode code point in their low 24 bits: 0x010020AC gives
    // 0x20AC, the euro sign.
    if (sym >= 0x01000000 && sym <= 0x0110FFFF) {
        AppendCodePoint(k.text, static_cast<char32_t>(sym & 0xFFFFFF));
    } else {
        // Each byte is its own code point here, so 0xE9 is appended as two UTF-8 bytes. Without
        // the unsigned cast it could turn negative and end up as U+FFFD.
        for (int i = 0; i < n; ++i)
            AppendCodePoint(k.text, static_cast<unsigned char>(buffer[i]));  // Latin-1
    }
    return k;
}
}  // namespace

std::unique_ptr<X11Window> X11Window::Create(unsigned long parent, IGraphics& graphics) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    // Registered before the first request that can fail, so a bad parent window leads to the null
    // return below and not to the default handler ending the process.
    adoptDisplay(display);
    XWindowAttributes parentAttributes;
    if (!XGetWindowAttributes(display, parent, &parentAttributes)) {
        // Closing can still deliver pending errors, so the display is forgotten only afterwards;
        // the other failure path and the destructor keep the same order.
        XCloseDisplay(display);
        forgetDisplay(display);
        return nullptr;
    }
    XSetWindowAttributes attributes{};
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            LeaveWindowMask | KeyPressMask | StructureNotifyMask | FocusChangeMask;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    const ::Window window =
        XCreateWindow(display, parent, 0, 0, static_cast<unsigned>(graphics.WindowWidth()),
                      static_cast<unsigned>(graphics.WindowHeight()), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWEventMask | CWBackPixel, &attributes);
    if (!window) {
        XCloseDisplay(display);
        forgetDisplay(display);
        return nullptr;
    }
    // XEmbed: protocol version 0, mapped.
    const Atom embedInfo = XInternAtom(display, "_XEMBED_INFO", False);
    // Format 32 properties are passed to Xlib as an array of long, even where long has 64 bits, so
    // a 32-bit integer type would be wrong here.
    const long info[2] = {0, 1};
    XChangeProperty(display, window, embedInfo, embedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    XMapWindow(display, window);
    // Waits until the server has handled the requests, so the window is created and mapped before
    // the caller gets the object.
    XSync(display, False);
    return std::unique_ptr<X11Window>(new X11Window(display, window, graphics));
}

X11Window::X11Window(Display* display, unsigned long window, IGraphics& graphics)
    : mDisplay(display), mWindow(window), mGraphics(graphics) {
    // No surface exists yet, so this call gets past the early return in Resize and creates it.
    Resize(graphics.WindowWidth(), graphics.WindowHeight());
}

X11Window::~X11Window() {
    // Teardown runs from the inside out: the surface uses the window, and the window needs the
    // connection. The XSync brings in any error from a window that is already gone while the
    // display is still registered.
    if (mXSurface) cairo_surface_destroy(mXSurface);
    XDestroyWindow(mDisplay, mWindow);
    XSync(mDisplay, False);
    XCloseDisplay(mDisplay);
    forgetDisplay(mDisplay);
}

int X11Window::ConnectionFd() const { return ConnectionNumber(mDisplay); }

void X11Window::Resize(int width, int height) {
    // The surface is part of the test because the first call must create one even if the size
    // already matches.
    if (width == mWidth && height == mHeight && mXSurface) return;
    mWidth = width, mHeight = height;
    XResizeWindow(mDisplay, mWindow, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (mXSurface) cairo_surface_destroy(mXSurface);
    const int screen = DefaultScreen(mDisplay);
    mXSurface = cairo_xlib_surface_create(mDisplay, mWindow, DefaultVisual(mDisplay, screen), width, height);
    // The new surface has none of the picture yet, so a copy is due even if the context has
    // nothing new to draw.
    mNeedsPresent = true;
}

void X11Window::ProcessEvents() {
    while (XPending(mDisplay) > 0) {
        XEvent e;
        XNextEvent(mDisplay, &e);
        handle(e);
    }
}

void X11Window::handle(const XEvent& ev) {
    // A writable copy is needed: the motion case overwrites it with later events, and the key
    // lookup takes a non-const event.
    XEvent e = ev;
    const float scale = mGraphics.GetDrawScale();
    switch (e.type) {
        case Expose: mNeedsPresent = true; break;
        case ButtonPress: {
            const XButtonEvent& b = e.xbutton;
            // At a scale of 1.5, window pixel 300 becomes 200 in the editor's coordinates.
            const float x = b.x / scale, y = b.y / scale;
            const IMouseMod mod = modFromState(b.state, b.button);
            // X reports wheel notches as presses of buttons 4 (up) and 5 (down). They leave here
            // before the click logic, so they neither capture a control nor count towards a double
            // click.
            if (b.button == Button4 || b.button == Button5) {
                mGraphics.OnMouseWheel(x, y, mod, b.button == Button4 ? 1.f : -1.f);
                break;
            }
            if (b.button != Button1 && b.button != Button3) break;
            const bool dbl = b.button == Button1 && b.time - mLastPressTime < kDoubleClickMs &&
                             std::abs(b.x - mLastPressX) <= kDoubleClickPx &&
                             std::abs(b.y - mLastPressY) <= kDoubleClickPx;
            if (dbl) {
                // Forgetting the press time makes a quick third click start over as a single press
                // instead of pairing with the second.
                mLastPressTime = 0;
                mGraphics.OnMouseDblClick(x, y, mod);
            } else {
                mLastPressTime = b.time, mLastPressX = b.x, mLastPressY = b.y;
                mButtonHeld = true;
                mGraphics.OnMouseDown(x, y, mod);
            }
            // Typed text comes to this window while an entry is open.
            if (mGraphics.HasOpenTextEntry()) XSetInputFocus(mDisplay, mWindow, RevertToParent, CurrentTime);
            break;
        }
        case ButtonRelease: {
            const XButtonEvent& b = e.xbutton;
            if (b.button != Button1 && b.button != Button3) break;
            mButtonHeld = false;
            mGraphics.OnMouseUp(b.x / scale, b.y / scale, modFromState(b.state, b.button));
            break;
        }
        case MotionNotify: {
            // Only the newest position of a burst matters.
            while (XCheckTypedWindowEvent(mDisplay, mWindow, MotionNotify, &e)) {}
            // After the loop, e holds the last motion event taken from the queue, or the original
            // one if there was no other.
            const XMotionEvent& m = e.xmotion;
            // Motion has no button of its own; passing 0 leaves the held buttons to be read from
            // the state mask.
            mGraphics.OnMouseMove(m.x / scale, m.y / scale, modFromState(m.state, 0));
            break;
        }
        case LeaveNotify:
            // During a drag the pointer may leave the window while the control still receives
            // moves, so leaving ends the hover only when no button is held.
            if (!mButtonHeld) mGraphics.OnMouseOut();
            break;
        case KeyPress: mGraphics.OnKeyDown(keyFromEvent(e.xkey)); break;
        default: break;
    }
}

void X11Window::present() {
    cairo_t* cr = cairo_create(mXSurface);
    // SOURCE copies the pixels as they are, so the window's previous content cannot show through
    // translucent ones.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, mGraphics.Surface(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Hands cairo's pending drawing to Xlib; the XFlush in Frame then sends it to the server.
    cairo_surface_flush(mXSurface);
    mNeedsPresent = false;
}

void X11Window::Frame() {
    // Events and timer work come first because their handlers may change the context's size or
    // content; the size check and the drawing below then pick that up in the same frame.
    ProcessEvents();
    mGraphics.OnTimer();
    if (mGraphics.WindowWidth() != mWidth || mGraphics.WindowHeight() != mHeight)
        Resize(mGraphics.WindowWidth(), mGraphics.WindowHeight());
    // Draw stands first so that it runs even when a copy is already due. After a bare Expose it
    // returns false, and the existing surface is copied again without repainting the controls.
    if (mGraphics.Draw() || mNeedsPresent) present();
    XFlush(mDisplay);
}

}  // namespace gfx
