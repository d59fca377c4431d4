// The overlays painted over the pages: the favourites drop-down, the favourite-name dialog, the
// voice-assistant overlay and the updates panel. Each paints and records its hit areas only.
#include <cmath>
#include <cstdio>

#include "editor/IntegratedCanvas.h"
#include "editor/UpdateNote.h"
#include "editor/ValueText.h"
#include "platform/gfx/Utf8.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

namespace {
// The first number is alpha, as withAlpha shows.
constexpr IColor kBoxTop{245, 43, 41, 38};
constexpr IColor kBoxBottom{245, 32, 30, 28};
constexpr IColor kBoxOutline = IColor::RGB(87, 80, 71);
constexpr IColor kRowText = IColor::RGB(239, 238, 233);
constexpr int kVisibleRows = 12;
// drawFavoritesDropDown appends these after the favourites and counts them with a literal 4, so a
// new entry needs both changed. The position is also the index recorded with kFavoriteAction.
constexpr const char* kActions[] = {"Save favorite...", "Update current preset", "Rename favorite...",
                                    "Delete favorite"};
constexpr float kCentreX = 874.f, kCentreY = 477.5f;
constexpr const char* kCardTitles[] = {"Smooth", "Moderate", "Strong"};
constexpr const char* kCardSubtitles[] = {"Gentle cleanup and tone", "Balanced voice treatment",
                                          "More noticeable correction"};

IColor withAlpha(IColor c, int a) { return {a, c.R, c.G, c.B}; }
}  // namespace

// Lists the favourites first and the actions after them in one scrolling column: row r is a
// favourite while r < n, and action r - n from there on.
void IntegratedCanvas::drawFavoritesDropDown(IGraphics& g) {
    // u times scaleY is always 0.75, so a length in u cancels the vertical scale: a 34 * u row
    // times scaleY is 25.5 at any scale.
    const float u = 0.75f / scaleY;
    const int n = favoritesCount();
    const int rows = n + 4;
    const int visible = std::min(rows, kVisibleRows);
    // Written back to the member, so a scroll position left over from a longer list is pulled into
    // range. With 20 favourites there are 24 rows and the last start is 12; with none the four
    // actions fit and the start is 0.
    favoritesFirstRow = std::clamp(favoritesFirstRow, 0, std::max(0, rows - visible));

    const IRECT box = rectLTRB(1196, 67 + 5 * u, 1496, 67 + 17 * u + static_cast<float>(visible) * 34 * u);
    g.FillRoundRect(IPattern::Vertical(box, kBoxTop, kBoxBottom), box, 9 * u * minScale());
    g.DrawRoundRect(kBoxOutline, box, 6.75f, 0.75f);

    for (int j = 0; j < visible; ++j) {
        const int r = favoritesFirstRow + j;
        const float rowTop = 67 + 11 * u + static_cast<float>(j) * 34 * u;
        // Favourites and the first action, at r == n, are open at any time; the other three need a
        // selected favourite. With n = 3 and nothing selected, rows 0 to 3 are enabled and 4 to 6
        // dimmed.
        const bool enabled = r <= n || selectedFavorite >= 0;
        const std::string name = r < n ? favoriteName(r) : std::string(kActions[r - n]);
        drawTextBox(g, name.c_str(), 1196 + 14 * u, rowTop, 1496 - 14 * u, rowTop + 34 * u, 20 * u,
                    withAlpha(kRowText, enabled ? 255 : 89), EAlign::Near);
        // A dimmed row records no hit. Favourite 0 and action 0 share the index 0, and only the
        // hit's kind tells them apart.
        if (enabled)
            pushHit(rectLTRB(1196 + 6 * u, rowTop, 1496 - 6 * u, rowTop + 34 * u), r < n ? r : r - n,
                    r < n ? kFavoriteRow : kFavoriteAction);
    }
}

// Serves both saving and renaming: renaming changes the title and the button's word, but
// kNameCommit with index 0 is passed either way, so the hit alone does not tell which is meant.
void IntegratedCanvas::drawNameDialog(IGraphics& g) {
    const float u = 0.75f / scaleY;
    const float L = kCentreX - 213 * u, T = kCentreY - 117.5f * u;
    g.FillRect(IColor(68, 0, 0, 0), GetRECT());
    const IRECT box = rectLTRB(L, T, L + 426 * u, T + 235 * u);
    g.FillRoundRect(IPattern::Vertical(box, kBoxTop, kBoxBottom), box, 9 * u * minScale());
    g.DrawRoundRect(kBoxOutline, box, 6.75f, 0.75f);
    drawTextBox(g, renaming ? "Rename favorite" : "Save favorite", L + 27 * u, T + 12 * u, L + 377 * u,
                T + 44 * u, 21 * u, text, EAlign::Near);
    drawTextBox(g, "Name", L + 27 * u, T + 69 * u, L + 327 * u, T + 93 * u, 17 * u, muted, EAlign::Near);
    const IRECT field = rectLTRB(L + 27 * u, T + 100 * u, L + 399 * u, T + 140 * u);
    g.FillRect(IColor::RGB(25, 24, 23), field);
    // The store's message sits between the field and the button, where the button cannot hide it.
    if (!favoritesMessage.empty())
        drawTextBox(g, MakeValidUtf8(favoritesMessage).c_str(), L + 27 * u, T + 141 * u, L + 399 * u,
                    T + 164 * u, 15 * u, accent, EAlign::Center);
    button(g, renaming ? "Rename" : "Save", L + 157 * u, T + 165 * u, 112 * u, 43 * u, 0, kNameCommit, false);
    pushHit(field, 0, kNameField);
    button(g, "x", L + 386 * u, T + 10 * u, 28 * u, 28 * u, 0, kNameClose, false);
}

// Paints one of two screens: the strength cards until a measurement runs, then the wave and
// progress bar. The close button comes before the split, so both screens have it.
void IntegratedCanvas::drawAssistantOverlay(IGraphics& g) {
    const float u = 0.75f / scaleY;
    const float ms = minScale();
    const IRECT all = rectLTRB(0, 0, kDesignWidth, kDesignHeight);
    g.FillRect(IPattern::Vertical(all, IColor::RGB(36, 35, 32), IColor::RGB(25, 25, 24)), all);

    // Close button.
    const float bx = kDesignWidth - 54 * u, by = 18 * u;
    const IRECT square = rectXYWH(bx + 1.5f * u, by + 1.5f * u, 31 * u, 31 * u);
    g.FillRoundRect(IColor::RGB(45, 43, 39), square, 3.75f);
    g.DrawRoundRect(IColor::RGB(140, 133, 123), square, 3.75f, 1.125f);
    g.DrawLine(text, X(bx + 12 * u), Y(by + 12 * u), X(bx + 22 * u), Y(by + 22 * u), 2.2f * u * ms);
    g.DrawLine(text, X(bx + 22 * u), Y(by + 12 * u), X(bx + 12 * u), Y(by + 22 * u), 2.2f * u * ms);
    pushHit(rectXYWH(bx, by, 34 * u, 34 * u), 0, kAssistantClose);

    // Samples point at n + 1 evenly spaced values from 0 to 1 and strokes the path. point returns
    // design coordinates; X and Y are applied here, so callers must not scale them first. n
    // divides, so it must be above 0.
    auto polyline = [&](int n, auto point, const IColor& colour, float width) {
        g.PathClear();
        for (int k = 0; k <= n; ++k) {
            const auto [px, py] = point(static_cast<float>(k) / static_cast<float>(n));
            if (k == 0)
                g.PathMoveTo(X(px), Y(py));
            else
                g.PathLineTo(X(px), Y(py));
        }
        g.PathStroke(colour, width);
    };

    if (!assistantMeasuring()) {
        drawTextBox(g, "Assistant", 20 * u, kCentreY - 174 * u, kDesignWidth - 20 * u, kCentreY - 134 * u,
                    28 * u, text, EAlign::Center);
        drawTextBox(g, "Choose how much to adjust your voice", 20 * u, kCentreY - 129 * u,
                    kDesignWidth - 20 * u, kCentreY - 99 * u, 16 * u, IColor::RGB(163, 155, 143),
                    EAlign::Center);
        drawTextBox(g, "Depois de escolher, de play no audio para analisar cerca de 8 segundos.", 20 * u,
                    kCentreY - 97 * u, kDesignWidth - 20 * u, kCentreY - 73 * u, 16 * u, text,
                    EAlign::Center);
        // Three cards and two 22 * u gaps take 3 * c + 44 * u, so the narrow case leaves 33 * u
        // free on either side; on a wide canvas the cards stop growing at 230 * u.
        const float c = std::min((kDesignWidth - 110 * u) / 3, 230 * u);
        const float t = kCentreY - 54 * u;
        const float s = c / 210;
        for (int i = 0; i < 3; ++i) {
            const float fi = static_cast<float>(i);
            const float xi = (kDesignWidth - 3 * c - 44 * u) / 2 + fi * (c + 22 * u);
            const float cx = xi + c / 2, cy = t + 0.35f * c;
            const IRECT body = rectLTRB(xi + u, t + u, xi + c - u, t + c - u);
            g.FillRoundRect(IPattern::Vertical(body, IColor::RGB(41, 39, 36), IColor::RGB(30, 29, 27)), body,
                            9 * u * ms);
            g.DrawRoundRect(IColor::RGB(86, 80, 71), body, 6.75f, 0.75f);
            g.FillCircle(withAlpha(text, 15), X(cx), Y(cy), 43 * s * scaleY);
            polyline(
                100,
                [&](float tt) {
                    // The first sine is zero at both ends, so the curve starts and finishes at the
                    // height of cy. Later cards get more cycles (1.2, 1.9, 2.6) and more height
                    // (10, 18, 26 times s).
                    return std::pair{
                        cx + (tt - 0.5f) * 76 * s,
                        cy + std::sin(-static_cast<float>(M_PI) * tt) *
                                 std::sin(2 * static_cast<float>(M_PI) * (1.2f + 0.7f * fi) * tt) *
                                 (10 + 8 * fi) * s};
                },
                text, 2.3f * s * scaleX);
            // Card i gets i + 1 marks, centred as a group: for i = 1 their centres lie 6.5 * s
            // left and right of cx, and 3 * s is half a mark.
            for (int k = 0; k <= i; ++k) {
                const float kx = cx + (static_cast<float>(k) - fi / 2) * 13 * s - 3 * s;
                g.FillRoundRect(text, rectXYWH(kx, cy + 49 * s, 6 * s, 5 * s), 2 * s * scaleY);
            }
            drawTextBox(g, kCardTitles[i], xi, t + 0.66f * c, xi + c, t + 0.66f * c + 30 * u, 21 * s, text,
                        EAlign::Center);
            drawTextBox(g, kCardSubtitles[i], xi + 8 * u, t + 0.83f * c, xi + c - 8 * u,
                        t + 0.83f * c + 23 * u, 12.5f * s, IColor::RGB(176, 170, 161), EAlign::Center);
            pushHit(rectLTRB(xi, t, xi + c, t + c), i, kAssistantStrength);
        }
        return;
    }

    // Zero means waiting for audio, anything above it collecting; the heading, wave, bar and
    // caption all switch on this one test.
    const float p = std::clamp(assistantCollected(), 0.f, 1.f);
    drawTextBox(g, "Assistant", 0, kCentreY - 188 * u, kDesignWidth, kCentreY - 146 * u, 28 * u, text,
                EAlign::Center);
    drawTextBox(g, p > 0 ? "Analisando o audio..." : "Reproduza o audio para analisar", 0, kCentreY - 130 * u,
                kDesignWidth, kCentreY - 94 * u, 20 * u, text, EAlign::Center);
    const float W = std::min(kDesignWidth - 100 * u, 640 * u);
    float A = 9 * u;
    double phi = 0.0;
    if (p > 0) {
        // The input level is multiplied by 5 and held between 0.15 and 1, so an input of 0.2 gives
        // the full 48 * u and silence still leaves 7.2 * u. A relaxed load will do, since the
        // number is used alone.
        const float level = 5 * plugin.engine.display().inputLevel.load(std::memory_order_relaxed);
        A = 48 * u * (level < 0.15f ? 0.15f : std::min(1.f, level));
        phi = -4.0 * (now - clockStart);
    }
    const int alphas[] = {216, 158, 99};
    for (int r = 0; r < 3; ++r) {
        const float fr = static_cast<float>(r);
        polyline(
            180,
            [&](float tt) {
                // The three lines differ in cycles (3, 3.45, 3.9) and height (1, 0.8, 0.6 of A),
                // so they drift apart along the width; the first sine pins their ends to the
                // centre line.
                return std::pair{
                    kCentreX + (tt - 0.5f) * W,
                    kCentreY + std::sin(static_cast<float>(M_PI) * tt) *
                                   static_cast<float>(std::sin(2 * M_PI * (3 + 0.45 * fr) * tt + phi)) * A *
                                   (1 - 0.2f * fr)};
            },
            withAlpha(text, alphas[r]), r == 0 ? 1.8f : 1.125f);
    }
    const IRECT track = rectXYWH(kCentreX - 210 * u, kCentreY + 94 * u, 420 * u, 6 * u);
    g.FillRoundRect(IColor::RGB(70, 66, 59), track, 2.25f);
    if (p > 0)
        g.FillRoundRect(text, rectXYWH(kCentreX - 210 * u, kCentreY + 94 * u, 420 * u * p, 6 * u), 2.25f);
    const std::string caption =
        p > 0 ? formatFixed(8.0 * p, 1) + " / 8 s" : std::string("A analise comeca quando o audio tocar.");
    drawTextBox(g, caption.c_str(), 0, kCentreY + 116 * u, kDesignWidth, kCentreY + 144 * u, 16 * u, muted,
                EAlign::Center);
}

void IntegratedCanvas::drawUpdatePanel(IGraphics& g) {
    // Drops the hits recorded before the panel, so the page beneath can no longer be clicked
    // through them. It has to come first: clearing later would drop the panel's own areas too.
    hits.clear();
    g.FillRect(IColor(145, 0, 0, 0), GetRECT());
    const IRECT box = rectLTRB(330, 260, 1418, 740);
    g.FillRoundRect(IPattern::Vertical(box, IColor::RGB(43, 41, 38), IColor::RGB(25, 24, 23)), box,
                    14 * minScale());

    // A value in updateOutcome takes the place of the plug-in's own information. The copy keeps
    // all the texts below on the same snapshot.
    const updates::Snapshot update = updateOutcome ? *updateOutcome : plugin.updateInfo();
    const bool available = update.status == updates::UpdateStatus::Available;
    drawTextBox(g, "Atualiza\u00e7\u00f5es do Orvane Voice", 370, 285, 1378, 335, 31, text, EAlign::Center);
    const std::string installed =
        std::string("Vers\u00e3o instalada: V") + OrvaneIntegratedPOC::kVersionString;
    drawTextBox(g, installed.c_str(), 390, 345, 1358, 375, 21, muted, EAlign::Center);
    // Texts from the manifest are made valid UTF-8 before they are measured or drawn.
    const std::string message = update.message.empty()
                                    ? "Verifique se h\u00e1 uma nova vers\u00e3o dispon\u00edvel."
                                    : MakeValidUtf8(update.message);
    drawTextBox(g, message.c_str(), 390, 395, 1358, 433, 23, available ? accent : text, EAlign::Center);
    if (available) {
        const std::string version = "Nova vers\u00e3o: V" + MakeValidUtf8(update.version);
        drawTextBox(g, version.c_str(), 390, 440, 1358, 472, 22, accent, EAlign::Center);
    }
    const std::vector<std::string> note = wrapUpdateNote(MakeValidUtf8(update.note));
    for (std::size_t j = 0; j < note.size(); ++j) {
        // Four lines end at 485 + 4 * 28 = 597, just above the install notice at 600.
        const float top = 485 + 28 * static_cast<float>(j);
        drawTextBox(g, note[j].c_str(), 410, top, 1338, top + 28, 18, muted, EAlign::Center);
    }
    drawTextBox(g, "Feche os editores antes de instalar a atualiza\u00e7\u00e3o.", 390, 600, 1358, 632, 19,
                muted, EAlign::Center);
    // No button while a check runs, so the panel offers no way to start a second one. Otherwise
    // the same spot holds either the download or the check.
    if (update.status != updates::UpdateStatus::Checking) {
        if (available)
            button(g, "Baixar atualiza\u00e7\u00e3o", 664, 665, 420, 45, 0, kDownloadUpdate, false);
        else
            button(g, "Verificar atualiza\u00e7\u00f5es", 664, 665, 420, 45, 0, kCheckUpdates, false);
    }
    button(g, "\u00d7", 1350, 278, 42, 42, 0, kUpdateClose, false);
}

}  // namespace orvane
