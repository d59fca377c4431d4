// The FX page's plot while an effect control was touched last: an animated sketch of that effect —
// a room with fading reflections, a widening stereo cone, or a row of decaying echoes.
#include <cmath>

#include "editor/IntegratedCanvas.h"
#include "editor/ParamNames.h"

using namespace gfx;

namespace orvane {

namespace {
// One cycle lasts 1 / 0.35, about 2.86 units of the clock.
constexpr double kCyclesPerSecond = 0.35;
constexpr const char* kTitles[] = {"REVERB / AMBIENTE", "STEREO / ABERTURA", "DELAY / REPETICOES"};
constexpr int kReflections = 12;
constexpr int kEchoes = 8;

IColor withAlpha(IColor c, int a) { return {std::clamp(a, 0, 255), c.R, c.G, c.B}; }
}  // namespace

// Picks the effect from the position of topic in the parameter list, so it relies on the order of
// those ids. Up to fx_delay the three ids map one to one; from fx_decay on, each run of three
// shares an effect, so an offset of 4 gives 4 / 3 = 1. The clamp keeps the index valid for
// kTitles.
void IntegratedCanvas::fxPreview(IGraphics& g, float x, float y, float w, float h) {
    // Reverb for its four controls, the stereo widener for its four, the delay for its four.
    const int effect =
        std::clamp(topic <= param::fx_delay ? topic - param::fx_reverb : (topic - param::fx_decay) / 3, 0, 2);
    const int amountParam = effect == 0 ? param::fx_reverb : effect == 1 ? param::fx_stereo : param::fx_delay;
    const float a = static_cast<float>(value(amountParam)) / 100.f;
    double whole;
    // The fraction is taken in double before narrowing, so the animation stays smooth at large
    // clock values. A clock of 4 gives 1.4 and thus phase 0.4.
    const float phase = static_cast<float>(std::modf(now * kCyclesPerSecond, &whole));

    // Leaves 24 on the left and right and 34 above and below.
    const float W = w - 48, H = h - 68;
    const float cx = x + 24 + W / 2, cy = y + 34 + H / 2;
    const float s = std::min(W / 800.f, H / 240.f);
    const float ms = minScale();

    // Keyed by effect rather than topic, so going from one knob to another of the same effect
    // leaves the key unchanged.
    drawCached(g, x, y, w, h, {2, x, y, w, h, static_cast<double>(effect)}, [&] {
        const IRECT r = rectXYWH(x, y, w, h);
        plotBackground(g, x, y, w, h);
        g.FillRoundRect(IPattern::Diagonal(r, IColor::RGB(33, 32, 30), IColor::RGB(23, 22, 21)), r, 6 * ms);
        drawTextBox(g, kTitles[effect], x, y, x + w, y + 30, 16 * s, text, EAlign::Center);
    });

    if (effect == 0) {
        // The size value is used without dividing by 100, which its small factor accounts for.
        // With both at 100 the width is 0.3 + 0.35 + 0.25 = 0.9 of W.
        const float rw = W * (0.3f + 0.35f * a + 0.0025f * static_cast<float>(value(param::fx_size)));
        const float rh = H * (0.35f + 0.45f * a);
        const float tx = cx - rw / 2, ty = cy - rh / 2;
        const IColor frame = withAlpha(accent, 191);
        g.PathClear();
        g.PathRect(rectXYWH(tx, ty, rw, rh));
        g.PathStroke(frame, 1.125f);
        const float dx = s * (0.4f + a) * 25, dy = s * (0.4f + a) * 18;
        g.PathClear();
        g.PathRect(rectXYWH(tx + dx, ty - dy, rw, rh));
        g.PathStroke(frame, 0.9f);
        for (const auto& [cxn, cyn] : {std::pair{tx, ty}, {tx + rw, ty}, {tx, ty + rh}, {tx + rw, ty + rh}})
            g.DrawLine(frame, X(cxn), Y(cyn), X(cxn + dx), Y(cyn - dy), 1.2f * ms);
        for (int i = 0; i < kReflections; ++i) {
            // Spaces the lines a twelfth apart and moves them to the right, wrapping at the wall:
            // i = 11 at phase 0.5 gives 1.417, which becomes 0.417.
            float u = static_cast<float>(i) / kReflections + phase;
            u -= std::floor(u);
            // The height is zero at u = 0 and u = 1, so a line wraps from one wall to the other
            // without a visible jump.
            const float A = std::fabs(std::sin(6.f * static_cast<float>(M_PI) * u) * rh * 0.28f * a);
            const IColor c = withAlpha(accent, static_cast<int>((1 - u) * 255 * (0.65f * a + 0.1f)));
            const float lx = X(tx + rw * u);
            g.DrawLine(c, lx, Y(cy - A), lx, Y(cy + A), 2 * s * ms);
        }
    } else if (effect == 1) {
        const float top = y + 34, bottom = top + H;
        // The small constant keeps the cone from collapsing to a line at 0; at full amount each
        // half takes 0.42 of W.
        const float hw = W * (0.4f * a + 0.02f);
        const IColor c = withAlpha(accent, 191);
        g.PathClear();
        g.PathMoveTo(X(cx), Y(bottom));
        g.PathLineTo(X(cx - hw), Y(top + 12 * s));
        // The control point lies above the plot area, but the curve itself only rises to 2 * s
        // above top.
        g.PathQuadraticBezierTo(X(cx), Y(top - 16 * s), X(cx + hw), Y(top + 12 * s));
        g.PathClose();
        g.PathStroke(c, 2 * s * scaleX);
        g.DrawLine(c, X(cx), Y(top), X(cx), Y(bottom), ms);
        drawTextBox(g, "L", cx - hw - 24 * s, top, cx - hw - 4 * s, top + 22 * s, 16, text, EAlign::Center);
        drawTextBox(g, "R", cx + hw + 4 * s, top, cx + hw + 24 * s, top + 22 * s, 16, text, EAlign::Center);
    } else {
        const float left = x + 24, right = left + W;
        // The gap between echoes grows from 0.06 of W at time 0 to 0.15 at 100.
        const float step = W * (0.06f + 0.0009f * static_cast<float>(value(param::fx_time)));
        const float thickness = 2 * s * ms;
        const float x0 = left + 0.5f * step;
        if (x0 < right)
            g.DrawLine(withAlpha(accent, 204), X(x0), Y(cy - 0.4f * H), X(x0), Y(cy + 0.4f * H), thickness);
        // Stays between 0.2 and 0.9 for feedback from 0 to 100, so echoes always shrink. At 50 it
        // is 0.55, which makes the third echo about 0.30 of the first.
        const float decay = 0.2f + 0.007f * static_cast<float>(value(param::fx_feedback));
        const IColor echo = withAlpha(accent, static_cast<int>(((1 - phase) * 0.5f + 0.3f) * 255));
        for (int k = 1; k <= kEchoes; ++k) {
            const float xk = left + (static_cast<float>(k) + 0.5f) * step;
            // Long gaps push later echoes past the edge: at a step of 0.15 of W the sixth falls at
            // 0.975 and is drawn, the seventh at 1.125 and is skipped.
            if (!(xk < right)) continue;
            // The exponent starts at 0, so the first echo is as tall as the source line.
            const float half = 0.4f * H * std::pow(decay, static_cast<float>(k - 1));
            g.DrawLine(echo, X(xk), Y(cy - half), X(xk), Y(cy + half), thickness);
        }
        g.DrawLine(line, X(left), Y(cy), X(right), Y(cy), ms);
    }
}

}  // namespace orvane
