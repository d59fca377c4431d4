// Frame composition, the cached page body, header, footer, menu and About panel.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "editor/IntegratedCanvas.h"
#include "editor/ParamNames.h"
#include "editor/ValueText.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

namespace {
constexpr IColor kBackTop = IColor::RGB(43, 41, 38);
constexpr IColor kBackBottom = IColor::RGB(25, 24, 23);
constexpr const char* kCredit = "Orvane Voice  ·  voice repair and enhancement";
constexpr const char* kAboutCredit = "Made by Orvane for clear dialogue";
// The vertical extent of the body and panels layers. The plots end at 492 and the footer rule lies
// at 914, both outside it, so repainting the body leaves them alone.
constexpr float kBodyTop = 510.f, kBodyBottom = 910.f;
constexpr float kHeaderBottom = 100.f;  // the header's layer: its widgets and the backdrop beneath
// The meter's rectangle, drawn over the backdrop, with a margin for its antialiased edges.
constexpr float kMeterLeft = 1609.f, kMeterTop = 100.f, kMeterRight = 1719.f, kMeterBottom = 496.f;
// What the main page draws over its body every frame: the leveling fader and the limiter readout.
constexpr float kFaderLeft = 1570.f, kFaderTop = 626.f, kFaderRight = 1652.f, kFaderBottom = 792.f;
// This rectangle and the fader's must stay inside the body's extent, because drawBody erases the
// last frame's readout and fader by copying these areas back from bodyLayer.
constexpr float kLimitLeft = 1357.72f, kLimitTop = 859.f, kLimitRight = 1649.56f, kLimitBottom = 881.f;
}  // namespace

IntegratedCanvas::IntegratedCanvas(OrvaneIntegratedPOC& owner, const IRECT& bounds, IBitmap wm, IBitmap clear,
                                   IBitmap reverb, IBitmap clip)
    : IControl(bounds),
      plugin(owner),
      wordmark(std::move(wm)),
      repairClear(std::move(clear)),
      repairReverb(std::move(reverb)),
      repairClip(std::move(clip)) {
    // Seconds on the same steady clock that Draw uses for `now`, so the two can be subtracted and
    // a change of the system time does not disturb them.
    clockStart = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count()) /
                 1e9;
    favorites.load();
}

// Repeats the detach work in case the control is destroyed without it. A second call ends no
// gesture, since the first one set dragParam to -1.
IntegratedCanvas::~IntegratedCanvas() { OnDetach(); }

void IntegratedCanvas::OnDetach() {
    // The window closes during a drag: the host must not be left with an open gesture.
    if (dragParam >= 0) {
        plugin.EndInformHostOfParamChangeFromUI(dragParam);
        dragParam = -1;
        faderDrag = false;
    }
    textEntryParam = -1;
}

// ---------------------------------------------------------------- parameters

double IntegratedCanvas::value(int p) const {
    // Notes the read as well as returning the value. drawBody decides what to repaint from these
    // notes, so drawing code that fetched a parameter straight from the plugin would leave its
    // widget stale when that parameter changed.
    if (p >= 0 && p < kParameterCount) readParams.set(static_cast<std::size_t>(p));
    return plugin.GetParam(p)->Value();
}

// Clamped twice: first the plain value to the parameter's own range, then the converted result to
// 0..1, which absorbs rounding in the conversion.
double IntegratedCanvas::toNormalized(int p, double v) const {
    return std::clamp(plugin.GetParam(p)->ToNormalized(orvane::clampToParameter(static_cast<Param>(p), v)),
                      0.0, 1.0);
}

double IntegratedCanvas::fromNormalized(int p, double n) const {
    return plugin.GetParam(p)->FromNormalized(std::clamp(n, 0.0, 1.0));
}

double IntegratedCanvas::normalized(int p) const { return toNormalized(p, value(p)); }

// Sends a complete begin, value, end sequence in one call, for changes made in a single step. A
// drag keeps its gesture open instead, and OnDetach closes it if the window goes away.
void IntegratedCanvas::sendGesture(int p, double n) {
    plugin.BeginInformHostOfParamChangeFromUI(p);
    plugin.SendParameterValueFromUI(p, std::clamp(n, 0.0, 1.0));
    plugin.EndInformHostOfParamChangeFromUI(p);
}

// ---------------------------------------------------------------- small operations

void IntegratedCanvas::revealParameter(int index) {
    // The deadlines below count from `now`, which Draw sets, so they run from the last drawn frame
    // rather than from this call.
    topic = index;
    if (index == param::clear_voice || index == param::timbre || index == param::dereverb ||
        index == param::deess || index == param::declip) {
        educationUntil = now + 2.4;
        toneOverlayUntil = 0.0;
    } else if (index == param::demusic) {
        // Unlike the other branches, this one also leaves plot mode, and its display time is 1.0
        // second instead of 2.4.
        plotMode = false;
        toneOverlayUntil = 0.0;
        educationUntil = now + 1.0;
    } else {
        // These comparisons rely on the order of the parameter indices: low_cut_hz to eq_high must
        // stay one unbroken run, with the tone controls inside it. Indices past eq_high get the
        // education picture, and the run itself gets the tone overlay.
        educationUntil = index > param::eq_high ? now + 2.4 : 0.0;
        toneOverlayUntil = (index == param::tone || (index >= param::low_cut_hz && index <= param::eq_high))
                               ? now + 2.4
                               : 0.0;
    }
}

FavoriteValues IntegratedCanvas::presetSnapshot() const {
    FavoriteValues values{};
    for (std::size_t k = 0; k < kFavoriteParameters.size(); ++k)
        values[k] = static_cast<float>(value(indexOf(kFavoriteParameters[k])));
    return values;
}

// Opens the name dialog and closes what it replaces: a parameter's text entry and the favorites
// list. The dialog state is set before the graphics check, so it holds even when no text field can
// be created. Renaming without a selected favorite starts from an empty name.
void IntegratedCanvas::startPresetName(bool rename) {
    textEntryParam = -1;
    renaming = rename;
    nameDialogOpen = true;
    favoritesOpen = false;
    favoritesMessage.clear();
    const std::string initial =
        rename && selectedFavorite >= 0 ? favoriteName(selectedFavorite) : std::string();
    IGraphics* ui = GetUI();
    if (!ui) return;
    IText style(15, text, "Orvane", EAlign::Near);
    style.mTextEntryBGColor = IText().mTextEntryBGColor;
    style.mTextEntryFGColor = IText().mTextEntryFGColor;
    // Dividing by scaleY cancels the page scale vertically: the field is 40 * k design units high,
    // which comes to 40 * 0.75 = 30 units after scaling, whatever the window's size.
    const float k = 0.75f / scaleY;
    ui->CreateTextEntry(*this, style,
                        rectLTRB(874 - 186 * k, 477.5f - 17.5f * k, 874 + 186 * k, 477.5f + 22.5f * k),
                        initial.c_str(), -1);
    SetDirty();
}

void IntegratedCanvas::closeAssistant() {
    assistantOpen = false;
    plotMode = false;
    SetDirty();
}

// ---------------------------------------------------------------- frame

void IntegratedCanvas::Draw(IGraphics& g) {
    // The scale and time are set first because everything drawn below uses them. The backdrop must
    // come before the header and body, whose layers copy from it, and the overlays come last so
    // that they lie on top.
    const IRECT& r = GetRECT();
    scaleX = r.W() / kDesignWidth;
    scaleY = r.H() / kDesignHeight;
    now = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count()) /
          1e9;
    // Hit areas are rebuilt on each frame. Parts that are copied from a layer instead of painted
    // must therefore put back the hits they saved, or they would be visible but not clickable.
    hits.clear();
    // The frame still shows the last one, with nothing laid over it: what has not changed since
    // need not be copied again.
    const bool intact = frameClean && framedScale == std::array<float, 3>{g.GetDrawScale(), scaleX, scaleY} &&
                        !g.HasOpenTextEntry();

    const bool advanced = page >= 1 && page <= 3;
    const float plotWidth = advanced ? 796.f : 1569.f;
    // The backdrop is copied only where nothing opaque is painted over it next: the header strip,
    // the plots and the page body come from layers of their own.
    const IRECT covered[] = {rectLTRB(0, 0, kDesignWidth, kHeaderBottom),
                             rectLTRB(0, kBodyTop, kDesignWidth, kBodyBottom),
                             rectLTRB(31 - 1, 104 - 1, 31 + plotWidth + 1, 104 + 388 + 1),
                             rectLTRB(844 - 1, 104 - 1, 844 + 756 + 1, 104 + 388 + 1)};
    // The fourth rectangle is the right-hand plot, which exists only on pages 1 to 3. Elsewhere
    // the wide plot already covers that area, so three are passed.
    drawBackdrop(g, covered, advanced ? 4 : 3, intact);
    drawHeader(g, intact);

    drawPlot(g, 31, 104, plotWidth, 388);
    if (advanced) drawRightPlot(g);
    drawMeter(g);
    drawBody(g, intact);
    if (page == 0) {
        drawLevelingFader(g);
        const std::string limit =
            "AUTO LIMIT  " +
            orvane::formatToneValue(plugin.engine.display().autoLimitDb.load(std::memory_order_relaxed)) +
            " dB";
        drawTextBox(g, limit.c_str(), kLimitLeft, kLimitTop, kLimitRight, kLimitBottom, 14, muted,
                    EAlign::Center);
    }

    if (favoritesOpen) drawFavoritesDropDown(g);
    // The name dialog and the assistant overlay take every click while they are open.
    if (nameDialogOpen) {
        hits.clear();
        drawNameDialog(g);
    }
    if (assistantOpen) {
        hits.clear();
        drawAssistantOverlay(g);
    }
    if (menuOpen) drawMenu(g);
    if (aboutOpen) drawAbout(g);
    if (updatesOpen) drawUpdatePanel(g);

    // An open overlay makes the next frame copy everything again. That wipes the overlay once it
    // closes, and it keeps the About panel's translucent shade from darkening further with every
    // frame.
    frameClean =
        !(favoritesOpen || nameDialogOpen || assistantOpen || menuOpen || aboutOpen || updatesOpen) &&
        !g.HasOpenTextEntry();
    framedScale = {g.GetDrawScale(), scaleX, scaleY};
}

// The gradient always spans the whole page, not the given area, so a part filled on its own joins
// its surroundings without a visible edge.
void IntegratedCanvas::fillBackground(IGraphics& g, const IRECT& area) {
    g.FillRect(IPattern::Linear(0, 0, X(kDesignWidth), Y(kDesignHeight), kBackTop, kBackBottom), area);
}

void IntegratedCanvas::drawBackdrop(IGraphics& g, const IRECT* covered, int count, bool intact) {
    // What never changes between frames: painted once per scale, then copied.
    const bool stale = !g.CheckLayer(backdropLayer) || backdropScaleX != scaleX || backdropScaleY != scaleY;
    if (stale) {
        g.StartLayer(this, rectLTRB(0, 0, kDesignWidth, kDesignHeight), true);
        fillBackground(g, rectLTRB(0, 0, kDesignWidth, kDesignHeight));
        g.DrawLine(line, 0, Y(90), X(kDesignWidth), Y(90), minScale());
        const IRECT card = rectLTRB(28, 12, 238, 78);
        g.FillRoundRect(IPattern::Diagonal(card, IColor::RGB(41, 40, 37), IColor::RGB(37, 36, 33)), card,
                        4 * minScale());
        g.DrawRoundRect(line, card, 4 * scaleY, 1.3f * scaleX);
        g.DrawFittedBitmap(wordmark, rectLTRB(43, 22, 223, 68));
        drawFooter(g);
        backdropLayer = g.EndLayer();
        backdropScaleX = scaleX;
        backdropScaleY = scaleY;
    }
    // A newly painted backdrop is laid down in full even over an intact frame, because the picture
    // on screen came from the old layer.
    if (intact && !stale) {
        // Only what is drawn over the backdrop every frame: the meter and the kit's corner resizer.
        g.DrawLayerPart(backdropLayer, rectLTRB(kMeterLeft, kMeterTop, kMeterRight, kMeterBottom), true);
        const IRECT corner = g.CornerResizerBounds();
        if (!corner.Empty()) g.DrawLayerPart(backdropLayer, corner, true);
        return;
    }
    // Copies the backdrop around the covered rectangles; whatever is drawn there next has to be
    // opaque.
    g.DrawLayerAround(backdropLayer, covered, count, true);
}

void IntegratedCanvas::drawHeader(IGraphics& g, bool intact) {
    // The header changes only with its buttons' states: kept in a layer with its hits, like the body.
    const HeaderKey key{assistantOpen,
                        favoritesOpen,
                        selectedFavorite,
                        selectedFavorite >= 0 ? favoriteName(selectedFavorite) : std::string(),
                        static_cast<float>(value(param::bypass)),
                        scaleX,
                        scaleY};
    // Anything that alters the header's look must be part of the key. A favorite's name is
    // included beside its index, so a rename alone also repaints the header.
    if (headerKeyValid && key == headerKey && g.CheckLayer(headerLayer)) {
        hits.insert(hits.end(), headerHits.begin(), headerHits.end());
        if (intact) return;  // still on screen
    } else {
        const size_t first = hits.size();
        g.ReleaseLayer(headerLayer);
        g.StartLayer(this, rectLTRB(0, 0, kDesignWidth, kHeaderBottom), true, false);
        // Starts from the backdrop's pixels, so the layer holds its own background and can be
        // copied over the old header without blending.
        g.DrawLayer(backdropLayer, true);
        button(g, "\u2301   Assistant", 1000, 24, 180, 43, 0, kAssistantButton, assistantOpen);
        button(g, "Favorites  \u2304", 1196, 24, 300, 43, 0, kFavoritesButton, favoritesOpen);
        drawText(g, "Bypass", 1507, 30, 70, 36, 17, text, EAlign::Near);
        toggle(g, param::bypass, 1582, 17, nullptr, 84, 58);
        reset(g, 0, 1669, 23);
        gear(g, 0, 1710, 25, kMenuGear);
        headerLayer = g.EndLayer();
        // Keeps only the hits added since `first`, which are the header's own, for frames that
        // reuse the layer.
        headerHits.assign(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end());
        headerKey = key;
        headerKeyValid = true;
    }
    g.DrawLayer(headerLayer, true);
}

// Chooses between three amounts of work: reuse the painted layer when nothing shown has changed,
// repaint only the affected widgets when their values alone changed, or repaint the whole body.
// Every path leaves the body's hits in `hits`.
void IntegratedCanvas::drawBody(IGraphics& g, bool intact) {
    BodyKey key{};
    for (int i = 0; i < orvane::kParameterCount; ++i)
        key[static_cast<size_t>(i)] = static_cast<float>(value(i));
    // Behind the parameters: what else the body shows.
    std::size_t k = orvane::kParameterCount;
    // The entries from here on are not parameters, and a change in one of them forces a full
    // repaint. The comparison below tells the two kinds apart by index, so new entries belong
    // after the parameters.
    key[k++] = page;
    key[k++] = plugin.listen.load(std::memory_order_relaxed);
    key[k++] = plugin.fxListen.load(std::memory_order_relaxed);
    key[k++] = scaleX;
    key[k++] = scaleY;
    key[k++] = deMusicStatus();

    // What changed since the body was painted: parameter values alone, or more.
    ParamSet changed;
    // False until the first paint, so the initially empty key can never lead to a partial repaint.
    bool onlyValues = bodyKeyValid;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == bodyKey[i]) continue;  // NaN never equal
        if (i < static_cast<size_t>(orvane::kParameterCount))
            changed.set(i);
        else
            onlyValues = false;
    }
    const bool layered = g.CheckLayer(bodyLayer);
    // Values that only widgets read repaint just those widgets, in place; the rest of the body
    // and its panels stay as they are.
    IRECT dirty;
    // bodyLooseReads holds parameters read outside any widget. Their effect has no known
    // rectangle, so a change in one rules out the in-place repaint.
    bool inPlace = onlyValues && layered && g.CheckLayer(panelsLayer) && (changed & bodyLooseReads).none();
    if (inPlace)
        for (const BodyPart& part : bodyParts) {
            // The dirty area is one rectangle around all affected widgets: parts spanning 100-200
            // and 400-500 across give 100-500, and whatever lies between is repainted too.
            if ((part.reads & changed).none()) continue;
            dirty = dirty.Empty() ? part.area
                                  : IRECT(std::min(dirty.L, part.area.L), std::min(dirty.T, part.area.T),
                                          std::max(dirty.R, part.area.R), std::max(dirty.B, part.area.B));
        }
    // The second case is a changed parameter that no widget on this page read. The new key is
    // still stored, so the next frame does not find the same difference again.
    if (layered && onlyValues && (changed.none() || (inPlace && dirty.Empty()))) {
        // Nothing the body shows has changed.
        bodyKey = key;
        hits.insert(hits.end(), bodyHits.begin(), bodyHits.end());
        if (intact) {
            // Still on screen, but for what the main page draws over it every frame.
            if (page == 0) {
                g.DrawLayerPart(bodyLayer, rectLTRB(kFaderLeft, kFaderTop, kFaderRight, kFaderBottom), true);
                g.DrawLayerPart(bodyLayer, rectLTRB(kLimitLeft, kLimitTop, kLimitRight, kLimitBottom), true);
            }
            return;
        }
        g.DrawLayer(bodyLayer, true);
        return;
    }

    const size_t first = hits.size();
    if (inPlace) {
        // The layer is handed over to the graphics object and comes back from EndLayer, so
        // bodyLayer must not be used in between.
        g.ResumeLayer(std::move(bodyLayer), dirty);
        g.DrawLayer(panelsLayer, true);  // only inside the repainted area
        // Runs the whole page even though only the dirty area takes paint, because the hits and
        // the record of which widget reads what must be rebuilt complete.
        paintBody(g);
        bodyLayer = g.EndLayer();
    } else {
        const IRECT bodyRect = rectLTRB(0, kBodyTop, kDesignWidth, kBodyBottom);
        // Panels depend on the page and scale but not on parameter values, so they outlive most
        // body repaints.
        if (!g.CheckLayer(panelsLayer) || panelsPage != page || panelsScaleX != scaleX ||
            panelsScaleY != scaleY) {
            g.StartLayer(this, bodyRect, true);
            g.DrawLayer(backdropLayer, true);
            drawPanels(g);
            panelsLayer = g.EndLayer();
            panelsPage = page;
            panelsScaleX = scaleX;
            panelsScaleY = scaleY;
        }
        g.ReleaseLayer(bodyLayer);
        g.StartLayer(this, bodyRect, true, false);
        g.DrawLayer(panelsLayer, true);  // background and panels beneath, copied: the body is opaque
        paintBody(g);
        bodyLayer = g.EndLayer();
    }
    bodyHits.assign(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end());
    bodyKey = key;
    bodyKeyValid = true;
    ++bodyPaintCount;
    bodyInPlaceCount += inPlace ? 1 : 0;
    // The rest of the body is still on screen, so the dirty area is enough, plus the two areas the
    // main page draws over each frame.
    if (inPlace && intact) {
        g.DrawLayerPart(bodyLayer, dirty, true);
        if (page == 0) {
            g.DrawLayerPart(bodyLayer, rectLTRB(kFaderLeft, kFaderTop, kFaderRight, kFaderBottom), true);
            g.DrawLayerPart(bodyLayer, rectLTRB(kLimitLeft, kLimitTop, kLimitRight, kLimitBottom), true);
        }
        return;
    }
    g.DrawLayer(bodyLayer, true);
}

// Draws the current page while recording which parameters each widget reads. WidgetScope objects
// fill nextBodyParts during the drawing, and the reads that remain in readParams afterwards belong
// to no widget.
void IntegratedCanvas::paintBody(IGraphics& g) {
    recordingParts = true;
    widgetDepth = 0;
    nextBodyParts.clear();
    // Needed because drawBody has just read every parameter to build its key; without the reset
    // they would all count as loose reads and no repaint could be done in place.
    readParams.reset();
    if (page == 4)
        drawFX(g);
    else if (page >= 1 && page <= 3)
        drawAdvanced(g);
    else
        drawMain(g);
    bodyLooseReads = readParams;
    bodyParts.swap(nextBodyParts);
    recordingParts = false;
}

// Sets the reads gathered so far aside and starts an empty set for this widget. Nested scopes only
// raise the depth, so their reads and hits count for the outermost one. For example, if the page
// has read A and the widget then reads B, the part records B and A is restored afterwards.
IntegratedCanvas::WidgetScope::WidgetScope(IntegratedCanvas& canvas) : c(canvas) {
    if (!c.recordingParts) return;
    counted = true;
    if (c.widgetDepth++ > 0) return;
    outermost = true;
    outer = c.readParams;
    c.readParams.reset();
    firstHit = c.hits.size();
}

IntegratedCanvas::WidgetScope::~WidgetScope() {
    // Tells whether the constructor raised the depth, so the two stay balanced whatever
    // recordingParts says now.
    if (!counted) return;
    --c.widgetDepth;
    if (!outermost) return;
    IRECT area;
    // The widget's area is the union of the hits added during its lifetime, so a picture that
    // reaches well beyond them would not be fully repainted in place.
    for (std::size_t i = firstHit; i < c.hits.size(); ++i) {
        const IRECT& r = c.hits[i].rect;
        area = area.Empty() ? r
                            : IRECT(std::min(area.L, r.L), std::min(area.T, r.T), std::max(area.R, r.R),
                                    std::max(area.B, r.B));
    }
    if (area.Empty()) {
        // Nowhere to repaint it alone: what it read counts for the whole body.
        c.readParams |= outer;
        return;
    }
    // A widget's pictures reach one unit past its hits, and antialiasing a little further.
    constexpr float kMargin = 2.f;
    c.nextBodyParts.push_back(
        {IRECT(area.L - kMargin, area.T - kMargin, area.R + kMargin, area.B + kMargin), c.readParams});
    c.readParams = outer;
}

// Painted into the backdrop layer, so its text must stay constant between changes of scale.
void IntegratedCanvas::drawFooter(IGraphics& g) {
    g.DrawLine(line, 0, Y(914), X(kDesignWidth), Y(914), minScale());
    const std::string footer = std::string(kCredit) + "  V" + OrvaneIntegratedPOC::kVersionString;
    drawText(g, footer.c_str(), 550, 925, 648, 24, 15, muted, EAlign::Center);
}

void IntegratedCanvas::drawMenu(IGraphics& g) {
    // Drops the hits of everything underneath, then adds one for the whole page so that a click
    // beside the menu is still reported.
    hits.clear();
    pushHit(rectLTRB(0, 0, kDesignWidth, kDesignHeight), 0, kMenuOutside);
    const IRECT panelRect = rectLTRB(1330, 82, 1730, 288);
    g.FillRoundRect(IPattern::Vertical(panelRect, kBackTop, kBackBottom), panelRect, 8 * minScale());
    button(g, "Atualizar", 1350, 158, 360, 48, 0, kMenuUpdate, false);
    button(g, "Sobre / Vers\u00e3o", 1350, 218, 360, 48, 0, kMenuAbout, false);
    // The header's own gear hit was cleared above; this puts it back at the same place, so the
    // gear keeps working while the menu is open.
    pushHit(rectLTRB(1710, 25, 1740, 55), 0, kMenuGear);
}

void IntegratedCanvas::drawAbout(IGraphics& g) {
    hits.clear();
    // Black at an opacity of 145 out of 255, about 57 percent, dims the whole page behind the
    // panel.
    g.FillRect(IColor(145, 0, 0, 0), GetRECT());
    const IRECT panelRect = rectLTRB(430, 310, 1318, 640);
    g.FillRoundRect(IPattern::Vertical(panelRect, kBackTop, kBackBottom), panelRect, 14 * minScale());
    drawText(g, "Orvane Voice", 470, 345, 808, 55, 32, text, EAlign::Center);
    const std::string version = std::string("Vers\u00e3o V") + OrvaneIntegratedPOC::kVersionString;
    drawText(g, version.c_str(), 470, 425, 808, 40, 25, accent, EAlign::Center);
    drawText(g, kAboutCredit, 470, 500, 808, 35, 21, muted, EAlign::Center);
    button(g, "\u00d7", 1250, 325, 42, 42, 0, kAboutClose, false);
}

}  // namespace orvane
