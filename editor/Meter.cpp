// The output meter beside the plot: a bar per channel for the processed peak, green where the
// processing lifted the level above the unprocessed one, with a scale and a peak hold.
#include <cmath>
#include <cstdio>

#include "editor/IntegratedCanvas.h"
#include "editor/ValueText.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

namespace {
constexpr IColor kAmber = IColor::RGB(211, 179, 102);
constexpr IColor kGreen = IColor::RGB(145, 189, 134);
constexpr float kMarks[] = {0, -3, -6, -9, -12, -18, -24, -30, -42, -54, -66};
}  // namespace

// Works in three stages: empties the ring of meter records, steps the ballistics once with the
// maxima, then draws from the smoothed levels rather than the raw ones.
void IntegratedCanvas::drawMeter(IGraphics& g) {
    // Every record the audio thread published since the last frame, folded into one.
    float newLevels[4];
    {
        // The write index is loaded once, with acquire ordering, so the loop has a fixed end even
        // if the audio thread publishes more records meanwhile. Those wait for the next frame.
        const int write = plugin.engine.display().meterWrite.load(std::memory_order_acquire);
        int read = plugin.engine.display().meterRead.load(std::memory_order_relaxed);
        float maxima[4] = {0, 0, 0, 0};
        const bool any = read != write;
        for (; read != write; read = (read + 1) % DisplayData::kMeterSlots)
            for (int lane = 0; lane < 4; ++lane)
                maxima[lane] = std::max(maxima[lane], plugin.engine.display().meterRing[read].maxAbs[lane]);
        // Stored only after the loop has read every slot. The release ordering keeps those reads
        // ahead of the store, so a slot is not handed back while it is still being read.
        if (any) plugin.engine.display().meterRead.store(write, std::memory_order_release);
        // Lanes 0 and 1 are the processed channels, 2 and 3 the unprocessed ones. Without new
        // records all four get the floor, so the bars keep falling instead of freezing.
        for (int lane = 0; lane < 4; ++lane)
            newLevels[lane] = any ? MeterBallistics::levelDb(maxima[lane]) : MeterBallistics::kFloorDb;
    }
    meter.step(now, newLevels);

    const float x0 = 1613 * scaleX, y0 = 104 * scaleY, mw = 102 * scaleX, mh = 388 * scaleY;
    // The margins are fixed pixels while the box scales: they leave room for the hold and channel
    // texts above and the unit below.
    const float top = y0 + 24, bottom = y0 + mh - 13.5f, H = bottom - top;
    const float bw = std::max(0.09f * mw, 3.f);
    // Marks and bars share this mapping, so they stay aligned; -12 dB lands 45% of the way down.
    auto yOf = [&](float db) { return top + MeterBallistics::scaleFraction(db) * H; };
    auto label = [&](const char* str, float l, float t, float r, float b, float size, const IColor& c) {
        g.DrawText(IText(size, c, "Orvane", EAlign::Center), str, IRECT(l, t, r, b));
    };

    for (const float mark : kMarks) {
        const float my = yOf(mark);
        char str[8];
        std::snprintf(str, sizeof str, "%d", static_cast<int>(mark));
        g.DrawText(IText(7.5f, IColor::RGB(119, 116, 111), "Orvane", EAlign::Far), str,
                   IRECT(x0, my - 6, x0 + 0.32f * mw, my + 6));
        g.FillRect(IColor::RGB(59, 57, 54), IRECT(x0 + 0.38f * mw, my, x0 + 0.38f * mw + 4, my + 0.7f));
    }

    for (int c = 0; c < 2; ++c) {
        const float bx = x0 + (c == 0 ? 0.55f : 0.75f) * mw;
        const float A = meter.output(c), B = meter.input(c);
        g.FillRoundRect(IColor::RGB(20, 20, 19), IRECT(bx, top, bx + bw, bottom), 2);
        // Amber fills up to the lower of the two levels, and green adds the lifted part above it.
        // With processed -6 and unprocessed -12, amber starts at 45% of the height and green spans
        // 22.5% to 45%. When processing lowers the level, amber alone shows the processed level.
        g.FillRect(kAmber, IRECT(bx + 1, yOf(std::min(A, B)), bx + bw - 1, bottom));
        if (A > B) g.FillRect(kGreen, IRECT(bx + 1, yOf(A), bx + bw - 1, yOf(B)));
        std::string hold = "--";
        if (meter.hold(c) > MeterBallistics::kHoldShownAboveDb)  // a hold just under 0 dB reads 0.0, not -0.0
            hold = formatFixed(std::round(meter.hold(c) * 10.f) / 10.f + 0.f, 1);
        label(hold.c_str(), bx - 10, y0 + 1, bx + bw + 10, y0 + 16, 6.75f, A > B ? kGreen : kAmber);
    }

    label("L", x0 + 0.34f * mw, y0 + 17, x0 + 0.64f * mw, y0 + 28, 6, kAmber);
    label("R", x0 + 0.64f * mw, y0 + 17, x0 + mw, y0 + 28, 6, kGreen);
    label("dB", x0, y0 + mh - 14, x0 + mw, y0 + mh - 2, 6.75f, IColor::RGB(143, 138, 130));
}

}  // namespace orvane
