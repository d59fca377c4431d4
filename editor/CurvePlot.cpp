// The LEVELING page's curve: the leveler's steady-state output level for input levels from -60 to
// 0 dB, with a dot that follows the input level.
#include <cmath>
#include <string>

#include "editor/IntegratedCanvas.h"
#include "editor/LevelerCurve.h"
#include "editor/ParamNames.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

namespace {
// Must agree with the right-hand rectangle that Draw leaves out of the backdrop: 1600 - 844 = 756
// wide and 492 - 104 = 388 high.
constexpr float kPanelL = 844, kPanelT = 104, kPanelR = 1600, kPanelB = 492;
constexpr float kGraphL = 904, kGraphR = 1540, kGraphTop = 152, kGraphBottom = 444;
constexpr float kFloorDb = -60.f;
constexpr IColor kGrid = IColor::RGB(52, 49, 45);
// Tied to the 0.2 dB step in curvePlot: 300 * 0.2 covers the 60 dB range exactly, so change both
// together.
constexpr int kSegments = 300;

// Maps -60 dB to 904 and 0 dB to 1540, so -30 dB lands at 1222. There is no clamp here; callers
// keep the level in range.
float xOf(float db) { return kGraphL + (kGraphR - kGraphL) * (db - kFloorDb) / -kFloorDb; }
// Clamps first, so an output beyond the scale runs along the graph's edge. -60 dB gives 444, -30
// dB gives 298 and 0 dB gives 152, since y grows downwards.
float yOf(float db) {
    return kGraphTop +
           (kGraphBottom - kGraphTop) * (1.f - (std::clamp(db, kFloorDb, 0.f) - kFloorDb) / -kFloorDb);
}
}  // namespace

void IntegratedCanvas::curvePlot(IGraphics& g) {
    // Nothing painted inside depends on a parameter, so the key is constant. The curve and dot
    // follow live values and are drawn afterwards, outside the cached picture.
    drawCached(g, kPanelL, kPanelT, kPanelR - kPanelL, kPanelB - kPanelT, {4, 0, 0, 0, 0, 0}, [&] {
        const IRECT panelRect = rectLTRB(kPanelL, kPanelT, kPanelR, kPanelB);
        g.FillRoundRect(IColor::RGB(25, 24, 23), panelRect, 6 * minScale());
        g.DrawRoundRect(line, panelRect, 6 * scaleY, scaleX);
        for (int level = -60; level <= 0; level += 12) {
            const float db = static_cast<float>(level);
            g.DrawLine(kGrid, X(xOf(db)), Y(kGraphTop), X(xOf(db)), Y(kGraphBottom), minScale());
            g.DrawLine(kGrid, X(kGraphL), Y(yOf(db)), X(kGraphR), Y(yOf(db)), minScale());
            const std::string label = std::to_string(level);
            drawTextBox(g, label.c_str(), xOf(db) - 18, 452, xOf(db) + 18, 470, 13, muted, EAlign::Center);
            drawTextBox(g, label.c_str(), 849, yOf(db) - 9, 894, yOf(db) + 9, 13, muted, EAlign::Center);
        }
        // The diagonal marks output equal to input: the curve lies above it where the level is
        // raised and below it where it is lowered.
        g.DrawLine(IColor::RGB(96, 92, 86), X(kGraphL), Y(kGraphBottom), X(kGraphR), Y(kGraphTop),
                   minScale());
        // The title and the axis caption lie clear of the curve: painted with the picture.
        drawTextBox(g, "BOOST / CURVA", kPanelL, kPanelT, kPanelR, 136, 15, IColor::RGB(233, 231, 225),
                    EAlign::Center);
        drawTextBox(g, "Entrada dB", kGraphL, 469, kGraphR, 487, 12, muted, EAlign::Center);
    });

    // Built anew on each call. A setting not copied below stays at its default, so a control added
    // to the page changes the curve only once it is copied here too.
    LevelerCurve curve;
    LevelerSettings& s = curve.settings;  // the defaults, then what the page's controls set
    s.threshold = static_cast<float>(value(param::threshold));
    s.ratio = static_cast<float>(value(param::ratio));
    s.attack = static_cast<float>(value(param::attack));
    s.release = static_cast<float>(value(param::release));
    s.knee = static_cast<float>(value(param::knee));
    s.makeup = static_cast<float>(value(param::makeup));
    s.mix = static_cast<float>(value(param::mix));
    s.upward_on = isOn(param::upward_on);
    s.limit_ceiling = static_cast<float>(value(param::limit_ceiling));
    curve.levelerOn = isOn(param::leveler_on);
    curve.gateOn = isOn(param::gate_on);
    curve.gateThreshold = static_cast<float>(value(param::gate_threshold));
    curve.expandOn = isOn(param::expand_on);
    curve.expandRatio = static_cast<float>(value(param::expand_ratio));
    curve.warmthOn = isOn(param::warmth_on);
    curve.warmth = static_cast<float>(value(param::warmth));
    curve.limitOn = isOn(param::limit_on);

    // One more point than segments, as both ends are included.
    waveX.resize(kSegments + 1);
    waveY.resize(kSegments + 1);
    for (int i = 0; i <= kSegments; ++i) {
        const float in = kFloorDb + 0.2f * static_cast<float>(i);
        waveX[i] = X(xOf(in));
        waveY[i] = Y(yOf(curve.out(in)));
    }
    g.StrokePolyline(accent, waveX.data(), waveY.data(), kSegments + 1, 1.7f * scaleX);

    // The lower limit of 0.001 equals -60 dB and keeps zero out of the logarithm. Silence thus
    // lands on the floor and hides the dot, while a level of 0.1 gives -20 dB.
    const float level =
        20.f *
        std::log10(std::max(plugin.engine.display().inputLevel.load(std::memory_order_relaxed), 0.001f));
    if (level > kFloorDb)
        g.FillCircle(text, X(xOf(std::min(level, 0.f))), Y(yOf(curve.out(level))), 3 * scaleY);
}

}  // namespace orvane
