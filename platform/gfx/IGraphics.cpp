/*
 * Draws paths, text, bitmaps and cached layers with Cairo into one ARGB image, in kit coordinates
 * that the draw scale turns into pixels. Drawing goes to the top of a stack of contexts: the
 * frame's at the bottom, with StartLayer or ResumeLayer pushing a layer's and EndLayer popping it.
 * A finished layer belongs to the caller, who asks CheckLayer whether it still fits, stamps it
 * with one of the DrawLayer methods, and may return its memory through ReleaseLayer. Changing the
 * draw scale replaces the frame and its context. Fonts are kept per editor, but their FreeType
 * library object is shared by the process, hence the lock.
 */
#include "platform/gfx/IGraphics.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <mutex>

#include "platform/gfx/CornerResizer.h"
#include "platform/gfx/Coverage.h"
#include "platform/gfx/TextEntry.h"
#include "platform/gfx/Utf8.h"

namespace gfx {

namespace {
// FreeType's library object is shared by every editor of the process; faces are created and
// freed under this lock.
std::mutex gFreeTypeMutex;
// Null until the first LoadFont creates it.
FT_Library gFreeType = nullptr;
// Cairo identifies user data by the key's address, so the contents don't matter.
const cairo_user_data_key_t kFaceKey{};

// Cairo calls this when the last reference to a font face goes. That can be later than the
// editor's own release, because Cairo objects may hold references too.
void releaseFtFace(void* face) {
    std::lock_guard<std::mutex> lock(gFreeTypeMutex);
    FT_Done_Face(static_cast<FT_Face>(face));
}

// A copied (SOURCE) paint replaces everything it covers, transparent beyond the layer's own
// pixels: keep it to them.
void clipToLayer(cairo_t* cr, cairo_surface_t* layer) {
    double dx = 0, dy = 0;
    // StartLayer stores the offset as minus the layer's origin, so negating it gives the origin in
    // frame pixels. The caller must have set the identity matrix first.
    cairo_surface_get_device_offset(layer, &dx, &dy);
    // The current path is not part of what cairo_save keeps, so leftover points would otherwise
    // join the clip.
    cairo_new_path(cr);
    cairo_rectangle(cr, -dx, -dy, cairo_image_surface_get_width(layer),
                    cairo_image_surface_get_height(layer));
    cairo_clip(cr);
}

// Turns degrees with 0 up into Cairo's radians with 0 to the right; both run clockwise because y
// points down. 0 becomes -pi/2 and 90 becomes 0.
double rad(float deg) { return (static_cast<double>(deg) - 90.0) * M_PI / 180.0; }

// Gives the frame and each layer the same text settings, so text looks alike in both. With hinting
// and metric rounding off, advances follow the draw scale smoothly instead of jumping to whole
// pixels.
void setupContext(cairo_t* cr) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}
}  // namespace

// ---------------------------------------------------------------- bitmaps and layers

int IBitmap::W() const { return mSurface ? cairo_image_surface_get_width(mSurface.get()) : 0; }
int IBitmap::H() const { return mSurface ? cairo_image_surface_get_height(mSurface.get()) : 0; }

// Either pointer may be null: EndLayer clears the context and ReleaseLayer takes the surface away.
ILayer::~ILayer() {
    if (mContext) cairo_destroy(mContext);
    if (mSurface) cairo_surface_destroy(mSurface);
}

// ---------------------------------------------------------------- life

IGraphics::IGraphics(int width, int height, int fps, float drawScale)
    : mWidth(width), mHeight(height), mFPS(fps), mDrawScale(drawScale) {
    allocateSurface();
}

IGraphics::~IGraphics() {
    // Runs first, while the controls still exist to end what they have open.
    OnDetach();
    mChooser.Cancel();
    mTextEntry.reset();
    mControls.clear();
    for (cairo_t* cr : mContexts) cairo_destroy(cr);
    mOpenLayers.clear();
    if (mSurface) cairo_surface_destroy(mSurface);
    if (mSpareLayerSurface) cairo_surface_destroy(mSpareLayerSurface);
    // Drops this editor's reference; the FreeType face behind it is freed by releaseFtFace once no
    // reference is left.
    for (auto& [id, face] : mFonts) cairo_font_face_destroy(face);
}

void IGraphics::allocateSurface() {
    for (cairo_t* cr : mContexts) cairo_destroy(cr);
    mContexts.clear();
    mOpenLayers.clear();
    if (mSurface) cairo_surface_destroy(mSurface);
    // A new image starts transparent and the old picture is gone, which is why the frame is marked
    // dirty below.
    mSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WindowWidth(), WindowHeight());
    cairo_t* cr = cairo_create(mSurface);
    setupContext(cr);
    cairo_scale(cr, mDrawScale, mDrawScale);
    mContexts.push_back(cr);
    mDirty = true;
}

// Rounds to the nearest pixel, but at least 1 so the image is never empty. A width of 601 at scale
// 1.5 is 901.5 and gives 902.
int IGraphics::WindowWidth() const { return std::max(1, static_cast<int>(std::lround(mWidth * mDrawScale))); }
int IGraphics::WindowHeight() const {
    return std::max(1, static_cast<int>(std::lround(mHeight * mDrawScale)));
}

void IGraphics::SetDrawScaleLimits(float minScale, float maxScale) {
    mMinScale = minScale;
    // Keeps the maximum from falling below the minimum, as std::clamp requires. The current scale
    // is not adjusted until the next SetDrawScale.
    mMaxScale = std::max(minScale, maxScale);
}

void IGraphics::SetDrawScale(float scale) {
    // NaN would pass through the clamp and compare unequal to the current scale, so it has to be
    // stopped here.
    if (!std::isfinite(scale)) return;
    scale = std::clamp(scale, mMinScale, mMaxScale);
    if (scale == mDrawScale) return;
    mDrawScale = scale;
    allocateSurface();
    // Called last, so the listener already finds the frame at its new size. An unchanged scale
    // returns earlier and does not reach it.
    if (mResizeListener) mResizeListener(WindowWidth(), WindowHeight());
}

// Cairo errors stick to the object they occur on, so asking now also reveals a failure from an
// earlier call. Only the frame is asked, not open layers.
bool IGraphics::DrawingOk() const {
    return cairo_surface_status(mSurface) == CAIRO_STATUS_SUCCESS &&
           cairo_status(mContexts.front()) == CAIRO_STATUS_SUCCESS;
}

bool IGraphics::WritePng(const std::string& path) const {
    cairo_surface_flush(mSurface);
    return cairo_surface_write_to_png(mSurface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// ---------------------------------------------------------------- resources

bool IGraphics::LoadFont(const char* fontID, const std::string& path) {
    FT_Face face = nullptr;
    {
        // Covers creating the shared library and opening the face. The block ends before the Cairo
        // calls because releaseFtFace takes the same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lock(gFreeTypeMutex);
        if (!gFreeType && FT_Init_FreeType(&gFreeType) != 0) return false;
        if (FT_New_Face(gFreeType, path.c_str(), 0, &face) != 0) return false;
    }
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    // Cairo does not own the FreeType face it is given; this attachment ties the face's life to
    // the font face. If attaching fails, no release is registered and both must be freed by hand.
    if (cairo_font_face_set_user_data(cf, &kFaceKey, face, releaseFtFace) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(cf);
        releaseFtFace(face);
        return false;
    }
    auto [it, inserted] = mFonts.emplace(fontID, cf);
    // emplace leaves an existing entry alone, so loading a font under a used id swaps the face in
    // here and drops the old reference.
    if (!inserted) {
        cairo_font_face_destroy(it->second);
        it->second = cf;
    }
    return true;
}

cairo_font_face_t* IGraphics::fontFace(const std::string& id) const {
    auto it = mFonts.find(id);
    return it == mFonts.end() ? nullptr : it->second;
}

IBitmap IGraphics::LoadBitmap(const char* name) {
    IBitmap bitmap;
    const std::string path = (name[0] == '/' || mResourcePath.empty()) ? name : mResourcePath + "/" + name;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    // Cairo reports a failed load through an error surface rather than null, so the status has to
    // be asked and the surface still destroyed.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return bitmap;
    }
    bitmap.mSurface = std::shared_ptr<cairo_surface_t>(s, cairo_surface_destroy);
    bitmap.mName = name;
    return bitmap;
}

// ---------------------------------------------------------------- paths

void IGraphics::PathClear() { cairo_new_path(Context()); }
void IGraphics::PathMoveTo(float x, float y) { cairo_move_to(Context(), x, y); }
void IGraphics::PathLineTo(float x, float y) {
    cairo_t* cr = Context();
    if (cairo_has_current_point(cr))
        cairo_line_to(cr, x, y);
    else
        cairo_move_to(cr, x, y);
}

void IGraphics::PathQuadraticBezierTo(float cx, float cy, float x, float y) {
    cairo_t* cr = Context();
    // With no current point the curve starts at its control point. For a start of 0, control of 9
    // and end of 6, the cubic's controls come out at 6 and 8.
    double x0 = cx, y0 = cy;
    if (cairo_has_current_point(cr)) cairo_get_current_point(cr, &x0, &y0);
    // A quadratic curve as the cubic with control points two thirds of the way to the control.
    cairo_curve_to(cr, x0 + 2.0 / 3.0 * (cx - x0), y0 + 2.0 / 3.0 * (cy - y0), x + 2.0 / 3.0 * (cx - x),
                   y + 2.0 / 3.0 * (cy - y), x, y);
}

void IGraphics::PathCubicBezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    cairo_curve_to(Context(), c1x, c1y, c2x, c2y, x, y);
}

void IGraphics::PathArc(float cx, float cy, float r, float a1, float a2) {
    cairo_t* cr = Context();
    // The order of the angles picks the direction. From 0 to -90 is a quarter turn to the left;
    // cairo_arc would raise the end by full turns and sweep 270 degrees clockwise instead. No new
    // sub-path is begun, so a line joins any current point to the arc.
    if (a2 >= a1)
        cairo_arc(cr, cx, cy, std::max(0.f, r), rad(a1), rad(a2));
    else
        cairo_arc_negative(cr, cx, cy, std::max(0.f, r), rad(a1), rad(a2));
}

void IGraphics::PathCircle(float cx, float cy, float r) {
    cairo_t* cr = Context();
    // Keeps Cairo from drawing a line from the current point to the circle's start.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, std::max(0.f, r), 0, 2 * M_PI);
    cairo_close_path(cr);
}

void IGraphics::PathEllipse(float cx, float cy, float rx, float ry) {
    cairo_t* cr = Context();
    // A zero scale would make the matrix singular and put the context into a lasting error state.
    if (rx <= 0 || ry <= 0) return;
    cairo_new_sub_path(cr);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // The matrix is restored but the path stays, as it is already in device space. A later stroke
    // therefore has an even width rather than one stretched by rx and ry.
    cairo_restore(cr);
    cairo_close_path(cr);
}

void IGraphics::PathRect(const IRECT& r) { cairo_rectangle(Context(), r.L, r.T, r.W(), r.H()); }

void IGraphics::PathRoundRect(const IRECT& r, float radius) {
    // The radius is held to half the shorter side so corners cannot overlap: 8 on a 40 by 10
    // rectangle becomes 5. The arcs then run clockwise from the top right, and Cairo adds the
    // straight edges between them.
    radius = std::clamp(radius, 0.f, 0.5f * std::min(std::abs(r.W()), std::abs(r.H())));
    if (radius <= 0) return PathRect(r);
    cairo_t* cr = Context();
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.R - radius, r.T + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.R - radius, r.B - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.L + radius, r.B - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.L + radius, r.T + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void IGraphics::PathClose() { cairo_close_path(Context()); }

// Makes the pattern the source of the current context. Gradient points are read in the coordinates
// in force at this call, so it must run under the same matrix as the shape. Up to one stop means a
// plain colour; beyond three, stops are ignored.
void IGraphics::setPattern(const IPattern& p) {
    cairo_t* cr = Context();
    auto c = [](int v) { return std::clamp(v, 0, 255) / 255.0; };
    if (p.nStops <= 1) {
        const IColor& k = p.colors[0];
        cairo_set_source_rgba(cr, c(k.R), c(k.G), c(k.B), c(k.A));
        return;
    }
    cairo_pattern_t* pat = cairo_pattern_create_linear(p.x1, p.y1, p.x2, p.y2);
    for (int i = 0; i < std::min(p.nStops, 3); ++i) {
        const IColor& k = p.colors[static_cast<size_t>(i)];
        cairo_pattern_add_color_stop_rgba(pat, p.offsets[static_cast<size_t>(i)], c(k.R), c(k.G), c(k.B),
                                          c(k.A));
    }
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pat);
    // The context holds its own reference, so this only gives up ours.
    cairo_pattern_destroy(pat);
}

void IGraphics::PathFill(const IPattern& pattern) {
    setPattern(pattern);
    cairo_fill(Context());
}

void IGraphics::PathStroke(const IPattern& pattern, float thickness, ELineJoin join) {
    cairo_t* cr = Context();
    setPattern(pattern);
    cairo_set_line_width(cr, std::max(0.f, thickness));
    cairo_set_line_join(cr, join == ELineJoin::Round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    // The join also decides the line ends: round joins bring round caps, miter joins bring flat
    // ones.
    cairo_set_line_cap(cr, join == ELineJoin::Round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
}

// ---------------------------------------------------------------- shapes

void IGraphics::FillRect(const IPattern& p, const IRECT& r) {
    // The shape helpers start by discarding any path under construction, and the fill or stroke at
    // their end leaves the path empty again.
    PathClear();
    PathRect(r);
    PathFill(p);
}

void IGraphics::FillRoundRect(const IPattern& p, const IRECT& r, float radius) {
    PathClear();
    PathRoundRect(r, radius);
    PathFill(p);
}

void IGraphics::DrawRoundRect(const IPattern& p, const IRECT& r, float radius, float thickness) {
    PathClear();
    PathRoundRect(r, radius);
    PathStroke(p, thickness);
}

void IGraphics::FillCircle(const IPattern& p, float cx, float cy, float r) {
    PathClear();
    PathCircle(cx, cy, r);
    PathFill(p);
}

void IGraphics::DrawCircle(const IPattern& p, float cx, float cy, float r, float thickness) {
    PathClear();
    PathCircle(cx, cy, r);
    PathStroke(p, thickness);
}

void IGraphics::DrawLine(const IPattern& p, float x1, float y1, float x2, float y2, float thickness) {
    PathClear();
    PathMoveTo(x1, y1);
    PathLineTo(x2, y2);
    PathStroke(p, thickness);
}

void IGraphics::DrawArc(const IPattern& p, float cx, float cy, float r, float a1, float a2, float thickness) {
    PathClear();
    PathArc(cx, cy, r, a1, a2);
    PathStroke(p, thickness);
}

// ---------------------------------------------------------------- text

float IGraphics::MeasureText(const IText& text, const char* str) {
    cairo_font_face_t* face = fontFace(text.mFont);
    if (!face || !str) return 0.f;
    const std::string valid = MakeValidUtf8(str);
    cairo_t* cr = Context();
    cairo_set_font_face(cr, face);
    // Sizes of zero or less are measured at 0.1 to keep the font matrix usable, whereas DrawText
    // draws nothing for them.
    cairo_set_font_size(cr, std::max(0.1f, text.mSize));
    cairo_text_extents_t te;
    cairo_text_extents(cr, valid.c_str(), &te);
    // The advance includes trailing spaces, unlike the inked width. DrawText aligns by the same
    // value, so both agree.
    return static_cast<float>(te.x_advance);
}

void IGraphics::DrawText(const IText& text, const char* str, const IRECT& b) {
    cairo_font_face_t* face = fontFace(text.mFont);
    if (!face || !str || !*str || text.mSize <= 0) return;
    const std::string valid = MakeValidUtf8(str);
    cairo_t* cr = Context();
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, text.mSize);
    cairo_text_extents_t te;
    cairo_text_extents(cr, valid.c_str(), &te);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    double x = b.L;
    // In bounds from 0 to 100, an advance of 30 starts at 35.
    if (text.mAlign == EAlign::Center) x = b.MW() - te.x_advance / 2;
    if (text.mAlign == EAlign::Far) x = b.R - te.x_advance;
    // Centres the font's full height rather than this string's ink, so the baseline stays put as
    // the text changes. With a middle of 10, ascent 12 and descent 4, the baseline is 14 and the
    // text spans 2 to 18.
    double y = b.MH() + (fe.ascent - fe.descent) / 2;
    if (text.mVAlign == EVAlign::Top) y = b.T + fe.ascent;
    if (text.mVAlign == EVAlign::Bottom) y = b.B - fe.descent;
    setPattern(text.mFGColor);
    cairo_save(cr);
    if (text.mAngle != 0.f) {
        // Turns the text about the centre of its bounds; x and y were worked out for the unrotated
        // text.
        cairo_translate(cr, b.MW(), b.MH());
        cairo_rotate(cr, text.mAngle * M_PI / 180.0);
        cairo_translate(cr, -b.MW(), -b.MH());
    }
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, valid.c_str());
    cairo_restore(cr);
    // cairo_show_text leaves a current point behind the text, which a following PathLineTo would
    // connect to.
    cairo_new_path(cr);
}

// ---------------------------------------------------------------- bitmaps

void IGraphics::DrawFittedBitmap(const IBitmap& bitmap, const IRECT& b) {
    // Empty sizes are turned away because they would divide by zero or give a singular scale
    // below.
    if (!bitmap.IsValid() || bitmap.W() <= 0 || bitmap.H() <= 0 || b.W() <= 0 || b.H() <= 0) return;
    cairo_t* cr = Context();
    cairo_save(cr);
    cairo_translate(cr, b.L, b.T);
    cairo_scale(cr, b.W() / bitmap.W(), b.H() / bitmap.H());
    cairo_set_source_surface(cr, bitmap.Surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Filtering at the border also samples outside the bitmap. Repeating the edge pixels there
    // keeps the border from fading into transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, bitmap.W(), bitmap.H());
    cairo_fill(cr);
    cairo_restore(cr);
}

// ---------------------------------------------------------------- layers

void IGraphics::StartLayer(IControl* control, const IRECT& b, bool, bool clear) {
    auto layer = std::unique_ptr<ILayer>(new ILayer());
    // Whole device pixels, so the layer lands on the frame without resampling.
    const int ox = static_cast<int>(std::floor(b.L * mDrawScale));
    const int oy = static_cast<int>(std::floor(b.T * mDrawScale));
    // The near edges are rounded down and the far edges up, so the layer covers its bounds. At
    // scale 1.5, L 10.3 and R 20.2 become pixels 15 to 31, a width of 16.
    const int w = std::max(1, static_cast<int>(std::ceil(b.R * mDrawScale)) - ox);
    const int h = std::max(1, static_cast<int>(std::ceil(b.B * mDrawScale)) - oy);
    if (mSpareLayerSurface && cairo_image_surface_get_width(mSpareLayerSurface) == w &&
        cairo_image_surface_get_height(mSpareLayerSurface) == h) {
        layer->mSurface = mSpareLayerSurface;
        mSpareLayerSurface = nullptr;
        // Shifts the surface so that frame pixel (ox, oy) lands on its first pixel. The control
        // can then draw with the same coordinates as on the frame. A reused surface still carries
        // its former place and needs the new one.
        cairo_surface_set_device_offset(layer->mSurface, -ox, -oy);
        layer->mContext = cairo_create(layer->mSurface);
        // A reused surface holds the previous picture, while a newly created one is already
        // transparent.
        if (clear) {
            cairo_save(layer->mContext);
            cairo_set_operator(layer->mContext, CAIRO_OPERATOR_CLEAR);
            cairo_paint(layer->mContext);
            cairo_restore(layer->mContext);
        }
    } else {
        layer->mSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_surface_set_device_offset(layer->mSurface, -ox, -oy);
        layer->mContext = cairo_create(layer->mSurface);
    }
    setupContext(layer->mContext);
    cairo_scale(layer->mContext, mDrawScale, mDrawScale);
    layer->mControl = control;
    layer->mRECT = b;
    // The rectangle is remembered so that CheckLayer can notice a control that moved or changed
    // size.
    layer->mControlRECT = control ? control->GetRECT() : IRECT();
    layer->mDrawScale = mDrawScale;
    // From here Context() returns the layer's context. Both stacks are pushed together, and
    // EndLayer relies on that to pop them together.
    mContexts.push_back(layer->mContext);
    mOpenLayers.push_back(std::move(layer));
}

void IGraphics::ResumeLayer(ILayerPtr layer, const IRECT& area) {
    // The layer must be non-null and still own its surface. That surface keeps its device offset
    // and its pixels, so drawing lands in place on top of the old picture.
    layer->mContext = cairo_create(layer->mSurface);
    setupContext(layer->mContext);
    const double l = std::floor(area.L * mDrawScale), t = std::floor(area.T * mDrawScale);
    const double r = std::ceil(area.R * mDrawScale), b = std::ceil(area.B * mDrawScale);
    cairo_rectangle(layer->mContext, l, t, r - l, b - t);
    // Clipped before the scale is applied, so the edges lie on whole pixels and nothing outside is
    // touched by antialiasing.
    cairo_clip(layer->mContext);
    cairo_scale(layer->mContext, mDrawScale, mDrawScale);
    mContexts.push_back(layer->mContext);
    mOpenLayers.push_back(std::move(layer));
}

ILayerPtr IGraphics::EndLayer() {
    // With no open layer nothing is popped, so the frame's context stays at the bottom of the
    // stack.
    if (mOpenLayers.empty()) return nullptr;
    ILayerPtr layer = std::move(mOpenLayers.back());
    mOpenLayers.pop_back();
    mContexts.pop_back();
    cairo_destroy(layer->mContext);
    // Cleared so that the layer's destructor does not release the context a second time.
    layer->mContext = nullptr;
    cairo_surface_flush(layer->mSurface);
    return layer;
}

void IGraphics::ReleaseLayer(ILayerPtr& layer) {
    if (!layer || !layer->mSurface) return;
    // One spare is kept at a time, the latest. Moving the surface out before the reset keeps the
    // destructor from freeing it, and the caller's pointer ends up null, which CheckLayer reports
    // as needing a redraw.
    if (mSpareLayerSurface) cairo_surface_destroy(mSpareLayerSurface);
    mSpareLayerSurface = layer->mSurface;
    layer->mSurface = nullptr;
    layer.reset();
}

// Compares only scale and rectangle, so a control whose content changed must decide for itself to
// redraw. The control noted in the layer must still exist, since its rectangle is read here.
bool IGraphics::CheckLayer(const ILayerPtr& layer) const {
    if (!layer || !layer->mSurface) return false;
    if (layer->mDrawScale != mDrawScale) return false;
    if (layer->mControl && !(layer->mControl->GetRECT() == layer->mControlRECT)) return false;
    return true;
}

void IGraphics::DrawLayer(const ILayerPtr& layer, bool opaque) {
    if (!layer || !layer->mSurface) return;
    cairo_t* cr = Context();
    cairo_save(cr);
    if (opaque) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // The layer's device offset places it; draw in device pixels.
    cairo_identity_matrix(cr);
    clipToLayer(cr, layer->mSurface);
    // Position 0, 0 suffices because the surface's own offset moves it to where it was recorded.
    cairo_set_source_surface(cr, layer->mSurface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void IGraphics::DrawLayerPart(const ILayerPtr& layer, const IRECT& area, bool opaque) {
    if (!layer || !layer->mSurface) return;
    cairo_t* cr = Context();
    cairo_save(cr);
    cairo_identity_matrix(cr);
    // Rounds outward just as ResumeLayer does, so a part repainted there is copied back whole for
    // the same area.
    const double l = std::floor(area.L * mDrawScale), t = std::floor(area.T * mDrawScale);
    const double r = std::ceil(area.R * mDrawScale), b = std::ceil(area.B * mDrawScale);
    cairo_new_path(cr);
    cairo_rectangle(cr, l, t, r - l, b - t);
    cairo_clip(cr);
    // The second clip intersects with the first, leaving only pixels that lie in both the area and
    // the layer.
    clipToLayer(cr, layer->mSurface);
    if (opaque) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, layer->mSurface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void IGraphics::DrawLayerAt(const ILayerPtr& layer, float dx, float dy) {
    if (!layer || !layer->mSurface) return;
    cairo_t* cr = Context();
    cairo_save(cr);
    cairo_identity_matrix(cr);
    // The shift is rounded after scaling: 2.5 units at scale 1.5 are 3.75 pixels and become 4.
    const double ox = std::round(dx * mDrawScale), oy = std::round(dy * mDrawScale);
    double lx = 0, ly = 0;
    cairo_surface_get_device_offset(layer->mSurface, &lx, &ly);
    cairo_new_path(cr);
    // clipToLayer knows nothing of the shift, so the moved rectangle is built here; lx is minus
    // the origin, making ox - lx the origin plus the shift.
    cairo_rectangle(cr, ox - lx, oy - ly, cairo_image_surface_get_width(layer->mSurface),
                    cairo_image_surface_get_height(layer->mSurface));
    cairo_clip(cr);
    cairo_set_source_surface(cr, layer->mSurface, ox, oy);
    cairo_paint(cr);
    cairo_restore(cr);
}

void IGraphics::DrawLayerAround(const ILayerPtr& layer, const IRECT& hole, bool opaque) {
    DrawLayerAround(layer, &hole, 1, opaque);
}

void IGraphics::DrawLayerAround(const ILayerPtr& layer, const IRECT* holes, int count, bool opaque) {
    if (!layer || !layer->mSurface) return;
    cairo_t* cr = Context();
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, WindowWidth(), WindowHeight());
    // Whole pixels inside a hole are skipped; its edges are drawn.
    for (int i = 0; i < count; ++i) {
        const IRECT& hole = holes[i];
        // Rounds inward, the opposite of DrawLayerPart: at scale 1 a hole from 10.2 to 20.8 leaves
        // out pixels 11 to 19. The partly covered edge pixels are still painted, so no gap shows,
        // and a hole without a whole pixel is dropped.
        const double l = std::ceil(hole.L * mDrawScale), t = std::ceil(hole.T * mDrawScale);
        const double r = std::floor(hole.R * mDrawScale), b = std::floor(hole.B * mDrawScale);
        if (r > l && b > t) cairo_rectangle(cr, l, t, r - l, b - t);
    }
    // Under even-odd, a point in the frame rectangle alone counts once and is kept, while one in a
    // hole counts twice and is cut out. Where two holes overlap the count is three and the layer
    // would be painted again.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    clipToLayer(cr, layer->mSurface);
    if (opaque) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, layer->mSurface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace gfx
