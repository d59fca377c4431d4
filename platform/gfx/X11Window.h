#pragma once
// The X11 back end: a child window inside the host's window (XEmbed), fed from the graphics
// context's frame image, turning X events into the context's input calls.

#include <memory>

#include "platform/gfx/IGraphics.h"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace gfx {

class X11Window {
public:
    // Opens a display connection of its own (DISPLAY) and creates a child of `parent` sized to the
    // context's window. Null when the display cannot be opened or the parent does not exist.
    static std::unique_ptr<X11Window> Create(unsigned long parent, IGraphics& graphics);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // The connection's descriptor: readable when events wait.
    int ConnectionFd() const;
    unsigned long Window() const { return mWindow; }
    // Handles every waiting event.
    void ProcessEvents();
    // One frame: events, the context's timers, drawing when dirty, and the copy to the window.
    void Frame();
    // Follows the context's window size (after a draw-scale change).
    void Resize(int width, int height);

    // Two presses closer than this in time and space make a double click.
    static constexpr unsigned long kDoubleClickMs = 400;
    static constexpr int kDoubleClickPx = 4;

private:
    X11Window(Display* display, unsigned long window, IGraphics& graphics);
    void handle(const XEvent& e);
    void present();

    Display* mDisplay;
    unsigned long mWindow;
    IGraphics& mGraphics;
    struct _cairo_surface* mXSurface = nullptr;
    int mWidth = 0, mHeight = 0;
    bool mNeedsPresent = true;
    unsigned long mLastPressTime = 0;
    int mLastPressX = -1000, mLastPressY = -1000;
    bool mButtonHeld = false;
};

}  // namespace gfx
