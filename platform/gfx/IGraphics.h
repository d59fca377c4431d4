#pragma once
// The editor's graphics context on Cairo + FreeType. Everything is drawn into one image in memory
// (window size × draw scale); the offscreen back end writes it to PNG, the X11 back end copies it
// into its window. So both back ends share one drawing path. It also owns the controls and routes
// mouse, wheel and key events to them, and hosts the text entry, the corner resizer and the file
// chooser.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/Desktop.h"
#include "platform/gfx/IControl.h"
#include "platform/gfx/Types.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace gfx {

// A loaded PNG; copies share the image.
class IBitmap {
public:
    IBitmap() = default;
    bool IsValid() const { return mSurface != nullptr; }
    int W() const;
    int H() const;
    const std::string& GetResourceName() const { return mName; }
    cairo_surface_t* Surface() const { return mSurface.get(); }

private:
    friend class IGraphics;
    std::shared_ptr<cairo_surface_t> mSurface;
    std::string mName;
};

// An offscreen picture of part of the editor, kept between frames.
class ILayer {
public:
    ~ILayer();
    ILayer(const ILayer&) = delete;
    ILayer& operator=(const ILayer&) = delete;
    const IRECT& Bounds() const { return mRECT; }

private:
    friend class IGraphics;
    ILayer() = default;
    cairo_surface_t* mSurface = nullptr;
    cairo_t* mContext = nullptr;
    const IControl* mControl = nullptr;
    IRECT mRECT;         // the layer's area, kit coordinates
    IRECT mControlRECT;  // the control's rectangle when drawn
    float mDrawScale = 1.f;
};
using ILayerPtr = std::unique_ptr<ILayer>;

// A key press: the text it types (UTF-8, may be empty) and the editing keys.
struct IKeyPress {
    enum class Key { Other, Return, Escape, BackSpace, Delete, Left, Right, Home, End };
    Key key = Key::Other;
    std::string text;
};

class TextEntry;
class CornerResizer;
class Coverage;

class IGraphics {
public:
    IGraphics(int width, int height, int fps, float drawScale = 1.f);
    ~IGraphics();
    IGraphics(const IGraphics&) = delete;
    IGraphics& operator=(const IGraphics&) = delete;

    // ---- size and scale ----
    int Width() const { return mWidth; }    // kit coordinates
    int Height() const { return mHeight; }  // kit coordinates
    int FPS() const { return mFPS; }
    float GetDrawScale() const { return mDrawScale; }
    // Window size in pixels at the current draw scale.
    int WindowWidth() const;
    int WindowHeight() const;
    // Changes the draw scale (clamped to the allowed range); every layer becomes stale and the
    // resize listener hears the new window size.
    void SetDrawScale(float scale);
    void SetDrawScaleLimits(float minScale, float maxScale);
    float MinDrawScale() const { return mMinScale; }
    float MaxDrawScale() const { return mMaxScale; }
    void SetResizeListener(std::function<void(int windowWidth, int windowHeight)> listener) {
        mResizeListener = std::move(listener);
    }

    // ---- resources ----
    // Registers a TrueType file under a font id. False when the file cannot be read.
    bool LoadFont(const char* fontID, const std::string& path);
    bool HasFont(const char* fontID) const { return mFonts.count(fontID) != 0; }
    void SetResourcePath(const std::string& folder) { mResourcePath = folder; }
    const std::string& ResourcePath() const { return mResourcePath; }
    // A PNG from the resource folder (or an absolute path); invalid when it cannot be read.
    IBitmap LoadBitmap(const char* name);

    // ---- paths (kit coordinates; angles in degrees, 0 up, clockwise) ----
    void PathClear();
    void PathMoveTo(float x, float y);
    void PathLineTo(float x, float y);
    void PathQuadraticBezierTo(float cx, float cy, float x, float y);
    void PathCubicBezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
    void PathArc(float cx, float cy, float r, float a1, float a2);
    void PathCircle(float cx, float cy, float r);
    void PathEllipse(float cx, float cy, float rx, float ry);
    void PathRect(const IRECT& r);
    void PathRoundRect(const IRECT& r, float radius);
    void PathClose();
    // Non-zero fill; both clear the path.
    void PathFill(const IPattern& pattern);
    void PathStroke(const IPattern& pattern, float thickness, ELineJoin join = ELineJoin::Miter);

    // ---- shapes built on paths ----
    void FillRect(const IPattern& p, const IRECT& r);
    void FillRoundRect(const IPattern& p, const IRECT& r, float radius);
    void DrawRoundRect(const IPattern& p, const IRECT& r, float radius, float thickness);
    void FillCircle(const IPattern& p, float cx, float cy, float r);
    void DrawCircle(const IPattern& p, float cx, float cy, float r, float thickness);
    void DrawLine(const IPattern& p, float x1, float y1, float x2, float y2, float thickness);
    void DrawArc(const IPattern& p, float cx, float cy, float r, float a1, float a2, float thickness);

    // ---- dense plots (kit coordinates) ----
    // Thousands of small shapes a frame (a level plot's columns and outline), drawn straight into
    // the target's pixels instead of through the general path rasteriser. The shapes of one call
    // blend once, as one path would (where two shapes' edges cross in one pixel, their coverage
    // is added rather than united). The pattern is one colour or a vertical gradient; anything
    // else (or a rotated transform) is drawn as a path. Clipped to the current clip's extents.
    void FillRects(const IPattern& pattern, const IRECT* rects, int count);
    // A polyline `thickness` wide with round joins and round ends.
    void StrokePolyline(const IPattern& pattern, const float* x, const float* y, int count, float thickness);

    // Many small discs, or short strokes with round ends, each with its own colour and blended on
    // its own, as separate fills or strokes would be.
    void FillCircles(const float* x, const float* y, const float* radius, const IColor* colors, int count);
    void StrokeSegments(const float* x0, const float* y0, const float* x1, const float* y1,
                        const IColor* colors, int count, float thickness);

    // ---- text ----
    // Draws valid UTF-8 text (invalid sequences are replaced) aligned in bounds.
    void DrawText(const IText& text, const char* str, const IRECT& bounds);
    // Advance width of the text in kit coordinates.
    float MeasureText(const IText& text, const char* str);

    // ---- bitmaps ----
    // Scales the whole bitmap into the rectangle.
    void DrawFittedBitmap(const IBitmap& bitmap, const IRECT& bounds);

    // ---- layers ----
    // Drawing goes into a new layer over bounds until EndLayer.
    // clear false: the caller paints every pixel opaquely first (a reused surface is not cleared).
    void StartLayer(IControl* control, const IRECT& bounds, bool cacheable = true, bool clear = true);
    ILayerPtr EndLayer();
    // Drawing goes into an existing layer again, only inside `area` (kit coordinates, widened to
    // whole pixels), until EndLayer hands it back: a part of a cached picture repainted in place.
    void ResumeLayer(ILayerPtr layer, const IRECT& area);
    // Gives a layer that is about to be drawn again back to the context, which reuses its memory
    // for the next layer of the same pixel size (no fresh allocation per repaint).
    void ReleaseLayer(ILayerPtr& layer);
    // False when there is no layer, or the draw scale or the control's rectangle changed since
    // it was drawn.
    bool CheckLayer(const ILayerPtr& layer) const;
    // An opaque layer is copied instead of blended (faster; everything beneath is replaced).
    void DrawLayer(const ILayerPtr& layer, bool opaque = false);
    // The same, leaving out a rectangle that something opaque covers next.
    void DrawLayerAround(const ILayerPtr& layer, const IRECT& hole, bool opaque);
    // Only the part of a layer inside `area` (kit coordinates, widened to whole pixels).
    void DrawLayerPart(const ILayerPtr& layer, const IRECT& area, bool opaque);
    // A layer drawn (blended) moved by (dx, dy) kit units, rounded to whole pixels so it is copied
    // without resampling: one picture stamped at many places.
    void DrawLayerAt(const ILayerPtr& layer, float dx, float dy);
    // The same with several holes, which must not overlap one another.
    void DrawLayerAround(const ILayerPtr& layer, const IRECT* holes, int count, bool opaque);

    // ---- controls ----
    // Takes ownership.
    IControl* AttachControl(IControl* control, int tag = -1);
    IControl* GetControlWithTag(int tag) const;
    int NControls() const { return static_cast<int>(mControls.size()); }
    IControl* GetControl(int i) const { return mControls[static_cast<size_t>(i)].get(); }
    void EnableMouseOver(bool enable) { mMouseOver = enable; }
    void AttachTextEntryControl();
    // Scale mode: dragging the corner changes the draw scale. sizePx in kit coordinates.
    void AttachCornerResizer(float sizePx = 20.f);
    // Where the corner resizer draws itself over the controls each frame; empty without one.
    IRECT CornerResizerBounds() const;
    void SetAllControlsDirty() { mDirty = true; }
    bool IsDirty() const { return mDirty; }

    // ---- frames ----
    // Draws every control when something is dirty (or force); true when it drew.
    bool Draw(bool force = false);
    // Checks children (chooser); called from the frame timer.
    void OnTimer();
    // The frame image (premultiplied ARGB32, WindowWidth × WindowHeight).
    cairo_surface_t* Surface() const { return mSurface; }
    bool WritePng(const std::string& path) const;
    // Status of the drawing context: false once Cairo has failed.
    bool DrawingOk() const;

    // ---- input in kit coordinates ----
    void OnMouseDown(float x, float y, const IMouseMod& mod);
    void OnMouseUp(float x, float y, const IMouseMod& mod);
    // Movement with a button held (drag) or without (hover).
    void OnMouseMove(float x, float y, const IMouseMod& mod);
    void OnMouseDblClick(float x, float y, const IMouseMod& mod);
    void OnMouseWheel(float x, float y, const IMouseMod& mod, float d);
    // A wheel step the host passes on, at the pointer's last known position.
    void OnMouseWheelAtPointer(const IMouseMod& mod, float d) { OnMouseWheel(mLastX, mLastY, mod, d); }
    void OnMouseOut();
    // True when the key was used (by an open text entry).
    bool OnKeyDown(const IKeyPress& key);
    // The window closes: controls end what they have open.
    void OnDetach();

    // ---- text entry ----
    void CreateTextEntry(IControl& control, const IText& text, const IRECT& bounds, const char* str,
                         int valIdx);
    bool HasOpenTextEntry() const;
    // Commits the open entry (its text goes to the control); nothing when none is open.
    void CommitTextEntry();
    void CancelTextEntry();
    // The text being typed ("" when none is open).
    std::string TextEntryText() const;

    // ---- desktop ----
    // One file, answered later from OnTimer; false when a chooser is open or none can run.
    bool PromptForFile(const std::string& title, const std::vector<std::string>& extensions,
                       FileChooser::Callback callback);
    bool OpenURL(const std::string& url) { return OpenUrlWithDesktop(url); }

    // Current drawing context (frame or layer); for drawing code that needs Cairo itself.
    cairo_t* Context() const { return mContexts.back(); }

private:
    friend class IControl;
    friend class TextEntry;
    void allocateSurface();
    // Runs addShapes(coverage, scale, offsetX, offsetY) in target pixels and blends the result;
    // false when the target or the pattern needs the path rasteriser.
    template <class AddShapes>
    bool drawCoverage(const IPattern& pattern, AddShapes addShapes);
    void setPattern(const IPattern& pattern);
    cairo_font_face_t* fontFace(const std::string& id) const;
    IControl* controlAt(float x, float y) const;

    int mWidth, mHeight, mFPS;
    float mDrawScale;
    float mMinScale = 1.f / 3.f, mMaxScale = 3.f;
    std::string mResourcePath;
    cairo_surface_t* mSurface = nullptr;
    std::vector<cairo_t*> mContexts;                   // [0] the frame, then open layers
    std::vector<std::unique_ptr<ILayer>> mOpenLayers;  // layers being drawn
    std::map<std::string, cairo_font_face_t*> mFonts;
    cairo_surface_t* mSpareLayerSurface = nullptr;
    std::vector<std::unique_ptr<IControl>> mControls;
    std::unique_ptr<TextEntry> mTextEntry;
    CornerResizer* mResizer = nullptr;  // owned by mControls
    FileChooser mChooser;
    std::function<void(int, int)> mResizeListener;
    std::unique_ptr<Coverage> mCoverage;
    bool mDirty = true;
    bool mMouseOver = false;
    bool mTextEntryEnabled = false;
    IControl* mCaptured = nullptr;  // control that took the mouse down
    IControl* mHovered = nullptr;
    float mLastX = 0, mLastY = 0;
};

}  // namespace gfx
