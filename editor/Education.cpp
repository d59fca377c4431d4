// Animated pictures of what each repair module does, following its knob and the clock: particles
// of noise thinning out, a room whose echoes shrink, clipped peaks coming back, hum harmonics,
// clicks, breaths and plosive pops fading.
#include <algorithm>
#include <cmath>

#include "editor/IntegratedCanvas.h"
#include "editor/ParamNames.h"
#include "editor/Visualization.h"

using namespace gfx;

namespace orvane {

namespace {

namespace vis = visualization;

// M_PI is a double; the cast keeps the trigonometry below in float.
constexpr float kPi = static_cast<float>(M_PI);
constexpr IColor kAmber = IColor::RGB(220, 173, 86);
// Also the size of the stack arrays in education, one slot per particle, so raising it costs stack
// space on each call.
constexpr int kParticles = 580;
// Particles with an index below this spread over the whole panel; the remaining 220 circle the
// centre.
constexpr int kScatteredParticles = 360;

// IColor takes alpha first. The clamp lets callers pass a computed opacity without checking that
// it stays within 0 to 255.
IColor withAlpha(IColor c, int a) { return {std::clamp(a, 0, 255), c.R, c.G, c.B}; }
// Uses floor rather than truncation so a negative input still lands in 0 to 1: -0.25 gives 0.75.
float fraction(float v) { return v - std::floor(v); }

// Topics without a case, clear_voice among them, take the default title. The results are string
// literals, so the caller never frees them.
const char* titleOf(int topic) {
    switch (topic) {
        case param::timbre: return "TIMBRE";
        case param::dereverb: return "DE-REVERB";
        case param::deess: return "DE-ESS";
        case param::declip: return "DE-CLIP";
        case param::dehum: return "DE-HUM";
        case param::declick: return "DE-CLICK";
        case param::wind: return "WIND";
        case param::debreath: return "DE-BREATH";
        case param::deplosive: return "DE-PLOSIVE";
        default: return "DAVEV ERUZO / WIND";
    }
}

}  // namespace

// Draws in two layers: a cached backdrop with frame and captions, then the moving picture chosen
// by topic. Most pictures draw twice, first a faint untreated reference and then the bright curve
// scaled by the knob, so the gap between the two shows the effect.
void IntegratedCanvas::education(IGraphics& g, int topic, float x, float y, float w, float h) {
    const float cx = x + w / 2, cy = y + h / 2;
    // The tighter of the two fits against an 800 by 350 panel, so shapes keep their proportions: a
    // 400 by 350 area gives min(1, 0.5) = 0.5.
    const float k = std::min(h / 350.f, w / 800.f);
    // A topic outside the parameter range reads as 0 instead of being passed to value().
    const float amount = topic >= 0 && topic < kParameterCount ? static_cast<float>(value(topic)) : 0.f;
    // Timbre is used as it stands, while the others are treated as percentages, so 50 becomes 0.5.
    const float a = topic == param::timbre ? amount : amount * 0.01f;
    const float T = clockSeconds();
    const float ms = minScale();

    // The key holds geometry and topic but neither the knob amount nor the clock, so whatever
    // depends on those two has to be drawn after this call. The leading 5 keeps this key different
    // from the one in fxPreview, which starts with 2.
    drawCached(g, x, y, w, h, {5, x, y, w, h, static_cast<double>(topic)}, [&] {
        const IRECT r = rectXYWH(x, y, w, h);
        plotBackground(g, x, y, w, h);
        g.FillRoundRect(IColor::RGB(27, 26, 24), r, 6 * ms);
        g.DrawRoundRect(line, r, 6 * scaleY, scaleX);
        drawTextBox(g, titleOf(topic), x + 22, y + 12, x + w - 22, y + 40, 20, text, EAlign::Near);
        drawTextBox(g, "CONTROL VISUALIZATION", x + 22, y + h - 34, x + w - 22, y + h - 12, 14, muted,
                    EAlign::Center);
        if (topic == param::dehum)
            drawTextBox(g, "50 / 60 Hz + HARMONICS", x + w - 350, y + 12, x + w - 22, y + 40, 15, accent,
                        EAlign::Far);
        if (topic == param::declick)
            drawTextBox(g, "TRANSIENT REPAIR", x + w - 330, y + 12, x + w - 22, y + 40, 15, accent,
                        EAlign::Far);
        if (topic == param::deplosive) {
            drawTextBox(g, "BEFORE", x + w - 187, y + 12, x + w - 87, y + 40, 14, muted, EAlign::Center);
            drawTextBox(g, "AFTER", x + w - 82, y + 12, x + w - 22, y + 40, 14, accent, EAlign::Center);
        }
    });

    // The curve plotter: a path through P(0) … P(n) in design units, stroked solid.
    auto plot = [&](int n, auto P, const IColor& colour, float width) {
        // n segments need n + 1 points, hence the inclusive loop below. The buffers are members
        // shared with the dereverb branch, so their contents last only until the next curve is
        // built.
        waveX.resize(static_cast<std::size_t>(n + 1));
        waveY.resize(static_cast<std::size_t>(n + 1));
        for (int i = 0; i <= n; ++i) {
            const vis::Point p = P(i);
            waveX[i] = X(p.x);
            waveY[i] = Y(p.y);
        }
        g.StrokePolyline(colour, waveX.data(), waveY.data(), n + 1, width * scaleX);
    };

    // Draws nested wobbling outlines around the centre. Timbre stretches them into ellipses with
    // the knob; the particle pictures use plain circles that ignore it.
    auto rings = [&](int count) {
        // Maps -1 to 1 onto 0 to 1. For the first timbre ring, a = -1 gives radii of 45k by 65k,
        // and a = 1 gives 220k by 81k.
        const float m = (a + 1) / 2;
        for (int j = 0; j < count; ++j) {
            const float jf = static_cast<float>(j);
            float rx, ry;
            if (topic == param::timbre) {
                rx = (175 * m + 45 + 12 * jf) * k;
                ry = (16 * m + 65 + 8 * jf) * k;
            } else {
                // The sixth ring has a base radius of 25 + 4.2 * 5 = 46, just inside the radius of
                // 47 that the particles keep clear.
                rx = ry = (25 + 4.2f * jf) * k;
            }
            // Opacity drops by 0.09 per ring, so the seventh still has 0.75 - 0.54 = 0.21. A ninth
            // ring would be nearly invisible and a tenth clamped to nothing.
            const IColor colour =
                withAlpha(j < 2 ? accent : text, static_cast<int>((0.75f - 0.09f * jf) * 255));
            plot(
                180,
                [&](int i) {
                    const float th = 2 * kPi * static_cast<float>(i) / 180.f;
                    // The angle is multiplied by whole numbers, so the radius at i = 180 equals
                    // that at i = 0 and the outline closes without a seam. The wobble stays within
                    // 0.093 of 1.
                    const float r = 1 + 0.075f * std::sin(0.85f * T + 5 * th + 0.5f * jf) +
                                    0.018f * std::sin(3 * th - 0.595f * T);
                    return vis::Point{cx + r * std::cos(th) * rx, cy + r * std::sin(th) * ry};
                },
                colour, 1.2f * k);
        }
    };

    if (topic == param::clear_voice || topic == param::wind) {
        // Each particle is its own small fill or stroke.
        float px[kParticles], py[kParticles], size[kParticles], ex[kParticles], ey[kParticles];
        IColor colours[kParticles];
        // Counts the particles kept so far. Skipped ones leave no gap, so the first n entries of
        // the arrays are always the ones to draw.
        int n = 0;
        for (int i = 0; i < kParticles; ++i) {
            // Particle properties are not stored but looked up on every frame by index and slot
            // number. Smooth motion relies on the same pair giving the same number each time.
            const auto R = [i](int v) { return vis::particleRandom(i, v); };
            const float f = i < kScatteredParticles ? 1.0f : 0.8f;
            // A particle fades out over the last twelfth before the knob passes its threshold.
            // With R(1) = 0.5 and f = 1 it has 12 * 0.05 = 0.6 visibility at a = 0.45 and is gone
            // at 0.5. The 0.8 factor makes the circling particles vanish earlier.
            const float visibility = std::min(1.f, 12 * (R(1) * f - a));
            if (!(visibility > 0)) continue;
            // Each particle gets its own drift speed, so the cloud does not move as one block.
            const float d = (0.025f + 0.035f * R(3)) * T;
            const float tx = vis::bounce(R(2) + 0.045f * d), ty = vis::bounce(R(4) + 0.07f * d);
            float X0, Y0;
            if (i < kScatteredParticles) {
                // Keeps a margin of 12k on each side as long as tx and ty lie within 0 to 1.
                X0 = x + 12 * k + (w - 24 * k) * ty;
                Y0 = y + 12 * k + (h - 24 * k) * tx;
            } else {
                const float th = 2 * kPi * tx + 0.035f * T;
                // Radii run from 49k to 184k, and the power crowds particles towards the inner
                // edge: ty = 0.5 gives about 93k, not the midpoint of 116k.
                const float rho = (135 * std::pow(ty, 1.6f) + 49) * k;
                X0 = cx + rho * std::cos(th);
                Y0 = cy + 0.85f * rho * std::sin(th);
            }
            // Leaves the centre free for the rings. Circling particles can be dropped here too,
            // since the vertical squash brings an inner radius of 49k down to about 42k above and
            // below the centre.
            if (std::hypot(X0 - cx, Y0 - cy) < 47 * k) continue;
            colours[n] = withAlpha(i % 5 == 0 ? text : accent,
                                   static_cast<int>((0.2f + 0.5f * R(6)) * visibility * 255));
            // Wind fills the end points and the other picture fills the sizes. The draw call after
            // the loop must test the same condition, or it would read unset entries.
            if (topic == param::wind) {
                px[n] = X(X0 - 5 * k);
                py[n] = Y(Y0);
                ex[n] = X(X0 + 5 * k);
                ey[n] = Y(Y0 - 1.8f * k);
            } else {
                px[n] = X(X0);
                py[n] = Y(Y0);
                // The high power makes most dots small: R(5) = 0.5 gives about 1.2, while the
                // maximum is 4.25, both before scaling.
                size[n] = (0.65f + 3.6f * std::pow(R(5), 2.7f)) * k * scaleY;
            }
            ++n;
        }
        if (topic == param::wind)
            g.StrokeSegments(px, py, ex, ey, colours, n, 1.1f * ms);
        else
            g.FillCircles(px, py, size, colours, n);
        rings(6);
    } else if (topic == param::timbre) {
        rings(7);
    } else if (topic == param::dereverb) {
        // As the knob goes from 0 to 1 the room shrinks from 640 by 205 to 230 by 90, and its
        // depth from 84 to 34.
        const float W = (640 - 410 * a) * k, H = (205 - 115 * a) * k, d = (84 - 50 * a) * k;
        // Front and back corners are shifted by equal amounts in opposite directions, so the box
        // as a whole stays centred at any size.
        const vis::Point P0{cx - W / 2 - d / 2, cy - H / 2 + 0.32f * d};
        const vis::Point P1{P0.x + d, P0.y - 0.64f * d};
        g.PathClear();
        g.PathRect(rectXYWH(P0.x, P0.y, W, H));
        g.PathStroke(withAlpha(text, 165), 1.1f * scaleX);
        g.PathClear();
        g.PathRect(rectXYWH(P1.x, P1.y, W, H));
        g.PathStroke(withAlpha(text, 60), 1.1f * scaleX);
        for (const auto& [ox, oy] : {std::pair{0.f, 0.f}, {W, 0.f}, {W, H}, {0.f, H}})
            g.DrawLine(withAlpha(text, 110), X(P0.x + ox), Y(P0.y + oy), X(P1.x + ox), Y(P1.y + oy),
                       1.1f * ms);
        // The silhouette of the box, listed in order around its edge. The waves below are clipped
        // to it, so they never leave the room as it shrinks.
        const std::array<vis::Point, 6> outline = {P0,
                                                   P1,
                                                   vis::Point{P1.x + W, P1.y},
                                                   vis::Point{P1.x + W, P1.y + H},
                                                   vis::Point{P0.x + W, P0.y + H},
                                                   vis::Point{P0.x, P0.y + H}};
        // Counts down so that the accent-coloured source wave, r = 0, is drawn last and lies on
        // top of its echoes.
        for (int r = 3; r >= 0; --r) {
            // The echoes run a quarter cycle apart and each repeats after 1 / 0.16 = 6.25 units of
            // the clock. The source stays at phase 0 and does not grow.
            const float p = r == 0 ? 0.f : fraction(0.16f * T + 0.25f * static_cast<float>(r));
            const float A = (65 * p + 25) * k, Wr = (530 * p + 110) * k;
            // An echo fades to nothing as it reaches full width, so its jump back to the centre is
            // not seen as a large wave disappearing.
            const IColor colour = r == 0 ? accent : withAlpha(text, static_cast<int>((1 - p) * 89));
            auto Q = [&](int j) {
                const float u = static_cast<float>(j) / 240.f;
                const float xo = (u - 0.5f) * Wr;
                // The bell-shaped envelope falls to exp(-6.25), about 0.002, at both ends, so the
                // wave runs out flat instead of being cut off.
                return vis::Point{
                    cx + xo, cy + std::exp(-xo * xo / (0.04f * Wr * Wr)) * std::sin(65 * u + 0.5f * T) * A};
            };
            // Each surviving run of segments is one polyline.
            waveX.clear();
            waveY.clear();
            // Draws the run collected so far and empties the buffers. A lone point is discarded,
            // as it makes no line.
            auto flush = [&] {
                if (waveX.size() >= 2)
                    g.StrokePolyline(colour, waveX.data(), waveY.data(), static_cast<int>(waveX.size()),
                                     1.5f * k * scaleX);
                waveX.clear();
                waveY.clear();
            };
            bool previousKept = false;
            vis::Point last{};
            vis::Point prev = Q(0);
            for (int j = 1; j <= 240; ++j) {
                const vis::Point next = Q(j);
                // Clipping changes these copies; prev must go on from the unclipped point, or the
                // next segment would start in the wrong place.
                vis::Point s0 = prev, s1 = next;
                const bool kept = vis::clipSegment(outline, s0, s1, 0.9f * k);
                if (kept) {
                    // Starts a new line when the previous segment was dropped or when the clipped
                    // start does not meet the last end. Without this a stroke would bridge the
                    // part outside the room. The value of last is read only after a segment has
                    // been kept.
                    if (!previousKept || std::fabs(s0.x - last.x) + std::fabs(s0.y - last.y) > 0.001f * k) {
                        flush();
                        waveX.push_back(X(s0.x));
                        waveY.push_back(Y(s0.y));
                    }
                    waveX.push_back(X(s1.x));
                    waveY.push_back(Y(s1.y));
                    last = s1;
                }
                previousKept = kept;
                prev = next;
            }
            // Draws the run still open when the loop ends.
            flush();
        }
    } else if (topic == param::declip) {
        for (int pass = 0; pass < 2; ++pass) {
            plot(
                480,
                [&](int i) {
                    const float t = static_cast<float>(i) / 480.f;
                    const float s = std::sin(2 * kPi * 2.5f * t);
                    float l = std::clamp(s, -0.6f, 0.6f);
                    // Restores the part cut from the peaks in proportion to the knob: at s = 1 and
                    // a = 0.5 the level is 0.6 + 0.4 * 0.5 = 0.8. Below the limit s equals l, so
                    // nothing changes.
                    if (pass == 1) l += (s - l) * a;
                    return vis::Point{cx + (t - 0.5f) * 570 * k, cy - 95 * k * l};
                },
                pass == 0 ? withAlpha(text, 107) : accent, pass == 0 ? 1.4f * k : 1.8f * k);
        }
    } else if (topic == param::dehum) {
        // Draws the third harmonic first so the fundamental ends up on top. Harmonic q has 4q
        // cycles across the plot and 1/q of the height.
        for (int q = 3; q >= 1; --q) {
            const float qf = static_cast<float>(q);
            for (int pass = 0; pass < 2; ++pass) {
                // Even at full amount 4% of the wave remains, so the treated line never becomes
                // perfectly flat.
                const float gain = pass == 0 ? 1.f : 1 - 0.96f * a;
                const IColor colour = pass == 0
                                          ? withAlpha(text, 31)
                                          : withAlpha(q == 1 ? accent : text, static_cast<int>(191.25f / qf));
                plot(
                    600,
                    [&](int i) {
                        const float t = static_cast<float>(i) / 600.f;
                        return vis::Point{
                            cx + (t - 0.5f) * 0.8f * w,
                            cy + 0.2f * h * gain * std::sin(2 * kPi * 4 * qf * t - 1.2f * T) / qf};
                    },
                    colour, pass == 0 ? 1.0f * k : 1.5f * k);
            }
        }
    } else if (topic == param::declick) {
        for (int pass = 0; pass < 2; ++pass) {
            plot(
                1000,
                [&](int i) {
                    const float t = static_cast<float>(i) / 1000.f;
                    // Each click is so narrow that it needs the 1000 steps above. With 80 steps
                    // the points would lie 0.0125 apart and could miss a click altogether.
                    auto g1 = [t](float z) { return std::exp(-((t - z) / 0.0035f) * ((t - z) / 0.0035f)); };
                    float S = 0.82f * (g1(0.91f) + g1(0.79f) + g1(0.57f) + g1(0.35f) - g1(0.14f));
                    // Scales only the clicks, so the signal beneath them is the same in both
                    // passes.
                    if (pass == 1) S *= 1 - 0.98f * a;
                    return vis::Point{cx + (t - 0.5f) * 0.8f * w,
                                      cy - 0.29f * h *
                                               (0.16f * std::sin(88 * t + 0.35f * T) +
                                                0.06f * std::sin(163 * t + 0.2f * T) + S)};
                },
                pass == 0 ? withAlpha(text, 51) : accent, pass == 0 ? 1.0f * k : 1.6f * k);
        }
    } else if (topic == param::debreath) {
        const float Wp = 0.82f * w;
        // This curve uses neither the knob nor the clock: the voice stays still and only the
        // breaths around it change.
        plot(
            900,
            [&](int i) {
                const float t = static_cast<float>(i) / 900.f;
                float E = 0;
                for (const float c : {0.13f, 0.47f, 0.83f})
                    E += std::exp(-((t - c) / 0.065f) * ((t - c) / 0.065f));
                return vis::Point{
                    cx + (t - 0.5f) * Wp,
                    cy - 0.39f * h * E * (0.67f * std::sin(341 * t) + 0.2f * std::sin(597 * t))};
            },
            text, 1.9f * k);
        // These offsets correspond to t = 0.3 and t = 0.66 on the curve above, the quiet gaps
        // between its three bursts.
        for (const float xb : {cx - 0.2f * Wp, cx + 0.16f * Wp}) {
            for (int j = 0; j < 7; ++j) {
                const float jf = static_cast<float>(j);
                // Seven strands spaced 0.139 apart cover almost one full cycle, so some are rising
                // while others fade.
                const float phi = fraction(0.38f * T + 0.139f * jf);
                // The sine is zero at both ends of the cycle, which hides the jump when a strand
                // starts over. The strongest strands peak near 224 with the knob at 0 and near 6
                // at full.
                const int alpha = static_cast<int>(std::sin(kPi * phi) * (1 - 0.97f * a) *
                                                   (0.72f + 0.08f * static_cast<float>(j % 3)) * 255);
                if (alpha <= 0) continue;
                plot(
                    80,
                    [&](int i) {
                        const float m = static_cast<float>(i) / 80.f;
                        // A strand drifts to the right during its cycle. The sin(kPi * m) factor
                        // pins its two ends, so only the middle waves.
                        return vis::Point{xb + (phi - 0.5f) * 0.16f * Wp + (m - 0.5f) * 0.14f * Wp,
                                          cy + (jf - 3) * 3.8f * k +
                                              std::sin(kPi * m) *
                                                  std::sin(2.2f * phi + 2 * kPi * m + 0.42f * jf) *
                                                  (17 + 1.7f * jf) * k};
                    },
                    withAlpha(kAmber, alpha), 1.65f * k);
            }
        }
    } else if (topic == param::deplosive) {
        const float Wp = 0.82f * w, Hs = 0.29f * h;
        for (int pass = 0; pass < 2; ++pass) {
            plot(
                900,
                [&](int i) {
                    const float t = static_cast<float>(i) / 900.f;
                    // The two pops sit at t = 0.3 and t = 0.66, between the bursts of E. The
                    // markers drawn after the curves use the same two places, so these values must
                    // change together.
                    const float u1 = (t - 0.66f) / 0.035f, u2 = (t - 0.3f) / 0.035f;
                    float P = 0.92f *
                              (std::exp(-u1 * u1) * std::cos(2.2f * u1) +
                               std::exp(-u2 * u2) * std::cos(2.2f * u2)) *
                              (1 + 0.05f * std::sin(1.4f * T));
                    // Reduces the pops to 10% at full amount and leaves the voice part E * N
                    // alone.
                    if (pass == 1) P *= 1 - 0.9f * a;
                    float E = 0;
                    for (const float c : {0.13f, 0.47f, 0.83f})
                        E += std::exp(-((t - c) / 0.095f) * ((t - c) / 0.095f));
                    const float N = 0.2f * std::sin(131 * t) + 0.07f * std::sin(267 * t);
                    return vis::Point{cx + (t - 0.5f) * Wp, cy - Hs * (E * N + P)};
                },
                pass == 0 ? withAlpha(text, 61) : accent, pass == 0 ? 1.1f * k : 1.8f * k);
        }
        for (const float xm : {cx - 0.2f * Wp, cx + 0.16f * Wp}) {
            g.DrawLine(withAlpha(kAmber, 102), X(xm), Y(cy + 0.48f * Hs), X(xm), Y(cy + 0.68f * Hs), ms);
            drawTextBox(g, "P / B", xm - 55 * k, cy + 0.75f * Hs, xm + 55 * k, cy + 0.75f * Hs + 22 * k, 14,
                        muted, EAlign::Center);
        }
    } else {
        // Handles the topics not matched above, such as deess: four narrow spikes over a
        // voice-like wave.
        for (int pass = 0; pass < 2; ++pass) {
            plot(
                900,
                [&](int i) {
                    const float t = static_cast<float>(i) / 900.f;
                    const float s13 = std::sin(13 * t);
                    // The last factor swings between 0.55 and 1, giving the wave a slow rise and
                    // fall in loudness.
                    const float o =
                        (0.19f * std::sin(94 * t) + 0.09f * std::sin(177 * t)) * (0.45f * s13 * s13 + 0.55f);
                    float r = 0;
                    for (const float c : {0.16f, 0.38f, 0.62f, 0.83f})
                        r += std::exp(-((t - c) / 0.012f) * ((t - c) / 0.012f));
                    r *= 0.85f;
                    // Only the spikes shrink, to 10% at full amount; the wave o stays as it is.
                    if (pass == 1) r *= 1 - 0.9f * a;
                    return vis::Point{cx + 0.78f * w * (t - 0.5f), cy - 0.31f * h * (r + o)};
                },
                pass == 0 ? withAlpha(text, 60) : accent, pass == 0 ? 1.1f * k : 1.8f * k);
        }
    }
}

}  // namespace orvane
