// The page bodies (main, LEVELING, VOICE SHAPE, CLEAN UP, FX) and the main page's leveling fader.
#include <cmath>

#include "editor/IntegratedCanvas.h"
#include "editor/ParamNames.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace {
// A knob of the VOICE SHAPE and CLEAN UP pages with its switch (-1: none) and listen button.
struct ModuleKnob {
    const char* label;
    int p;
    // Left edge of the knob in design units. The switch and the listen button are placed from it,
    // so moving a knob takes both along.
    float x;
    // sw below 0 makes drawAdvanced draw the Analisar button instead of a switch. A control that
    // also has a knob on the main page uses the same listenId there: 4 for clear_voice, 3 for
    // timbre.
    int sw, listenId;
};
}  // namespace

namespace orvane {

// Page 0 is split into four panels and other pages get a single one; both layouts span 31 to 1717,
// so the outer edges stay put on a page change.
void IntegratedCanvas::drawPanels(IGraphics& g) {
    if (page == 0) {
        panel(g, 31, 518, 863.04f, 371);
        panel(g, 911.32f, 518, 430.08f, 371);
        panel(g, 1357.72f, 518, 291.84f, 371);
        panel(g, 1667, 518, 50, 371);  // the FX column
    } else {
        panel(g, 31, 518, 1686, 371);
    }
}

void IntegratedCanvas::drawMain(IGraphics& g) {
    toggle(g, param::cleanup_on, 52.12f, 526, nullptr, 62, 42);
    drawText(g, "CLEAN UP", 130.12f, 532, 330, 30, 21, text, EAlign::Near);
    toggle(g, param::shape_on, 931.48f, 526, nullptr, 62, 42);
    drawText(g, "VOICE SHAPE", 1009.32f, 532, 330, 30, 21, text, EAlign::Near);
    toggle(g, param::leveler_on, 1376.92f, 526, nullptr, 62, 42);
    drawText(g, "LEVELING", 1455.72f, 532, 196, 30, 21, text, EAlign::Near);

    const struct {
        const char* label;
        int p;
        float knobX;
        int listenId;
        float listenX;
    } knobs[] = {
        {"DAVEV ERUZO", param::clear_voice, 58, 4, 168},  {"DE-REVERB", param::dereverb, 195.6f, 5, 305.6f},
        {"DE-MUSIC", param::demusic, 333.2f, 20, 443.2f}, {"DE-BREATH", param::debreath, 470.8f, 18, 580.8f},
        {"DE-ESS", param::deess, 608.4f, 6, 718.4f},      {"DE-CLIP", param::declip, 746, 7, 856},
        {"TONE", param::tone, 958.36f, 2, 1078.36f},      {"TIMBRE", param::timbre, 1157.08f, 3, 1277.08f},
        {"BOOST", param::boost, 1380, 1, 1500},
    };
    for (const auto& k : knobs) {
        knob(g, k.p, k.label, k.knobX, 646, 140.16f, 157, false);
        phone(g, k.listenId, k.listenX, 653, false);
    }

    // These buttons' states are read here: each with its button, so a change repaints it alone.
    {
        // The braces end the scope with the button; without them it would last to the end of the
        // method and take in the widgets drawn after it.
        const WidgetScope widget(*this);
        button(g, "W", 179.52f, 695, 34.56f, 36, param::wind_on, kSwitch, isOn(param::wind_on));
    }

    labeledToggle(g, param::deplosive_on, 205.72f, 800, "De-plosive", 140);
    labeledToggle(g, param::dehum_on, 416.92f, 800, "De-hum", 140);
    labeledToggle(g, param::declick_on, 628.12f, 800, "De-click", 145);
    labeledToggle(g, param::low_cut_on, 963.16f, 800, "Low Cut", 91);
    labeledToggle(g, param::high_cut_on, 1158.04f, 800, "High Cut", 91);

    {
        // This button and the next show one parameter: one tests scoop_on and the other its
        // negation, so they light in turn. Both pass kScoop, and the index tells them apart: 0
        // here, 1 on the one lit while scoop_on is on.
        const WidgetScope widget(*this);
        button(g, "/", 1093.72f, 695, 36, 36, 0, kScoop, !isOn(param::scoop_on));
    }
    {
        const WidgetScope widget(*this);
        button(g, "\u222a", 1079.32f, 737, 36, 36, 1, kScoop, isOn(param::scoop_on));
    }

    toggle(g, param::punch, 1472.92f, 800, nullptr, 62, 46);
    drawText(g, "Smooth", 1381.72f, 813, 85, 23, 16, text, EAlign::Center);
    drawText(g, "Punch", 1546, 813, 77, 23, 16, text, EAlign::Near);

    {
        const WidgetScope widget(*this);
        button(g, "\u2191", 1518.24f, 695, 36, 36, param::upward_on, kSwitch, isOn(param::upward_on));
    }

    // The numbers 3, 2 and 1 are page numbers: drawAdvanced gives page to reset in the same way,
    // and gear gets the number together with kPage.
    reset(g, 3, 810.52f, 528);
    gear(g, 3, 852.76f, 530, kPage);
    reset(g, 2, 1257.88f, 528);
    gear(g, 2, 1300.12f, 530, kPage);
    reset(g, 1, 1566.04f, 528);
    gear(g, 1, 1608.28f, 530, kPage);

    drawText(g, "FX", 1667, 532, 50, 30, 19, text, EAlign::Center);
    // The whole FX column is one kPage hit with 4, the number drawFX gives to its reset.
    pushHit(rectLTRB(1667, 518, 1717, 889), 4, kPage);
}

// Draws page 1, page 2 and, for any other number, the clean-up page. A further page needs its own
// branch in the switch choice, the title and the layout, or it shows up as CLEAN UP.
void IntegratedCanvas::drawAdvanced(IGraphics& g) {
    const int sectionSwitch = page == 1 ? param::leveler_on : page == 2 ? param::shape_on : param::cleanup_on;
    toggle(g, sectionSwitch, 51, 526, nullptr, 62, 42);
    drawText(g,
             page == 1   ? "LEVELING"
             : page == 2 ? "VOICE SHAPE"
                         : "CLEAN UP",
             129, 532, 600, 30, 21, text, EAlign::Near);
    reset(g, page, 1624, 528);
    button(g, "\u00d7", 1672, 528, 34, 34, 0, kPage, false);

    // The title sits at 586 but its rule at 813, under the knobs, which end at 652 + 157 = 809; l
    // and r bound both.
    auto sectionTitle = [&](const char* title, float l, float r) {
        drawText(g, title, l, 586, r - l, 28, 19, text, EAlign::Near);
        g.DrawLine(line, X(l), Y(813), X(r), Y(813), minScale());
    };
    auto verticalRule = [&](float x) { g.DrawLine(line, X(x), Y(586), X(x), Y(877), minScale()); };

    if (page == 1) {
        knob(g, param::threshold, "THRESHOLD", 70, 652, 146, 157, false);
        knob(g, param::boost, "BOOST", 1280, 652, 120, 157, false);
        knob(g, param::ratio, "RATIO", 250, 652, 146, 157, false);
        knob(g, param::attack, "ATTACK", 680, 652, 146, 157, false);
        knob(g, param::release, "RELEASE", 1040, 652, 146, 157, false);
        knob(g, param::makeup, "GAIN", 1415, 652, 120, 157, false);
        knob(g, param::mix, "MIX", 1550, 652, 120, 157, false);
        knob(g, param::knee, "KNEE", 430, 652, 146, 157, false);
        knob(g, param::hold, "HOLD", 860, 652, 146, 157, false);

        // sw is the on/off parameter and p the number beside it. The columns are absolute: Limit's
        // label ends at 1580 + 55 = 1635, exactly where its box starts.
        const struct {
            int sw;
            const char* label;
            float labelX, labelW;
            int p;
            float boxX, boxW, switchX;
        } rows[] = {
            {param::gate_on, "Gate", 142, 60, param::gate_threshold, 210, 90, 72},
            {param::expand_on, "Expand", 410, 75, param::expand_ratio, 490, 90, 340},
            {param::sidechain_on, "SC Filter", 745, 105, param::sidechain_hz, 858, 90, 675},
            {param::limit_on, "Limit", 1580, 55, param::limit_ceiling, 1635, 70, 1510},
        };
        for (const auto& row : rows) {
            // The switch, the value box and the label: what changes lies inside their hits.
            const WidgetScope widget(*this);
            toggle(g, row.sw, row.switchX, 816, nullptr, 62, 46);
            const IRECT box = rectLTRB(row.boxX, 822, row.boxX + row.boxW, 856);
            g.FillRoundRect(IColor::RGB(26, 25, 23), box, 3 * scaleY);
            const std::string shown = number(row.p);
            g.DrawText(IText(17 * scaleY, text, "Orvane", EAlign::Center), shown.c_str(), box);
            // The box and the label both record row.p, not row.sw; the kinds kReadout and kLabel
            // tell the two apart.
            pushHit(box, row.p, kReadout);
            const IRECT labelRect = rectLTRB(row.labelX, 828, row.labelX + row.labelW, 851);
            g.DrawText(IText(17 * scaleY, text, "Orvane", EAlign::Near), row.label, labelRect);
            pushHit(labelRect, row.p, kLabel);
        }
        toggle(g, param::auto_gain, 1272, 816, nullptr, 62, 46);
        drawText(g, "Vincular Gain", 1342, 828, 150, 23, 17, text, EAlign::Near);
        {
            const WidgetScope widget(*this);
            button(g, "\u2191", 394, 698, 36, 36, param::upward_on, kSwitch, isOn(param::upward_on));
        }
        const bool punchOn = isOn(param::punch);
        drawText(g, "Smooth", 960, 828, 80, 23, 17, punchOn ? muted : text, EAlign::Center);
        toggle(g, param::punch, 1048, 816, nullptr, 62, 46);
        drawText(g, "Punch", 1120, 828, 90, 23, 17, punchOn ? text : muted, EAlign::Near);
        sectionTitle("COMPRESSAO", 62, 610);
        sectionTitle("TEMPO", 672, 1220);
        sectionTitle("SAIDA", 1280, 1685);
        verticalRule(640);
        verticalRule(1250);
    } else if (page == 2) {
        const ModuleKnob knobs[] = {
            {"LOW", param::eq_low, 70, param::eq_low_on, 8},
            {"MID", param::eq_mid, 313, param::eq_mid_on, 9},
            {"HIGH", param::eq_high, 556, param::eq_high_on, 10},
            {"LOW CUT", param::low_cut_hz, 799, param::low_cut_on, 11},
            {"HIGH CUT", param::high_cut_hz, 1042, param::high_cut_on, 12},
            {"TIMBRE", param::timbre, 1285, param::timbre_on, 3},
            {"MIX", param::shape_mix, 1528, param::shape_mix_on, 13},
        };
        for (const auto& k : knobs) {
            knob(g, k.p, k.label, k.x, 652, 146, 157, false);
            // Centres the 62 wide switch under the 146 wide knob: 42 + 31 = 73.
            toggle(g, k.sw, k.x + 42, 810, nullptr, 62, 46);
            phone(g, k.listenId, k.x + 139, 659, false);
        }
        sectionTitle("EQ / 3 BANDAS", 62, 722);
        sectionTitle("CORTES", 790, 1210);
        sectionTitle("TIMBRE / MIX", 1280, 1680);
        verticalRule(750);
        verticalRule(1240);
    } else {
        const ModuleKnob knobs[] = {
            {"DAVEV ERUZO", param::clear_voice, 44, param::clear_voice_on, 4},
            {"DE-REVERB", param::dereverb, 210.5f, param::dereverb_on, 5},
            {"DE-MUSIC", param::demusic, 377, -1, 20},
            {"WIND", param::wind, 543.5f, param::wind_on, 16},
            {"DE-BREATH", param::debreath, 710, param::debreath_on, 18},
            {"DE-ESS", param::deess, 876.5f, param::deess_on, 6},
            {"DE-PLOSIVE", param::deplosive, 1043, param::deplosive_on, 19},
            {"DE-HUM", param::dehum, 1209.5f, param::dehum_on, 14},
            {"DE-CLIP", param::declip, 1376, param::declip_on, 7},
            {"DE-CLICK", param::declick, 1542.5f, param::declick_on, 15},
        };
        for (const auto& k : knobs) {
            knob(g, k.p, k.label, k.x, 652, 140.16f, 157, false);
            // The button has a fixed x of 377, which is DE-MUSIC's own k.x. Moving that entry
            // means changing both, and a second entry with sw at -1 would draw its button on the
            // same spot.
            if (k.sw >= 0)
                toggle(g, k.sw, k.x + 30, 810, nullptr, 62, 46);
            else
                button(g, "Analisar", 377, 817, 120, 30, 0, kAnalyse, false);
            phone(g, k.listenId, k.x + 110, 659, false);
        }
    }
}

// Lays out three columns, each 562 to the right of the one before: the switches are at 61, 623 and
// 1185, the dividers at 593 and 1155.
void IntegratedCanvas::drawFX(IGraphics& g) {
    toggle(g, param::fx_on, 49, 524, nullptr, 62, 42);
    drawText(g, "FX", 129, 532, 200, 30, 21, text, EAlign::Near);
    reset(g, 4, 1624, 528);
    button(g, "\u00d7", 1672, 528, 34, 34, 0, kPage, false);

    toggle(g, param::fx_reverb_on, 61, 588, nullptr, 62, 38);
    drawText(g, "REVERB", 131, 592, 362, 26, 19, text, EAlign::Near);
    toggle(g, param::fx_stereo_on, 623, 588, nullptr, 62, 38);
    drawText(g, "STEREO", 693, 592, 362, 26, 19, text, EAlign::Near);
    toggle(g, param::fx_delay_on, 1185, 588, nullptr, 62, 38);
    drawText(g, "DELAY", 1255, 592, 362, 26, 19, text, EAlign::Near);

    for (float x : {593.f, 1155.f}) g.DrawLine(line, X(x), Y(584), X(x), Y(878), minScale());
    for (auto [l, r] : {std::pair{55.f, 569.f}, std::pair{617.f, 1131.f}, std::pair{1179.f, 1693.f}})
        g.DrawLine(line, X(l), Y(788), X(r), Y(788), minScale());

    knob(g, param::fx_reverb, "Reverb", 141, 644, 146, 142, false);
    knob(g, param::fx_size, "Size", 346, 644, 146, 142, false);
    // The last argument is true for the three listen buttons here and false on the other pages,
    // where 1, 2 and 3 already belong to boost, tone and timbre.
    phone(g, 1, 281, 650, true);
    knob(g, param::fx_decay, "Decay", 151, 810, 100, 75, true);
    knob(g, param::fx_reverb_tone, "Tone", 376, 810, 100, 75, true);

    knob(g, param::fx_stereo, "", 801, 632, 146, 152, false);
    phone(g, 2, 939, 639, true);
    knob(g, param::fx_width, "Width", 663, 810, 100, 75, true);
    knob(g, param::fx_center, "Center", 823, 810, 100, 75, true);
    knob(g, param::fx_stereo_mix, "Mix", 983, 810, 100, 75, true);

    knob(g, param::fx_delay, "Delay", 1191, 644, 146, 142, false);
    knob(g, param::fx_time, "Time", 1351, 644, 146, 142, false);
    knob(g, param::fx_feedback, "Feedback", 1511, 644, 146, 142, false);
    phone(g, 3, 1651, 650, true);
    knob(g, param::fx_delay_tone, "Tone", 1386, 810, 100, 75, true);
}

// Moves the handle as a meter of the leveler's output level, or shows the dragged position while
// faderDrag is set. The metering goes on during a drag, so the handle returns to a current level
// afterwards.
void IntegratedCanvas::drawLevelingFader(IGraphics& g) {
    // The first paint has no earlier time and assumes 0.033. The lower bound keeps a clock that
    // steps back from pushing the level away from its target; the upper one limits the jump after
    // a long pause.
    const double dt = faderTime > 0 ? std::clamp(now - faderTime, 0.0, 0.2) : 0.033;
    faderTime = now;
    // With the leveler off, the boost near 0 or bypass on, the level drops to the bottom at once
    // instead of gliding there.
    if (value(param::leveler_on) > 0.5 && value(param::boost) > 1e-4) {
        if (isOn(param::bypass)) {
            faderLevel = -24.f;
        } else {
            const float in = plugin.engine.display().levelerInLevel.load(std::memory_order_relaxed);
            const float out = plugin.engine.display().levelerOutLevel.load(std::memory_order_relaxed);
            // A silent input sends the target to the bottom whatever the output holds. The 1e-6
            // floor stops the result at -120 dB: a zero would give minus infinity, which would
            // stay in faderLevel and become NaN at the next finite target. An output of 0.5 gives
            // about -6 dB.
            const float target = in <= 1e-5f ? -24.f : 20.f * std::log10(std::max(out, 1e-6f));
            // Exponential glide with a time constant of 0.12, worked out from dt so that its speed
            // does not depend on the paint rate: a dt of 0.033 covers about 24 percent of the gap,
            // 0.2 about 81.
            faderLevel += static_cast<float>(1.0 - std::exp(-dt / 0.12)) * (target - faderLevel);
        }
    } else {
        faderLevel = -24.f;
    }

    pushHit(rectLTRB(1576, 644, 1614, 788), 0, kFader);
    const IRECT track = rectLTRB(1585, 650, 1605, 782);
    g.FillRoundRect(IColor::RGB(16, 18, 15), track, 4 * scaleY);
    g.DrawRoundRect(line, track, 4 * scaleY, 0.75f);
    g.DrawLine(IColor::RGB(89, 82, 66), X(1595), Y(658), X(1595), Y(774), 0.8f * minScale());

    for (int level : {0, -6, -12, -18, -24}) {
        // 0 dB lies at 660 and -24 dB at 772, so -6 dB is at 688. The handle uses the same 660 and
        // 112; change them together or it no longer points at its tick.
        const float y = 660.f + 112.f * (static_cast<float>(level) / -24.f);
        g.DrawLine(muted, X(1609), Y(y), X(1615), Y(y), 0.8f * minScale());
        const std::string label = (level > 0 ? "+" : "") + std::to_string(level);
        drawText(g, label.c_str(), 1617, y - 7, 29, 14, 10, level == 0 ? text : muted, EAlign::Near);
    }
    drawText(g, "dB", 1616, 633, 30, 14, 10, muted, EAlign::Near);

    // t runs from 0 at the top to 1 at the bottom, while dragValue runs the other way. The metered
    // level can leave the scale and is held to it here: -6 gives 0.25, -120 gives 1.
    float t;
    if (faderDrag)
        t = static_cast<float>(1.0 - dragValue);
    else
        t = faderLevel < -24.f ? 1.f : std::min(faderLevel, 0.f) / -24.f;
    // The handle reaches 9 either way, so it spans 651 to 781 at its extremes, just within the
    // track's 650 to 782.
    const float y = 660.f + 112.f * t;
    const IRECT handle = rectLTRB(1587, y - 9, 1603, y + 9);
    g.FillRoundRect(IPattern::Vertical(handle, IColor::RGB(202, 187, 147), IColor::RGB(110, 99, 74)), handle,
                    2 * minScale());
    g.DrawRoundRect(IColor::RGB(174, 151, 101), handle, 2 * minScale(), 0.8f);
    g.DrawLine(IColor::RGB(42, 39, 30), X(1589), Y(y), X(1601), Y(y), 0.8f * minScale());
}

}  // namespace orvane
