// Dense plots drawn straight into the target's pixels (see Coverage.h for why).
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gfx/Coverage.h"
#include "platform/gfx/IGraphics.h"

namespace gfx {

namespace {

// The pattern's colour at user-space y; only for one colour or a vertical gradient.
IColor colorAt(const IPattern& p, double y) {
    if (p.nStops <= 1) return p.colors[0];
    const double span = p.y2 - p.y1;
    // Rows beyond either end take the end colour; a gradient of no length stays at its start.
    const double t = span != 0.0 ? std::clamp((y - p.y1) / span, 0.0, 1.0) : 0.0;
    const int n = std::min(p.nStops, 3);
    // Finds the pair of stops around t; i goes no further than n - 2, so i + 1 is a valid stop.
    // With offsets 0, 0.5 and 1, t = 0.75 moves i to 1 and u becomes 0.5, halfway between the last
    // two colours.
    int i = 0;
    while (i + 1 < n - 1 && t > p.offsets[static_cast<std::size_t>(i + 1)]) ++i;
    const double o0 = p.offsets[static_cast<std::size_t>(i)], o1 = p.offsets[static_cast<std::size_t>(i + 1)];
    // Two stops at the same offset make a hard edge, where the later colour wins.
    const double u = o1 > o0 ? std::clamp((t - o0) / (o1 - o0), 0.0, 1.0) : 1.0;
    const IColor& a = p.colors[static_cast<std::size_t>(i)];
    const IColor& b = p.colors[static_cast<std::size_t>(i + 1)];
    auto mix = [u](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * u)); };
    return {mix(a.A, b.A), mix(a.R, b.R), mix(a.G, b.G), mix(a.B, b.B)};
}

PremultipliedColor premultiplied(const IColor& c) {
    const auto a = static_cast<std::uint32_t>(std::clamp(c.A, 0, 255));
    // Adding 127 rounds the division: 200 at alpha 128 gives 25727 / 255 = 100. No channel can
    // exceed the alpha, which the blend relies on to keep its sums within 8 bits.
    auto ch = [a](int v) { return (static_cast<std::uint32_t>(std::clamp(v, 0, 255)) * a + 127) / 255; };
    return {a, ch(c.R), ch(c.G), ch(c.B)};
}

}  // namespace

// Returns false, with nothing drawn, when the pattern, surface or matrix does not suit direct
// drawing, and the callers then use Cairo paths. True means that the shapes are done, even if none
// of them was visible.
template <class AddShapes>
bool IGraphics::drawCoverage(const IPattern& pattern, AddShapes addShapes) {
    if (pattern.nStops > 1 && pattern.x1 != pattern.x2) return false;  // not a vertical gradient
    cairo_t* cr = Context();
    cairo_surface_t* target = cairo_get_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32)
        return false;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Only positive scaling and shifting pass. Rectangles then stay upright, x keeps its order for
    // addGraph, and each pixel row has a single gradient colour.
    if (m.xy != 0.0 || m.yx != 0.0 || !(m.xx > 0.0) || !(m.yy > 0.0)) return false;
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(target, &ox, &oy);
    // The matrix does not include the surface's device offset, so it is added to reach real pixel
    // positions.
    const double sx = m.xx, sy = m.yy, tx = m.x0 + ox, ty = m.y0 + oy;  // user → target pixel

    double cl = 0, ct = 0, cr2 = 0, cb = 0;
    cairo_clip_extents(cr, &cl, &ct, &cr2, &cb);
    const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
    // The clip's bounds are rounded outwards to whole pixels and cut to the image, which keeps the
    // mask and the pixel writes inside its memory.
    const int px0 = std::max(0, static_cast<int>(std::floor(cl * sx + tx)));
    const int py0 = std::max(0, static_cast<int>(std::floor(ct * sy + ty)));
    const int px1 = std::min(width, static_cast<int>(std::ceil(cr2 * sx + tx)));
    const int py1 = std::min(height, static_cast<int>(std::ceil(cb * sy + ty)));
    if (px0 >= px1 || py0 >= py1) return true;

    // Kept between calls so that the mask's memory is reused.
    if (!mCoverage) mCoverage = std::make_unique<Coverage>();
    mCoverage->begin(px0, py0, px1, py1);
    addShapes(*mCoverage, static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(tx),
              static_cast<float>(ty));
    if (mCoverage->empty()) return true;
    // Cairo has to finish its pending drawing before the pixels are changed directly, and be told
    // afterwards which area changed.
    cairo_surface_flush(target);
    auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(target));
    // Cairo gives the stride in bytes, while blend steps in 32-bit pixels.
    const int stride = cairo_image_surface_get_stride(target) / 4;
    const bool solid = pattern.nStops <= 1;
    const PremultipliedColor one = premultiplied(pattern.colors[0]);
    mCoverage->blend(pixels, stride, [&](int y) {
        // The centre of the row is mapped back to user space: with sy = 2 and ty = 10, row 20
        // becomes (20.5 - 10) / 2 = 5.25.
        return solid ? one : premultiplied(colorAt(pattern, (y + 0.5 - ty) / sy));
    });
    cairo_surface_mark_dirty_rectangle(target, px0, py0, px1 - px0, py1 - py0);
    return true;
}

void IGraphics::FillRects(const IPattern& pattern, const IRECT* rects, int count) {
    // Rectangles side by side from left to right (the columns of a level plot) become column
    // spans, blended directly; any others go through the mask.
    bool sideBySide = true;
    // This order also puts the spans of a pixel column shared by neighbours one after the other,
    // as addColumnSpan requires. A single overlap or step back sends all the rectangles through
    // the mask.
    for (int i = 1; i < count && sideBySide; ++i) sideBySide = rects[i].L >= rects[i - 1].R;
    const bool drawn = drawCoverage(pattern, [&](Coverage& c, float sx, float sy, float tx, float ty) {
        for (int i = 0; i < count; ++i) {
            const IRECT& r = rects[i];
            const float l = r.L * sx + tx, t = r.T * sy + ty, rr = r.R * sx + tx, b = r.B * sy + ty;
            if (!sideBySide) {
                c.addRect(l, t, rr, b);
                continue;
            }
            // Each column gets the part of its width that the rectangle covers: from 2.25 to 4.5,
            // columns 2, 3 and 4 get 0.75, 1 and 0.5.
            for (int col = static_cast<int>(std::floor(l)); col < static_cast<int>(std::ceil(rr)); ++col)
                c.addColumnSpan(
                    col, t, b,
                    std::min(rr, static_cast<float>(col + 1)) - std::max(l, static_cast<float>(col)));
        }
    });
    if (drawn) return;
    // All rectangles go into one path and one fill, so an overlap is not painted twice.
    PathClear();
    for (int i = 0; i < count; ++i) PathRect(rects[i]);
    PathFill(pattern);
}

void IGraphics::StrokePolyline(const IPattern& pattern, const float* x, const float* y, int count,
                               float thickness) {
    if (count < 1) return;
    bool graph = true;  // x never decreases: drawn column by column
    for (int i = 1; i < count && graph; ++i) graph = x[i] >= x[i - 1];
    const bool drawn = drawCoverage(pattern, [&](Coverage& c, float sx, float sy, float tx, float ty) {
        // The shapes take one radius in pixels, so unequal scales are joined by their geometric
        // mean: thickness 2 at scales 1 and 4 gives a radius of 2.
        const float radius = 0.5f * thickness * std::sqrt(sx * sy);
        if (graph) {
            c.addGraph(x, y, count, sx, tx, sy, ty, radius);
            return;
        }
        if (count == 1) {
            c.addCapsule(x[0] * sx + tx, y[0] * sy + ty, x[0] * sx + tx, y[0] * sy + ty, radius);
            return;
        }
        // All segments share one mask, so a translucent line does not darken where its segments
        // meet.
        for (int i = 1; i < count; ++i)
            c.addCapsule(x[i - 1] * sx + tx, y[i - 1] * sy + ty, x[i] * sx + tx, y[i] * sy + ty, radius);
    });
    if (drawn) return;
    PathClear();
    PathMoveTo(x[0], y[0]);
    for (int i = 1; i < count; ++i) PathLineTo(x[i], y[i]);
    PathStroke(pattern, thickness, ELineJoin::Round);
}

// A capsule whose two ends coincide is a disc. Each circle has its own colour and therefore its
// own pass, so later circles blend over earlier ones, and the choice between direct drawing and
// Cairo is made per circle.
void IGraphics::FillCircles(const float* x, const float* y, const float* radius, const IColor* colors,
                            int count) {
    for (int i = 0; i < count; ++i) {
        const bool drawn = drawCoverage(colors[i], [&](Coverage& c, float sx, float sy, float tx, float ty) {
            const float px = x[i] * sx + tx, py = y[i] * sy + ty;
            c.addCapsule(px, py, px, py, radius[i] * std::sqrt(sx * sy));
        });
        if (!drawn) FillCircle(colors[i], x[i], y[i], radius[i]);
    }
}

// Each segment is blended separately in its own colour, so translucent segments build up where
// they cross, unlike the parts of one polyline.
void IGraphics::StrokeSegments(const float* x0, const float* y0, const float* x1, const float* y1,
                               const IColor* colors, int count, float thickness) {
    for (int i = 0; i < count; ++i) {
        const bool drawn = drawCoverage(colors[i], [&](Coverage& c, float sx, float sy, float tx, float ty) {
            c.addCapsule(x0[i] * sx + tx, y0[i] * sy + ty, x1[i] * sx + tx, y1[i] * sy + ty,
                         0.5f * thickness * std::sqrt(sx * sy));
        });
        if (!drawn) {
            PathClear();
            PathMoveTo(x0[i], y0[i]);
            PathLineTo(x1[i], y1[i]);
            PathStroke(colors[i], thickness, ELineJoin::Round);
        }
    }
}

}  // namespace gfx
