// The drawing layer on its offscreen back end: shapes, text, bitmaps, layers, scale.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/gfx/IGraphics.h"

using namespace gfx;

namespace {
const std::string kResources = std::string(ORVANE_SOURCE_DIR) + "/resources";

// A control whose drawing is whatever lambda the test puts in paint, so each test states its own
// picture. An empty paint draws nothing.
struct Painter : IControl {
    explicit Painter(const IRECT& r) : IControl(r) {}
    std::function<void(IGraphics&)> paint;
    void Draw(IGraphics& g) override {
        if (paint) paint(g);
    }
};

// Reads one pixel of the back surface as a 0xAARRGGBB word. Cairo may still hold drawing back, so
// the flush must come before the data is read. The stride counts bytes, so the row is found on the
// byte pointer before the cast. x and y are surface pixels, not layout units: at scale 2 the point
// (100, 50) is read at (200, 100).
uint32_t pixel(const IGraphics& g, int x, int y) {
    cairo_surface_t* s = g.Surface();
    cairo_surface_flush(s);
    const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(row)[x];
}

struct Drawing : ::testing::Test {
    IGraphics g{200, 100, 60, 1.f};
    Painter* painter = nullptr;
    void SetUp() override {
        painter = new Painter(IRECT(0, 0, 200, 100));
        g.AttachControl(painter);
        // A failed assertion in SetUp keeps the test body from running, so no test draws text
        // without its font.
        ASSERT_TRUE(g.LoadFont("Orvane", kResources + "/DejaVuSans.ttf"));
    }
};
}  // namespace

TEST_F(Drawing, FillsWithTheNonZeroRuleAndGradients) {
    painter->paint = [](IGraphics& g) {
        g.FillRect(COLOR_BLACK, IRECT(0, 0, 200, 100));
        // Two overlapping circles drawn in the same direction: the overlap stays filled.
        g.PathClear();
        g.PathCircle(50, 50, 30);
        // The circles span x 20 to 80 and 40 to 100, so (60, 50) lies in both. An even-odd fill
        // would leave it black.
        g.PathCircle(70, 50, 30);
        g.PathFill(IColor(255, 255, 0, 0));
        g.FillRect(IPattern::Linear(120, 0, 200, 0, IColor(255, 0, 0, 0), IColor(255, 0, 0, 255)),
                   IRECT(120, 0, 200, 100));
    };
    ASSERT_TRUE(g.Draw());
    EXPECT_TRUE(g.DrawingOk());
    EXPECT_EQ(pixel(g, 60, 50), 0xFFFF0000u);  // inside both circles
    EXPECT_EQ(pixel(g, 5, 5), 0xFF000000u);
    // The mask keeps the blue byte. The gradient runs from 120 to 200, so blue is about 6 at x 122
    // and about 249 at x 198.
    EXPECT_LT(pixel(g, 122, 50) & 0xFF, pixel(g, 198, 50) & 0xFF);  // blue grows to the right
    EXPECT_FALSE(g.Draw()) << "nothing dirty, nothing drawn";
}

TEST_F(Drawing, ArcsStartAtTheTopAndRunClockwise) {
    painter->paint = [](IGraphics& g) {
        g.FillRect(COLOR_BLACK, IRECT(0, 0, 200, 100));
        g.DrawArc(COLOR_WHITE, 100, 50, 40, 0, 90, 6);  // top to right
    };
    g.Draw(true);
    // 28 across and 28 up is 39.6 from the centre, inside the stroke that covers radii 37 to 43.
    EXPECT_EQ(pixel(g, 100 + 28, 50 - 28) & 0xFF, 0xFFu);  // 45 degrees: upper right
    EXPECT_EQ(pixel(g, 100 - 28, 50 - 28) & 0xFF, 0u);     // upper left stays dark
    EXPECT_EQ(pixel(g, 100 + 28, 50 + 28) & 0xFF, 0u);     // lower right stays dark
}

TEST_F(Drawing, TextIsAlignedAndInvalidUtf8KeepsTheContextUsable) {
    const IText near(20, COLOR_WHITE, "Orvane", EAlign::Near);
    const IText far(20, COLOR_WHITE, "Orvane", EAlign::Far);
    painter->paint = [&](IGraphics& g) {
        g.FillRect(COLOR_BLACK, IRECT(0, 0, 200, 100));
        g.DrawText(near, "MMM", IRECT(0, 0, 200, 50));
        // C3 needs a continuation byte that 28 is not, and FF never occurs in UTF-8. A cairo
        // context that meets invalid text goes into an error state and stays there, which would
        // silently stop all later drawing.
        g.DrawText(far, "bad \xC3\x28 \xFF text", IRECT(0, 50, 200, 100));
        g.DrawText(IText(20, COLOR_WHITE, "NoSuchFont"), "x", IRECT(0, 0, 200, 100));
    };
    g.Draw(true);
    ASSERT_TRUE(g.DrawingOk());
    // Looks for a pixel brighter than half in a box whose upper bounds are excluded. The text is
    // white on black, so the blue byte alone is enough.
    auto rowLit = [&](int y0, int y1, int x0, int x1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if ((pixel(g, x, y) & 0xFF) > 128) return true;
        return false;
    };
    EXPECT_TRUE(rowLit(10, 40, 0, 30));  // near: at the left
    EXPECT_FALSE(rowLit(10, 40, 120, 200));
    EXPECT_TRUE(rowLit(60, 90, 170, 200));  // far: at the right
    EXPECT_FALSE(rowLit(60, 90, 0, 20));
    EXPECT_GT(g.MeasureText(near, "MMMM"), g.MeasureText(near, "MM"));
}

TEST_F(Drawing, BitmapsAreFittedAndMissingOnesAreInvalid) {
    g.SetResourcePath(kResources);
    const IBitmap clip = g.LoadBitmap("repair-clip.png");
    ASSERT_TRUE(clip.IsValid());
    EXPECT_FALSE(g.LoadBitmap("missing.png").IsValid());
    painter->paint = [&](IGraphics& g) {
        g.FillRect(COLOR_BLACK, IRECT(0, 0, 200, 100));
        g.DrawFittedBitmap(clip, IRECT(0, 0, 100, 100));
    };
    g.Draw(true);
    int lit = 0, outside = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if ((pixel(g, x, y) & 0xFF) > 40) (x < 100 ? lit : outside)++;
    EXPECT_GT(lit, 300);
    EXPECT_EQ(outside, 0);
}

TEST_F(Drawing, LayersAreReusedUntilTheScaleOrTheRectangleChanges) {
    int layerPaints = 0;
    ILayerPtr layer;
    painter->paint = [&](IGraphics& g) {
        g.FillRect(COLOR_BLACK, IRECT(0, 0, 200, 100));
        // The layer is null on the first draw, so it is painted then; layerPaints counts each
        // rebuild after that.
        if (!g.CheckLayer(layer)) {
            ++layerPaints;
            g.StartLayer(painter, IRECT(50, 20, 150, 80));
            // The layer takes the control's coordinates. This rectangle is 10 units smaller on
            // each side, so (55, 25) is within the layer but shows the black behind it.
            g.FillRect(IColor(255, 0, 255, 0), IRECT(60, 30, 140, 70));
            layer = g.EndLayer();
        }
        g.DrawLayer(layer);
    };
    g.Draw(true);
    g.Draw(true);
    EXPECT_EQ(layerPaints, 1);
    EXPECT_EQ(pixel(g, 100, 50), 0xFF00FF00u);
    EXPECT_EQ(pixel(g, 55, 25), 0xFF000000u);

    g.SetDrawScale(2.f);
    EXPECT_EQ(g.WindowWidth(), 400);
    g.Draw(true);
    EXPECT_EQ(layerPaints, 2);
    EXPECT_EQ(pixel(g, 200, 100), 0xFF00FF00u);  // same place, twice the pixels
    // At scale 2 the green corner (60, 30) falls on pixel (120, 60). One probe lies two pixels
    // outside it and the next two pixels inside, so a layer in the wrong place would show.
    EXPECT_EQ(pixel(g, 118, 58), 0xFF000000u);
    EXPECT_EQ(pixel(g, 122, 62), 0xFF00FF00u);

    // Only the control's rectangle changes here, by one unit; the rectangle given to StartLayer
    // stays the same, yet the layer must be rebuilt.
    painter->SetRECT(IRECT(0, 0, 200, 99));
    g.Draw(true);
    EXPECT_EQ(layerPaints, 3);
}

TEST_F(Drawing, DrawScaleStaysWithinItsLimitsAndTellsTheListener) {
    int heardW = 0, heardH = 0;
    g.SetResizeListener([&](int w, int h) { heardW = w, heardH = h; });
    g.SetDrawScaleLimits(0.5f, 2.f);
    g.SetDrawScale(5.f);
    EXPECT_EQ(g.GetDrawScale(), 2.f);
    EXPECT_EQ(heardW, 400);
    EXPECT_EQ(heardH, 200);
    g.SetDrawScale(0.1f);
    EXPECT_EQ(g.GetDrawScale(), 0.5f);
    EXPECT_EQ(heardW, 100);
}

TEST_F(Drawing, OpaqueLayersReplaceOnlyTheirOwnPixels) {
    ILayerPtr layer;
    painter->paint = [&](IGraphics& g) {
        g.FillRect(COLOR_BLACK, IRECT(0, 0, 200, 100));
        g.StartLayer(painter, IRECT(0, 0, 200, 100));
        g.FillRect(IColor(255, 0, 255, 0), IRECT(0, 0, 200, 100));
        layer = g.EndLayer();
        g.FillRect(IColor(255, 0, 0, 255), IRECT(0, 0, 200, 100));
        // The layer is drawn around the hole, rows 20 to 80, where the blue painted just before
        // must survive.
        g.DrawLayerAround(layer, IRECT(0, 20, 200, 80), true);
        // A small opaque layer replaces only its own pixels.
        g.StartLayer(painter, IRECT(10, 85, 20, 95));
        g.FillRect(COLOR_WHITE, IRECT(10, 85, 20, 95));
        ILayerPtr small = g.EndLayer();
        g.DrawLayer(small, true);
    };
    g.Draw(true);
    EXPECT_EQ(pixel(g, 10, 10), 0xFF00FF00u);
    EXPECT_EQ(pixel(g, 100, 50), 0xFF0000FFu) << "the hole keeps what was there";
    EXPECT_EQ(pixel(g, 100, 90), 0xFF00FF00u);
    EXPECT_EQ(pixel(g, 15, 90), 0xFFFFFFFFu);
    // (30, 90) is level with the small layer but to the right of its edge at x 20, so it must keep
    // the green of the large one.
    EXPECT_EQ(pixel(g, 30, 90), 0xFF00FF00u) << "nothing outside the small layer was replaced";
}
