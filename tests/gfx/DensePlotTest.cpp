// The dense-plot shapes written straight into the image look like Cairo's own fills and strokes of
// the same shapes; and layers copied in part, stamped elsewhere or around several holes.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gfx/IGraphics.h"

using namespace gfx;

namespace {

// Lets each test hand over its drawing as a lambda, which Draw runs with the graphics object it
// was given.
struct Painter : IControl {
    explicit Painter(const IRECT& r) : IControl(r) {}
    std::function<void(IGraphics&)> paint;
    void Draw(IGraphics& g) override {
        // Calling an empty std::function throws, so a Painter without a paint function draws
        // nothing.
        if (paint) paint(g);
    }
};

// One picture drawn by `paint` on a grey ground at a draw scale, as premultiplied pixels.
std::vector<uint32_t> picture(float scale, const std::function<void(IGraphics&)>& paint) {
    IGraphics g(120, 80, 60, scale);
    auto* p = new Painter(IRECT(0, 0, 120, 80));
    // The lambda holds paint by reference. That works because the drawing happens in g.Draw below,
    // before this function returns.
    p->paint = [&](IGraphics& gr) {
        // The ground is 30 in each channel, the same 30 that compare subtracts and that the tests
        // use in their thresholds. Change them together.
        gr.FillRect(IColor::RGB(30, 30, 30), IRECT(0, 0, 120, 80));
        paint(gr);
    };
    g.AttachControl(p);
    g.Draw(true);
    cairo_surface_t* s = g.Surface();
    // Cairo may still hold pending drawing; the flush must come before the pixels are read
    // directly.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    std::vector<uint32_t> out(static_cast<std::size_t>(w * h));
    // Rows in the surface start a stride apart, which may be more than the width in bytes. The
    // copy is packed, so callers find a pixel at y * w + x.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[y * w + x] = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                               y * cairo_image_surface_get_stride(s))[x];
    return out;
}

// In Cairo's 32-bit pixels shift 0 is blue, 8 green, 16 red and 24 alpha.
int channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xff); }

struct Difference {
    int worst = 0;     // largest channel difference of any pixel
    double ink = 0.0;  // ratio of the summed brightness above the ground, this / reference
};
// Goes through the pixels by position, so both pictures must be drawn at the same scale.
Difference compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& reference) {
    Difference d;
    double inkA = 0, inkB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            d.worst = std::max(d.worst, std::abs(channel(a[i], shift) - channel(reference[i], shift)));
            // Untouched ground adds nothing, while a pixel of 130, 30, 30 adds 100. Pixels darker
            // than the ground count negatively.
            inkA += channel(a[i], shift) - 30;
            inkB += channel(reference[i], shift) - 30;
        }
    }
    // A reference without any ink gives 0 instead of a division by zero, and that fails the
    // callers' checks for a ratio near 1.
    d.ink = inkB != 0 ? inkA / inkB : 0;
    return d;
}

// Runs down the picture from y 10 to y 70. The middle stop lies at y 40, where alpha falls from
// 200 to 30, so a wrongly placed gradient shows up in the comparison.
const IPattern kGradient = IPattern::Linear3(0, 10, 0, 70, IColor(200, 170, 164, 175), 0.5f,
                                             IColor(30, 119, 113, 125), IColor(200, 170, 164, 175));

TEST(DensePlot, ColumnsMatchOnePathOfRectangles) {
    // Columns one unit wide at a fractional offset, as the level plot's: they share pixels.
    std::vector<IRECT> columns;
    for (int c = 0; c < 90; ++c) {
        // Half heights run from 5 to at most 30, so the columns stay between y 10 and y 70, the
        // span of the gradient.
        const float half = 5 + 25 * std::fabs(std::sin(0.13f * static_cast<float>(c)));
        // At scale 1, pixel 11 gets 0.3 of its width from column 0 and 0.7 from column 1. The two
        // parts must add up to full cover, or seams would show between columns.
        columns.push_back(IRECT(10.3f + c, 40 - half, 11.3f + c, 40 + half));
    }
    // The rectangles overlap from (40.25, 30.5) to (60.5, 50.75), so part of the area is covered
    // twice but must be painted as if once.
    std::vector<IRECT> crossing = {IRECT(20.5f, 10.25f, 60.5f, 50.75f), IRECT(40.25f, 30.5f, 90.75f, 70.25f)};
    for (const float scale : {1.f, 1.5f, 2.f}) {
        for (const auto* rects : {&columns, &crossing}) {
            for (const IPattern& pattern : {IPattern(IColor(128, 250, 200, 90)), kGradient}) {
                const auto fast = picture(scale, [&](IGraphics& g) {
                    g.FillRects(pattern, rects->data(), static_cast<int>(rects->size()));
                });
                const auto path = picture(scale, [&](IGraphics& g) {
                    g.PathClear();
                    for (const IRECT& r : *rects) g.PathRect(r);
                    // All rectangles go into one path and are filled once, so Cairo's result is
                    // their union; a fill for each would blend the overlap twice.
                    g.PathFill(pattern);
                });
                const Difference d = compare(fast, path);
                if (rects == &columns) {
                    EXPECT_LE(d.worst, 4) << "scale " << scale;
                } else {
                    // Overlapping shapes add their coverage: only a pixel where both edges cross
                    // differs from the exact union.
                    long differing = 0;
                    for (std::size_t i = 0; i < fast.size(); ++i)
                        differing += std::abs(channel(fast[i], 16) - channel(path[i], 16)) > 4;
                    // The outlines cross at two points, (60.5, 30.5) and (40.25, 50.75), which is
                    // where the two allowed pixels come from.
                    EXPECT_LE(differing, 2) << "scale " << scale;
                }
                EXPECT_NEAR(d.ink, 1.0, 0.02) << "scale " << scale;
            }
        }
    }
}

TEST(DensePlot, PolylinesMatchCairosStrokeClosely) {
    std::vector<float> x, y;
    for (int i = 0; i < 100; ++i) {
        x.push_back(10 + static_cast<float>(i));
        y.push_back(40 +
                    25 * std::sin(0.2f * static_cast<float>(i)) * std::sin(0.031f * static_cast<float>(i)));
    }
    // The same points, not all left to right: drawn as round-capped segments.
    std::vector<float> cx = {20, 60, 100, 30}, cy = {20, 60, 20, 70};
    for (const float scale : {1.f, 2.f}) {
        // The graph has x rising at every point; the other line turns back from x 100 to x 30.
        for (const bool graph : {true, false}) {
            const auto& px = graph ? x : cx;
            const auto& py = graph ? y : cy;
            const int n = static_cast<int>(px.size());
            const auto fast = picture(scale, [&](IGraphics& g) {
                g.StrokePolyline(IColor(255, 129, 125, 119), px.data(), py.data(), n, 1.4f);
            });
            const auto path = picture(scale, [&](IGraphics& g) {
                g.PathClear();
                g.PathMoveTo(px[0], py[0]);
                for (int i = 1; i < n; ++i) g.PathLineTo(px[i], py[i]);
                // StrokePolyline is given no join style, so the reference names the one it is
                // compared with: round.
                g.PathStroke(IColor(255, 129, 125, 119), 1.4f, ELineJoin::Round);
            });
            const Difference d = compare(fast, path);
            // Antialiasing differs at the edges; the line's weight and place do not.
            EXPECT_NEAR(d.ink, 1.0, 0.12) << "scale " << scale << (graph ? " graph" : " segments");
            long far = 0;
            for (std::size_t i = 0; i < fast.size(); ++i)
                far += std::abs(channel(fast[i], 8) - channel(path[i], 8)) > 60;
            // At most half a percent of the pixels may be far off: fewer than 48 of 9600 at scale
            // 1, and fewer than 192 of 38400 at scale 2.
            EXPECT_LT(far, static_cast<long>(fast.size() / 200)) << "scale " << scale;
        }
    }
}

TEST(DensePlot, ALineThinnerThanAPixelStaysUnbroken) {
    // Steep zigzags and a gentle slope, 0.54 pixels wide (the tone plot's faint curve at scale 1).
    std::vector<float> x, y;
    for (int i = 0; i <= 60; ++i) {
        x.push_back(10 + 1.5f * static_cast<float>(i));
        // Points 0 to 39 swing by up to 25 units around y 40, with the side changing every two
        // points besides the sine's own sign. Points 40 to 60 move 0.3 in y for 1.5 in x, ending
        // at (100, 46).
        y.push_back(i < 40 ? 40 + ((i % 4) < 2 ? -25.f : 25.f) * std::sin(0.7f * static_cast<float>(i) + 0.3f)
                           : 40 + 0.3f * static_cast<float>(i - 40));
    }
    const int n = static_cast<int>(x.size());
    for (const float width : {0.54f, 0.3f}) {
        const auto fast = picture(1.f, [&](IGraphics& g) {
            g.StrokePolyline(IColor(255, 230, 230, 230), x.data(), y.data(), n, width);
        });
        const auto path = picture(1.f, [&](IGraphics& g) {
            g.PathClear();
            g.PathMoveTo(x[0], y[0]);
            for (int i = 1; i < n; ++i) g.PathLineTo(x[i], y[i]);
            g.PathStroke(IColor(255, 230, 230, 230), width, ELineJoin::Round);
        });
        EXPECT_NEAR(compare(fast, path).ink, 1.0, 0.15) << "width " << width;
        // Every row Cairo's stroke reaches within a column, this line reaches too: no dashes.
        long gaps = 0;
        for (int col = 10; col < 100; ++col) {
            // These starting values mean an empty column: if no pixel passes the threshold, the
            // gap loop would run from 81 to below -1 and so does nothing.
            int top = 80, bottom = -1;
            for (int row = 0; row < 80; ++row)
                if (channel(path[static_cast<std::size_t>(row * 120 + col)], 8) > 40) {
                    top = std::min(top, row);
                    bottom = std::max(bottom, row);
                }
            // The end rows are left out, since antialiasing may differ there. Between them a green
            // value of 31 or less is bare ground, give or take one level, and counts as a gap.
            for (int row = top + 1; row < bottom; ++row)
                gaps += channel(fast[static_cast<std::size_t>(row * 120 + col)], 8) <= 31;
        }
        EXPECT_EQ(gaps, 0) << "width " << width;
    }
}

TEST(DensePlot, DiscsAndSegmentsEachBlendOnTheirOwn) {
    // The first two discs, 3 units apart with radius 6, overlap; the third stands alone, opaque
    // and with a fractional radius.
    const float x[] = {30, 33, 80}, y[] = {40, 40, 20}, r[] = {6, 6, 2.5f};
    const IColor colours[] = {IColor(128, 255, 0, 0), IColor(128, 255, 0, 0), IColor(255, 0, 255, 0)};
    const auto fast = picture(2.f, [&](IGraphics& g) { g.FillCircles(x, y, r, colours, 3); });
    const auto path = picture(2.f, [&](IGraphics& g) {
        for (int i = 0; i < 3; ++i) g.FillCircle(colours[i], x[i], y[i], r[i]);
    });
    const Difference d = compare(fast, path);
    EXPECT_NEAR(d.ink, 1.0, 0.03);
    EXPECT_LE(d.worst, 40);
    // Where the two red discs overlap the red is stronger: each was blended on its own.
    const int w = 240;
    // At scale 2, row 80 is y 40. Column 63 is x 31.5, inside both red discs; column 50 is x 25,
    // inside the first only. Half-transparent red over the ground gives about 143 once and about
    // 199 twice, well over the margin of 20.
    EXPECT_GT(channel(fast[80 * w + 63], 16), channel(fast[80 * w + 50], 16) + 20);
}

TEST(DensePlot, ShapesStayInsideTheClipAndTheImage) {
    const auto fast = picture(1.f, [&](IGraphics& g) {
        // The clip is set on the Cairo context itself, so shapes written straight into the image
        // have to take it from there.
        cairo_t* cr = g.Context();
        cairo_save(cr);
        cairo_rectangle(cr, 20, 20, 40, 40);
        cairo_clip(cr);
        const IRECT r[] = {IRECT(-50, -50, 200, 200)};
        g.FillRects(IColor::RGB(255, 255, 255), r, 1);
        const float x[] = {-100, 500}, y[] = {-100, 500};
        // Both ends lie outside the image, and the line crosses it diagonally. Without the clip it
        // would mark pixels such as (10, 10), which must keep the ground colour.
        g.StrokePolyline(IColor::RGB(255, 255, 255), x, y, 2, 30);
        cairo_restore(cr);
    });
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            // The clip falls on whole pixels at scale 1, so no pixel is partly covered and the
            // values can be compared exactly.
            const bool inside = x >= 20 && x < 60 && y >= 20 && y < 60;
            ASSERT_EQ(channel(fast[y * 120 + x], 0), inside ? 255 : 30) << x << "," << y;
        }
}

TEST(Layers, PartsStampsAndHoles) {
    IGraphics g(120, 80, 60, 2.f);
    auto* p = new Painter(IRECT(0, 0, 120, 80));
    // Declared outside the paint function, which captures them by reference, so the layers last
    // from one draw to the next. Coming after g, they are also destroyed before it.
    ILayerPtr stamp, back;
    p->paint = [&](IGraphics& gr) {
        // One check on back decides for both layers; stamp is rebuilt along with it.
        if (!gr.CheckLayer(back)) {
            gr.StartLayer(p, IRECT(0, 0, 120, 80));
            gr.FillRect(IColor::RGB(0, 0, 200), IRECT(0, 0, 120, 80));
            back = gr.EndLayer();
            gr.StartLayer(p, IRECT(10, 10, 20, 20));
            gr.FillRect(IColor::RGB(0, 200, 0), IRECT(10, 10, 20, 20));
            stamp = gr.EndLayer();
        }
        // The order matters: red goes down first, so whatever the layer calls below leave alone
        // reads as red.
        gr.FillRect(IColor::RGB(200, 0, 0), IRECT(0, 0, 120, 80));
        const IRECT holes[] = {IRECT(0, 0, 30, 30), IRECT(60, 40, 120, 80)};
        gr.DrawLayerAround(back, holes, 2, true);           // blue but in the two holes
        gr.DrawLayerPart(back, IRECT(5, 5, 10, 10), true);  // blue again in a corner of the first hole
        // The numbers are an offset from where the stamp was recorded, not a position. Its left
        // edge at 20 device pixels lands at 20 + 121 = 141, its top at 20 + 80 = 100.
        gr.DrawLayerAt(stamp, 60.25f, 40);                  // 120.5 device pixels right: rounded to 121
    };
    g.AttachControl(p);
    g.Draw(true);
    cairo_surface_t* s = g.Surface();
    cairo_surface_flush(s);
    // Takes drawing units, doubles them for scale 2 and cuts off the fraction, then masks out
    // alpha so that only the colour is compared.
    auto at = [&](float x, float y) {
        return reinterpret_cast<const uint32_t*>(
                   cairo_image_surface_get_data(s) +
                   static_cast<int>(y * 2) * cairo_image_surface_get_stride(s))[static_cast<int>(x * 2)] &
               0xffffff;
    };
    EXPECT_EQ(at(50, 20), 0x0000c8u) << "outside the holes: the layer";
    EXPECT_EQ(at(20, 20), 0xc80000u) << "in a hole: what was there";
    EXPECT_EQ(at(100, 60), 0xc80000u);
    EXPECT_EQ(at(7, 7), 0x0000c8u) << "a part of the layer";
    EXPECT_EQ(at(75, 55), 0x00c800u) << "the stamp at its new place";
    // This point is in the first hole but outside the part from 5 to 10 that was painted blue
    // again, so red remains.
    EXPECT_EQ(at(15, 15), 0xc80000u) << "and not at its old one";
    EXPECT_EQ(at(70.5f, 50), 0x00c800u) << "moved by whole pixels";
    // 70.25 becomes device pixel 140, one to the left of the stamp's edge at 141; 70.5 above is
    // pixel 141 itself.
    EXPECT_EQ(at(70.25f, 50), 0xc80000u);
}

}  // namespace
