// The painters the pages, header and overlays are made of; each pushes its own hits.
#include <cmath>

#include "editor/IntegratedCanvas.h"
#include "editor/ParamNames.h"
#include "editor/ValueText.h"
#include "shell/ControlLinking.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

namespace {
// The one stroke colour for nearly all the line icons; parts drawn in muted, such as the hold dial
// and the demusic quaver, are the exceptions.
constexpr IColor kIconTone{184, 170, 163, 151};
// A range test on ids, so it holds only while the effect parameters stay contiguous between these
// two ends; an id inserted between them takes on the effect styling in knob.
bool isFxParameter(int p) { return p >= param::fx_reverb && p <= param::fx_delay_tone; }
// Turns a dial angle, with 0 at twelve o'clock and growing clockwise, into the radians that cos
// and sin expect when y runs downwards. For 0 it gives -90 degrees, so cos is 0 and sin is -1, a
// point straight up.
float toRad(float deg) { return (deg - 90.f) * static_cast<float>(M_PI) / 180.f; }
}  // namespace

std::string IntegratedCanvas::number(int p) const { return orvane::formatParameterValue(p, value(p)); }

// Paints a widget into a layer the first time its key is met and copies that layer afterwards.
// Since paint is skipped on later calls, whatever changes the look must be in the key, or a stale
// picture is shown. Hits and other per-frame work must stay outside paint for the same reason.
void IntegratedCanvas::stampWidget(IGraphics& g, const WidgetKey& key, const IRECT& bounds,
                                   const std::function<void()>& paint) {
    if (widgetPicturesScaleX != scaleX || widgetPicturesScaleY != scaleY) {
        // Some keys, such as those of gear, reset and phone, carry no size, so pictures made at
        // another scale would still match and must be dropped before the lookup.
        widgetPictures.clear();
        widgetPicturesScaleX = scaleX;
        widgetPicturesScaleY = scaleY;
    }
    // A picture is copied by whole pixels: it serves only places at the same fraction of a pixel,
    // so every copy is exactly what painting there would give.
    IGraphics* ui = GetUI();
    const float ds = ui ? ui->GetDrawScale() : 1.f;
    // Gives the fraction of a device pixel in 64ths. With a draw scale of 2, 10.25 becomes 20.5
    // and yields 32. A fraction just under 1 rounds up to 64, which the remainder folds back to 0,
    // the same phase as a whole pixel; floor keeps the fraction positive for negative coordinates
    // too.
    auto phase = [ds](float v) {
        const float p = v * ds;
        return static_cast<int>(std::lround((p - std::floor(p)) * 64.f)) % 64;
    };
    // The lookup creates an empty entry for a new key, which then fails the layer check below and
    // gets painted.
    WidgetPicture& picture =
        widgetPictures[{key[0], key[1], key[2], key[3], key[4], key[5], phase(bounds.L), phase(bounds.T)}];
    if (!g.CheckLayer(picture.layer)) {
        // One unit of margin takes in the antialiased edges.
        picture.origin = bounds;
        g.StartLayer(this, IRECT(bounds.L - 1, bounds.T - 1, bounds.R + 1, bounds.B + 1), true);
        paint();
        picture.layer = g.EndLayer();
    }
    // The shift is zero at the place where the picture was painted. One painted at L = 100 and
    // reused at L = 160 is moved by 60.
    g.DrawLayerAt(picture.layer, bounds.L - picture.origin.L, bounds.T - picture.origin.T);
}

// Position and size are in design units, and the font size follows the vertical scale alone, so
// text keeps its proportion to row height when the window is stretched sideways.
void IntegratedCanvas::drawText(IGraphics& g, const char* str, float x, float y, float w, float h, float size,
                                const IColor& color, EAlign align) {
    g.DrawText(IText(size * scaleY, color, "Orvane", align, EVAlign::Middle), str, rectXYWH(x, y, w, h));
}

// Draws back to front: a shadow set 3 units lower, the body, its outline, then the rule under the
// title strip. The rule sits at a fixed 56 units from the top, so the panel has to be taller than
// that.
void IntegratedCanvas::panel(IGraphics& g, float x, float y, float w, float h) {
    g.FillRoundRect(IColor(100, 0, 0, 0), rectXYWH(x, y + 3, w, h), 9 * minScale());
    const IRECT r = rectXYWH(x, y, w, h);
    g.FillRoundRect(IPattern::Diagonal(r, IColor::RGB(43, 41, 38), IColor::RGB(32, 30, 28)), r, 6);
    g.DrawRoundRect(line, r, 6, 0.75f);
    g.DrawLine(line, X(x), Y(y + 56), X(x + w), Y(y + 56), minScale());
}

// The box x, y, w, h holds the dial with the readout strip below it, while the label is drawn
// above y, outside the box. Callers must therefore leave room over the knob. Three hits are pushed
// for the same parameter, one each for dial, label and readout.
void IntegratedCanvas::knob(IGraphics& g, int p, const char* label, float x, float y, float w, float h,
                            bool compact) {
    const WidgetScope widget(*this);
    const bool fx = isFxParameter(p);
    // Height of the readout strip in pixels. The tests run in order, so compact wins over the
    // effect size, and that wins over the larger strip of the listed parameters.
    float k = 18.f;
    if (compact)
        k = 13.5f;
    else if (fx)
        k = 16.5f;
    else if (p == param::tone || p == param::timbre || p == param::low_cut_hz || p == param::high_cut_hz ||
             p == param::shape_mix)
        k = 19.5f;
    // Dividing by scaleY turns the pixel height into design units, so the strip stays equally tall
    // on screen at any scale and the dial takes what is left.
    const float kd = k / scaleY;
    const float a = h - kd;
    const float cx = X(x + w / 2), cy = Y(y + a / 2);
    // The dial fills the shorter side less a 5.25 pixel margin. At scale 1 with w = 80, h = 100
    // and k = 18, a is 82 and R is 40 - 5.25 = 34.75, which puts the track at 28 and the cap at
    // 25.
    const float R = (std::min(a, w) / 2 - 5.25f / scaleY) * scaleY;  // pixels

    // The hit covers the whole rectangle above the readout, corners included, not just the circle.
    pushHit(rectLTRB(x, y, x + w, y + a), p, kKnob);

    const float trackR = R - 6.75f;
    const float R2 = R - 9.75f;
    // The dial's unchanging parts (face, track, cap and icon) are one picture per parameter and
    // size; the value arc and the pointer are drawn over it.
    const WidgetKey dialKey = {kKnob, p, static_cast<int>(std::lround(R * 100)), compact ? 1 : 0, 0, 0};
    stampWidget(g, dialKey, IRECT(cx - R, cy - R, cx + R, cy + R), [&] {
        const IRECT ring(cx - R, cy - R, cx + R, cy + R);
        g.FillCircle(IPattern::Vertical(ring, IColor::RGB(7, 8, 8), IColor::RGB(58, 56, 52)), cx, cy, R);
        g.FillCircle(IColor::RGB(8, 10, 11), cx, cy, R - 3);
        // The track spans 288 degrees, from -144 to 144, leaving a gap of 72 degrees at the
        // bottom. The value arc, the pointer and the clip marker rely on the same range.
        g.DrawArc(IColor::RGB(29, 34, 35), cx, cy, trackR, -144, 144, 2.25f);
        const IRECT capBox(cx - R2, cy - R2, cx + R2, cy + R2);
        g.FillCircle(IPattern::Diagonal(capBox, IColor::RGB(48, 46, 42), IColor::RGB(24, 23, 21)), cx, cy,
                     R2);
        g.DrawCircle(IColor::RGB(74, 70, 64), cx, cy, R2, 0.45f);
        if (!compact) {
            // Half the icon's extent; glyph shapes stay within about one unit of s, so they fit
            // well inside the cap.
            const float s = 0.32f * R2;
            if (p == param::boost) {
                // Five upright bars, symmetric about the middle one, each drawn as far above the
                // centre as below it.
                const float halves[] = {0.48f, 0.74f, 1.f, 0.74f, 0.48f};
                for (int i = 0; i < 5; ++i) {
                    const float bx = cx + (static_cast<float>(i) - 2.f) * 0.42f * s;
                    g.DrawLine(kIconTone, bx, cy - halves[i] * s, bx, cy + halves[i] * s,
                               std::max(1.f, 0.16f * s));
                }
            } else if (p == param::clear_voice || p == param::dereverb || p == param::declip) {
                const IBitmap& b = p == param::clear_voice ? repairClear
                                   : p == param::dereverb  ? repairReverb
                                                           : repairClip;
                if (b.IsValid()) {
                    // Starts from the largest box allowed and shrinks one side to keep the
                    // bitmap's proportions. With s = 10 the box is 27 by 22: a square bitmap comes
                    // out 22 by 22, and one twice as wide as high 27 by 13.5. The floor of 1 on
                    // the height avoids a division by zero.
                    float bw = 2.7f * s, bh = 2.2f * s;
                    const float aspect = static_cast<float>(b.W()) / static_cast<float>(std::max(1, b.H()));
                    if (bw / bh > aspect)
                        bw = bh * aspect;
                    else
                        bh = bw / aspect;
                    g.DrawFittedBitmap(b, IRECT(cx - bw / 2, cy - bh / 2, cx + bw / 2, cy + bh / 2));
                }
            } else if (p == param::timbre) {
                // The same arch is stroked three times, shifted by 0.42 of s up, not at all, and
                // down.
                for (int i = -1; i <= 1; ++i) {
                    const float oy = static_cast<float>(i) * 0.42f * s;
                    g.PathClear();
                    g.PathMoveTo(cx - s, cy + 0.35f * s + oy);
                    g.PathQuadraticBezierTo(cx, cy - 0.75f * s + oy, cx + s, cy + 0.35f * s + oy);
                    g.PathStroke(kIconTone, 0.975f);
                }
            } else if (p == param::demusic) {
                // A quaver: an oval head, a stem and a flag.
                g.PathClear();
                g.PathEllipse(cx - 0.3f * s, cy + 0.55f * s, 0.34f * s, 0.25f * s);
                g.PathFill(muted);
                g.DrawLine(muted, cx + 0.02f * s, cy + 0.55f * s, cx + 0.02f * s, cy - 0.85f * s,
                           std::max(1.f, 0.1f * s));
                g.PathClear();
                g.PathMoveTo(cx + 0.02f * s, cy - 0.85f * s);
                g.PathQuadraticBezierTo(cx + 0.2f * s, cy - 0.35f * s, cx + 0.6f * s, cy - 0.25f * s);
                g.PathStroke(muted, std::max(1.f, 0.1f * s));
            } else if (p <= param::deplosive) {
                // Only ids up to deplosive get here, and glyph draws nothing for those it has no
                // shape for. A parameter with a higher id shows a bare cap unless it has a branch
                // above.
                glyph(g, p, cx, cy, s);
            }
        }
    });

    const float n = static_cast<float>(normalized(p));
    // Maps the normalized value onto the track: 0 gives -144, 0.5 gives 0 and 1 gives 144.
    const float alpha = n * 288.f - 144.f;
    // Tone and timbre grow their arc from twelve o'clock, the others from the left end. At a
    // normalized 0.25 the angle is -72, so tone is lit from -72 to 0 and an ordinary knob from
    // -144 to -72.
    const float start = (p == param::tone || p == param::timbre) ? 0.f : -144.f;
    // An arc of no length is skipped. The min and max keep the angles ascending, since tone and
    // timbre can lie to the left of their start.
    if (std::fabs(alpha - start) > 0.001f)
        g.DrawArc(accent, cx, cy, trackR, std::min(start, alpha), std::max(start, alpha), 2.25f);
    // The pointer is a short stroke near the cap's rim, from 0.63 to 0.93 of its radius, which
    // leaves the icon in the middle uncovered.
    const float ca = std::cos(toRad(alpha)), sa = std::sin(toRad(alpha));
    g.DrawLine(text, cx + ca * 0.63f * R2, cy + sa * 0.63f * R2, cx + ca * 0.93f * R2, cy + sa * 0.93f * R2,
               1.2f * minScale() / scaleX);

    // Drawn on each call over the stamped dial, because the marker follows the measured peak,
    // which is not in the dial's key.
    if (p == param::boost) boostClipMarker(g, cx, cy, trackR);

    // Distance from the top of the box up to the top of the label, in design units. The label is
    // 25 high, so a gap of 29 ends it 4 above the dial box, while 20 lets it reach 5 into it.
    const float gap = fx ? (compact ? 18.f : 20.f) : 29.f;
    const IRECT labelRect = rectLTRB(x - 10, y - gap, x + w + 10, y - gap + 25);
    g.DrawText(IText((fx ? 16.f : 17.f) * scaleY, text, "Orvane", EAlign::Center), label, labelRect);
    pushHit(labelRect, p, kLabel);

    const IRECT readout = rectLTRB(x - 10, y + h - kd, x + w + 10, y + h);
    // Tone has its own formatter; the other parameters go through number. The string is held in a
    // local so that its characters stay valid for the draw call.
    const std::string shown = p == param::tone ? orvane::formatToneValue(value(p)) : number(p);
    g.DrawText(IText((compact ? 16.f : 20.f) * scaleY, text, "Orvane", EAlign::Center), shown.c_str(),
               readout);
    pushHit(readout, p, kReadout);
}

// Marks on the boost dial the lowest setting found at which the linked makeup gain would lift the
// last measured input peak to full scale. It draws nothing without a usable peak or when no
// setting gets that far.
void IntegratedCanvas::boostClipMarker(IGraphics& g, float cx, float cy, float trackR) {
    const float peak = plugin.engine.display().levelerInputPeak.load(std::memory_order_relaxed);
    // Written as a negated comparison so that a NaN peak is turned away along with silence.
    if (!(peak > 1e-5f)) return;
    // The scan is repeated only when the peak changes. A failed search is remembered as well, as
    // the position -1.
    if (peak != clipMarkerPeak) {
        clipMarkerPeak = peak;
        clipMarkerPosition = -1.f;
        for (int i = 0; i <= 1000; ++i) {
            const float b = static_cast<float>(i) * 0.001f;
            // The link function takes boost on a 0 to 100 scale, and its result is limited to 42
            // dB, a gain of about 126. A peak below about 0.008 therefore never reaches 1 and gets
            // no marker.
            const float makeupDb = std::clamp(orvane::linkedMakeup(100.f * b), 0.f, 42.f);
            // A peak of 0.1 needs 20 dB, as 10 to the power 20/20 times 0.1 is 1. A peak already
            // at or above 1 matches at the first step, because the makeup is never below 0 dB, and
            // the marker sits at the dial's left end.
            if (std::pow(10.f, makeupDb / 20.f) * peak >= 1.f) {
                clipMarkerPosition = b;
                break;
            }
        }
    }
    if (clipMarkerPosition < 0) return;
    // Uses the same 288 degree mapping as the value arc in knob, so the marker lines up with the
    // pointer at that setting.
    const float angle = toRad(clipMarkerPosition * 288.f - 144.f);
    const float c = std::cos(angle), s = std::sin(angle);
    g.DrawLine(IColor::RGB(224, 96, 89), cx + c * (trackR - 4), cy + s * (trackR - 4), cx + c * (trackR + 4),
               cy + s * (trackR + 4), 2.4f * minScale());
}

// Stamps the switch, then pushes its hit and draws the optional label beside it. The label stays
// outside the picture, so switches with different labels can share one.
void IntegratedCanvas::toggle(IGraphics& g, int p, float x, float y, const char* label, float w, float h) {
    const WidgetScope widget(*this);
    const bool on = isOn(p);
    // The switch is one picture per state and size.
    const WidgetKey key = {
        kSwitch, on ? 1 : 0, static_cast<int>(std::lround(w * 100)), static_cast<int>(std::lround(h * 100)),
        0,       0};
    stampWidget(g, key, rectXYWH(x, y, w, h), [&] {
        const IRECT frame(X(x), Y(y) + 3, X(x + w), Y(y + h) - 3);
        g.FillRoundRect(IColor::RGB(10, 10, 9), frame, frame.H() / 2);
        g.DrawRoundRect(IColor::RGB(60, 58, 54), frame, frame.H() / 2, 0.75f);
        const IRECT track(X(x) + 2.25f, Y(y) + 5.25f, X(x + w) - 2.25f, Y(y + h) - 5.25f);
        g.FillRoundRect(IPattern::Diagonal(track, on ? IColor::RGB(53, 42, 25) : IColor::RGB(9, 10, 11),
                                           IColor::RGB(23, 24, 23)),
                        track, track.H() / 2);
        if (on)
            g.DrawRoundRect(accent, track, track.H() / 2, 1.35f);
        else
            g.DrawRoundRect(IColor::RGB(23, 25, 26), track, track.H() / 2, 0.75f);
        // The thumb leaves 2.25 pixels to the track on each side. At scale 1 and h = 46 the track
        // is 35.5 high, the thumb is 31 across, and its centre lies 17.75 from the track's right
        // end when on, or from its left end when off.
        const float d = track.H() - 4.5f;
        const float tcx = on ? track.R - 2.25f - d / 2 : track.L + 2.25f + d / 2;
        const float tcy = track.MH();
        const IRECT thumb(tcx - d / 2, tcy - d / 2, tcx + d / 2, tcy + d / 2);
        g.FillCircle(on ? IPattern::Diagonal(thumb, IColor::RGB(244, 234, 211), IColor::RGB(213, 198, 170))
                        : IPattern::Diagonal(thumb, IColor::RGB(81, 85, 91), IColor::RGB(43, 47, 52)),
                     tcx, tcy, d / 2);
        g.DrawCircle(on ? IColor::RGB(248, 236, 214) : IColor::RGB(100, 103, 106), tcx, tcy, d / 2, 0.525f);
    });
    pushHit(rectXYWH(x, y, w, h), p, kSwitch);
    if (label) drawText(g, label, x + w + 8, y + 7, 180, 28, 17, text, EAlign::Near);
}

// Passes no label to toggle and places its own text, because the width is the caller's choice
// here. Only the switch is a hit area; the text is not.
void IntegratedCanvas::labeledToggle(IGraphics& g, int p, float x, float y, const char* label,
                                     float labelWidth) {
    toggle(g, p, x, y, nullptr, 62, 46);
    drawText(g, label, x + 75, y + 13, labelWidth, 23, 16, text, EAlign::Near);
}

// The paint lambda picks the background from kind, v and label, then the icon from kind. What v
// means depends on the kind: a parameter id for switches, a shape selector for the plot and scoop
// buttons.
void IntegratedCanvas::button(IGraphics& g, const char* label, float x, float y, float w, float h, int v,
                              int kind, bool active) {
    const WidgetScope widget(*this);
    const IRECT r = rectXYWH(x, y, w, h);
    auto paint = [&] {
        const std::string name = label ? label : "";
        // Scoop buttons and the wind and upward switches get a disc. The others get a rounded box,
        // except the cross, which has no background at all.
        const bool round =
            kind == kScoop || (kind == kSwitch && (v == param::wind_on || v == param::upward_on));
        if (round) {
            const float radius = std::min(r.W(), r.H()) / 2 - 2;
            g.FillCircle(active ? IColor::RGB(74, 61, 41) : IColor::RGB(50, 50, 49), r.MW(), r.MH(), radius);
            if (active) g.DrawCircle(accent, r.MW(), r.MH(), radius, 1.f);
        } else if (name != "\u00d7") {
            g.FillRoundRect(active ? IColor::RGB(74, 61, 41) : IColor::RGB(41, 40, 37), r, 4);
            g.DrawRoundRect(active ? accent : line, r, 4, 0.8f);
        }
        const IColor c = active ? accent : muted;
        const float cx = r.MW(), cy = r.MH();
        const float ms = minScale();
        switch (kind) {
            case kFavoritesButton: {
                // An index outside the list, such as a negative one, falls back to the plain
                // caption instead of reading a name that does not exist.
                const std::string shown = selectedFavorite >= 0 && selectedFavorite < favoritesCount()
                                              ? favoriteName(selectedFavorite)
                                              : std::string("Favorites");
                // The text ends 55 units before the right edge, which keeps a long name clear of
                // the arrow drawn 27 to 19 units from it.
                drawText(g, shown.c_str(), x + 20, y, w - 75, h, 17, c, EAlign::Near);
                g.PathClear();
                // X and Y serve here for lengths as well as positions, which works only while they
                // scale without adding an offset. The icons below rely on this too.
                g.PathMoveTo(X(x + w - 27), cy - Y(2));
                g.PathLineTo(X(x + w - 23), cy + Y(2));
                g.PathLineTo(X(x + w - 19), cy - Y(2));
                g.PathStroke(accent, 1.4f * ms);
                break;
            }
            case kPlotView:
                g.PathClear();
                if (v == 0) {
                    const float hs[] = {4, 9, 6, 11, 5};
                    for (int i = 0; i < 5; ++i) {
                        const float bx = cx + X((static_cast<float>(i) - 2.f) * 4.f);
                        g.PathMoveTo(bx, cy - Y(hs[i]));
                        g.PathLineTo(bx, cy + Y(hs[i]));
                    }
                    g.PathStroke(c, 1.1f * ms);
                } else {
                    const float pts[][2] = {{-10, 6}, {-6, -2}, {-3, 3}, {0, -7}, {3, 0}, {6, -3}, {10, 6}};
                    for (const auto& pt : pts) g.PathLineTo(cx + X(pt[0]), cy + Y(pt[1]));
                    g.PathStroke(c, 1.2f * ms, ELineJoin::Round);
                }
                break;
            case kPlotZoom:
                g.DrawLine(c, cx - X(6), cy, cx + X(6), cy, 1.2f * ms);
                // The horizontal bar alone is a minus; the second bar makes it a plus for v of 1
                // or more.
                if (v >= 1) g.DrawLine(c, cx, cy - Y(6), cx, cy + Y(6), 1.2f * ms);
                break;
            case kScoop:
                // A value of 1 draws a bowl-shaped curve, any other a straight line rising to the
                // right.
                if (v == 1) {
                    g.PathClear();
                    g.PathMoveTo(cx - X(7), cy - Y(4));
                    g.PathQuadraticBezierTo(cx, cy + Y(9), cx + X(7), cy - Y(4));
                    g.PathStroke(c, 1.5f * scaleX);
                } else {
                    g.DrawLine(c, cx - X(7), cy + Y(4), cx + X(7), cy - Y(4), 1.5f * ms);
                }
                break;
            case kAssistantButton: {
                // A pulse line with a small spark above its end.
                const float bx = X(x + 25);
                const float pts[][2] = {{0, 0}, {5, 0}, {8, -8}, {12, 8}, {15, 0}, {20, 0}};
                g.PathClear();
                for (const auto& pt : pts) g.PathLineTo(bx + X(pt[0]), cy + Y(pt[1]));
                g.PathStroke(c, 1.3f * ms, ELineJoin::Round);
                g.DrawLine(c, bx + X(25), cy - Y(10), bx + X(25), cy - Y(4), 1.1f * ms);
                g.DrawLine(c, bx + X(22), cy - Y(7), bx + X(28), cy - Y(7), 1.1f * ms);
                drawText(g, "Assistant", x + 61, y, w - 64, h, 17, c, EAlign::Near);
                break;
            }
            default:
                // In the default case the label text chooses the icon: the cross, W and the up
                // arrow are drawn as shapes, anything else as centred text. Changing one of these
                // strings at a call site therefore also changes the drawing.
                if (name == "\u00d7") {
                    g.DrawLine(c, cx - X(6), cy - Y(6), cx + X(6), cy + Y(6), 1.4f * ms);
                    g.DrawLine(c, cx - X(6), cy + Y(6), cx + X(6), cy - Y(6), 1.4f * ms);
                } else if (name == "W") {
                    glyph(g, param::wind, cx, cy, 8 * ms);
                } else if (name == "\u2191") {
                    g.DrawLine(c, cx, cy - Y(6), cx, cy + Y(6), 1.4f * ms);
                    g.PathClear();
                    g.PathMoveTo(cx - X(4), cy - Y(2));
                    g.PathLineTo(cx, cy - Y(6));
                    g.PathLineTo(cx + X(4), cy - Y(2));
                    g.PathStroke(c, 1.4f * ms);
                } else {
                    drawText(g, name.c_str(), x, y, w, h, 17, c, EAlign::Center);
                }
                break;
        }
    };
    // A button is one picture per kind, value, state, size and label; the favourites button shows
    // the selected name and is painted in place (the header keeps it in its own picture).
    if (kind == kFavoritesButton) {
        paint();
    } else {
        // The key slots are ints, so the hash is cut to its low 31 bits, which keeps it
        // non-negative. A null label hashes like an empty one, just as paint treats both alike.
        const int labelHash = static_cast<int>(std::hash<std::string>{}(label ? label : "") & 0x7fffffff);
        stampWidget(g,
                    {kind, v, active ? 1 : 0, static_cast<int>(std::lround(w * 100)),
                     static_cast<int>(std::lround(h * 100)), labelHash},
                    r, paint);
    }
    // Pushed on each call, outside paint, since a button served from its stored picture still
    // needs its hit.
    pushHit(r, v, kind);
}

// The look depends on neither v nor kind, which only go into the hit, so all gears of the same
// pixel phase share one picture. A new visual state would need a slot in the key.
void IntegratedCanvas::gear(IGraphics& g, int v, float x, float y, int kind) {
    const WidgetScope widget(*this);
    stampWidget(g, {kMenuGear, 0, 0, 0, 0, 0}, rectXYWH(x, y, 30, 30), [&] {
        const float cx = X(x + 15), cy = Y(y + 15);
        g.PathClear();
        for (int i = 0; i < 32; ++i) {
            const float a = 2.f * static_cast<float>(M_PI) * static_cast<float>(i) / 32.f;
            // Bit 1 of i changes every two points, so points 0 and 1 lie on the outer radius, 2
            // and 3 on the inner, and so on. The 32 points make 8 teeth.
            const float r = (i & 2) == 0 ? 9.9f : 7.722f;
            g.PathLineTo(cx + X(r * std::cos(a)), cy + Y(r * std::sin(a)));
        }
        g.PathClose();
        g.PathFill(IColor::RGB(155, 149, 139));
        // The hub is not cut out but painted over in the fill colour of an inactive button, so it
        // looks like a hole only on a similar background.
        g.FillCircle(IColor::RGB(41, 40, 37), cx, cy, 3.96f * minScale());
    });
    pushHit(rectXYWH(x, y, 30, 30), v, kind);
}

// Draws a circular arrow at a fixed size and pushes the group as the hit's value, which is how one
// reset button is told from another.
void IntegratedCanvas::reset(IGraphics& g, int group, float x, float y) {
    const WidgetScope widget(*this);
    stampWidget(g, {kReset, 0, 0, 0, 0, 0}, rectXYWH(x, y, 34, 34), [&] {
        const float cx = X(x + 17), cy = Y(y + 17), r = 9.86f * minScale();
        g.DrawArc(muted, cx, cy, r, 40.1f, 338.f, 1.25f * scaleX);
        // Arrow head at the arc's upper end (338°), pointing along the turn.
        const float a = toRad(338.f);
        // The arc's end as a point, which lies left of the top. At scale 1, 338 degrees gives
        // about 3.7 left of the centre and 9.1 above it. Changing the arc's end angle means
        // changing the angle here as well.
        const float ex = cx + r * std::cos(a), ey = cy + r * std::sin(a);
        const float h = 3.6f * minScale();
        g.PathClear();
        g.PathMoveTo(ex + h, ey - h * 0.2f);
        g.PathLineTo(ex - h * 0.6f, ey - h * 1.2f);
        g.PathLineTo(ex - h * 0.4f, ey + h * 1.0f);
        g.PathClose();
        g.PathFill(muted);
    });
    pushHit(rectXYWH(x, y, 34, 34), group, kReset);
}

// The button is lit when the stored listen id equals its own. The flag fxSlot selects both which
// stored id is read and which kind of hit is pushed, so the two must stay paired.
void IntegratedCanvas::phone(IGraphics& g, int id, float x, float y, bool fxSlot) {
    const WidgetScope widget(*this);
    const int current = fxSlot ? plugin.fxListen.load(std::memory_order_relaxed)
                               : plugin.listen.load(std::memory_order_relaxed);
    const bool active = current == id;
    // One picture per state.
    stampWidget(g, {kListen, active ? 1 : 0, 0, 0, 0, 0}, rectXYWH(x, y, 36, 36), [&] {
        const float cx = X(x + 18), cy = Y(y + 18), ms = minScale();
        g.FillCircle(active ? IColor::RGB(101, 80, 45) : IColor::RGB(51, 50, 49), cx, cy, 16 * ms);
        g.DrawCircle(line, cx, cy, 16 * ms, 0.8f * scaleX);
        const IColor c = active ? accent : muted;
        // The headband is the upper half circle of radius 7 around x + 18, so its ends fall at x +
        // 11 and x + 25, where the two ear pieces are drawn. Moving or resizing one means
        // adjusting the other.
        g.DrawArc(c, X(x + 18), Y(y + 17), 7 * ms, -90, 90, 1.8f * scaleX);
        g.DrawLine(c, X(x + 11), Y(y + 18), X(x + 11), Y(y + 25), 2.3f * ms);
        g.DrawLine(c, X(x + 25), Y(y + 18), X(x + 25), Y(y + 25), 2.3f * ms);
    });
    pushHit(rectXYWH(x, y, 36, 36), id, fxSlot ? kFxListen : kListen);
}

// Draws an icon centred on cx, cy in a space where 1 equals s pixels and negative v points up. An
// id without a case draws nothing. The colours are fixed, so an active button does not tint its
// glyph.
void IntegratedCanvas::glyph(IGraphics& g, int id, float cx, float cy, float s) {
    const float w = (id == param::tone || id == param::deess) ? 1.125f : 0.975f;
    auto P = [&](float u, float v) { return std::pair<float, float>(cx + u * s, cy + v * s); };
    // Clears and strokes by itself, so each call is a finished line and must not be placed inside
    // a path that is still being built.
    auto poly = [&](std::initializer_list<std::pair<float, float>> pts) {
        g.PathClear();
        for (const auto& [px, py] : pts) g.PathLineTo(px, py);
        g.PathStroke(kIconTone, w, ELineJoin::Round);
    };
    // Takes start, control and end point in that order and only appends to the path; the caller
    // has to clear before and stroke after.
    auto quad = [&](std::pair<float, float> a, std::pair<float, float> c, std::pair<float, float> b) {
        g.PathMoveTo(a.first, a.second);
        g.PathQuadraticBezierTo(c.first, c.second, b.first, b.second);
    };
    switch (id) {
        case param::tone:
            g.PathClear();
            // Two curves that meet at the centre form one S, rising from lower left to upper
            // right.
            quad(P(-1, 0.6f), P(0, 0.6f), P(0, 0));
            quad(P(0, 0), P(0, -0.6f), P(1, -0.6f));
            g.PathStroke(kIconTone, w);
            break;
        case param::deess:
            g.PathClear();
            g.PathMoveTo(P(0.6f, -0.7f).first, P(0.6f, -0.7f).second);
            g.PathCubicBezierTo(P(-0.9f, -1.0f).first, P(-0.9f, -1.0f).second, P(-0.8f, 0.0f).first,
                                P(-0.8f, 0.0f).second, P(0, 0).first, P(0, 0).second);
            g.PathCubicBezierTo(P(0.8f, 0.0f).first, P(0.8f, 0.0f).second, P(0.9f, 1.0f).first,
                                P(0.9f, 1.0f).second, P(-0.6f, 0.7f).first, P(-0.6f, 0.7f).second);
            g.PathStroke(kIconTone, w);
            break;
        case param::ratio: poly({P(-1, 0.8f), P(-0.2f, -0.4f), P(1, -0.7f)}); break;
        case param::attack:
            g.PathClear();
            g.PathMoveTo(P(-1, 0.6f).first, P(-1, 0.6f).second);
            g.PathLineTo(P(-0.2f, 0.6f).first, P(-0.2f, 0.6f).second);
            g.PathQuadraticBezierTo(P(0.2f, -0.7f).first, P(0.2f, -0.7f).second, P(1, -0.7f).first,
                                    P(1, -0.7f).second);
            g.PathStroke(kIconTone, w);
            break;
        case param::release:
            g.PathClear();
            // The attack shape with its two heights swapped, so it starts high and settles low.
            g.PathMoveTo(P(-1, -0.7f).first, P(-1, -0.7f).second);
            g.PathLineTo(P(-0.2f, -0.7f).first, P(-0.2f, -0.7f).second);
            g.PathQuadraticBezierTo(P(0.2f, 0.6f).first, P(0.2f, 0.6f).second, P(1, 0.6f).first,
                                    P(1, 0.6f).second);
            g.PathStroke(kIconTone, w);
            break;
        case param::makeup:
            // The shaft and the arrow head are separate strokes that meet at the tip.
            poly({P(0, 0.9f), P(0, -0.9f)});
            poly({P(-0.5f, -0.4f), P(0, -0.9f), P(0.5f, -0.4f)});
            break;
        case param::mix:
        case param::shape_mix:
            poly({P(-1, -0.6f), P(0, 0), P(1, 0)});
            poly({P(-1, 0.6f), P(0, 0)});
            break;
        case param::knee:
            g.PathClear();
            g.PathMoveTo(P(-1, 0.8f).first, P(-1, 0.8f).second);
            g.PathLineTo(P(-0.3f, 0.1f).first, P(-0.3f, 0.1f).second);
            g.PathQuadraticBezierTo(P(0.1f, -0.3f).first, P(0.1f, -0.3f).second, P(1, -0.5f).first,
                                    P(1, -0.5f).second);
            g.PathStroke(kIconTone, w);
            break;
        case param::hold:
            g.DrawCircle(muted, cx, cy, 0.85f * s, w);
            poly({P(0, -0.55f), P(0, 0), P(0.4f, 0.2f)});
            break;
        case param::low_cut_hz:
            g.PathClear();
            g.PathMoveTo(P(-1, 0.8f).first, P(-1, 0.8f).second);
            g.PathQuadraticBezierTo(P(-0.4f, -0.4f).first, P(-0.4f, -0.4f).second, P(0.1f, -0.4f).first,
                                    P(0.1f, -0.4f).second);
            g.PathLineTo(P(1, -0.4f).first, P(1, -0.4f).second);
            g.PathStroke(kIconTone, w);
            break;
        case param::high_cut_hz:
            g.PathClear();
            g.PathMoveTo(P(-1, -0.4f).first, P(-1, -0.4f).second);
            g.PathLineTo(P(-0.1f, -0.4f).first, P(-0.1f, -0.4f).second);
            g.PathQuadraticBezierTo(P(0.4f, -0.4f).first, P(0.4f, -0.4f).second, P(1, 0.8f).first,
                                    P(1, 0.8f).second);
            g.PathStroke(kIconTone, w);
            break;
        case param::eq_low: poly({P(-1, -0.5f), P(-0.3f, -0.5f), P(0.2f, 0.3f), P(1, 0.3f)}); break;
        case param::eq_mid:
            g.PathClear();
            quad(P(-1, 0.4f), P(-0.25f, 0.4f), P(0, -0.7f));
            // Continues from the peak where quad ended, without a new move, so both flanks belong
            // to one line.
            g.PathQuadraticBezierTo(P(0.25f, 0.4f).first, P(0.25f, 0.4f).second, P(1, 0.4f).first,
                                    P(1, 0.4f).second);
            g.PathStroke(kIconTone, w);
            break;
        case param::eq_high: poly({P(-1, 0.3f), P(-0.2f, 0.3f), P(0.3f, -0.5f), P(1, -0.5f)}); break;
        case param::dehum:
            g.PathClear();
            g.PathMoveTo(P(-1, 0).first, P(-1, 0).second);
            // The first curve's control points lie above the centre line and the second's below
            // it, which gives one full wave.
            g.PathCubicBezierTo(P(-0.6f, -1).first, P(-0.6f, -1).second, P(-0.4f, -1).first,
                                P(-0.4f, -1).second, P(0, 0).first, P(0, 0).second);
            g.PathCubicBezierTo(P(0.4f, 1).first, P(0.4f, 1).second, P(0.6f, 1).first, P(0.6f, 1).second,
                                P(1, 0).first, P(1, 0).second);
            g.PathStroke(kIconTone, w);
            break;
        case param::declick:
            // The spike is only 0.24 wide at its base and reaches 0.9 above the centre; deplosive
            // uses the same outline with a wider and lower peak.
            poly({P(-1, 0.5f), P(-0.12f, 0.5f), P(0, -0.9f), P(0.12f, 0.5f), P(1, 0.5f)});
            break;
        case param::wind:
            for (int i = 0; i < 3; ++i) {
                // The rows lie at -0.55, 0 and 0.55, and the middle one is longer, 1.0 against
                // 0.7. Each is stroked on its own, with its tip bent upwards by 0.3.
                const float oy = -0.55f + 0.55f * static_cast<float>(i);
                const float len = i == 1 ? 1.0f : 0.7f;
                g.PathClear();
                g.PathMoveTo(P(-1, oy).first, P(-1, oy).second);
                g.PathQuadraticBezierTo(P(len - 0.2f, oy).first, P(len - 0.2f, oy).second,
                                        P(len, oy - 0.3f).first, P(len, oy - 0.3f).second);
                g.PathStroke(kIconTone, w);
            }
            break;
        case param::debreath:
            g.PathClear();
            g.PathMoveTo(P(-1, 0).first, P(-1, 0).second);
            g.PathLineTo(P(-0.3f, 0).first, P(-0.3f, 0).second);
            // A bump above the line followed by a shallower dip below it, both ending on the
            // centre line.
            g.PathQuadraticBezierTo(P(0, -0.6f).first, P(0, -0.6f).second, P(0.35f, 0).first,
                                    P(0.35f, 0).second);
            g.PathQuadraticBezierTo(P(0.65f, 0.45f).first, P(0.65f, 0.45f).second, P(1, 0).first,
                                    P(1, 0).second);
            g.PathStroke(kIconTone, w);
            break;
        case param::deplosive:
            poly({P(-1, 0.6f), P(-0.15f, 0.6f), P(0, -0.5f), P(0.15f, 0.6f), P(1, 0.6f)});
            break;
        default: break;
    }
}

}  // namespace orvane
