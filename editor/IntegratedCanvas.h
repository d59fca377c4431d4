#pragma once
// The editor's one control: paints the whole window in design units of a 1748 × 955 canvas,
// records every clickable area of the frame as a hit, and turns clicks, drags, wheel steps and
// typed values into complete host gestures on the plug-in's parameters.

#include <array>
#include <bitset>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "editor/LevelRangeMemory.h"
#include "editor/MeterBallistics.h"
#include "editor/MusicEnvelope.h"
#include "editor/PreviewLink.h"
#include "editor/ToneAnalysis.h"
#include "engine/Parameters.h"
#include "platform/gfx/IGraphics.h"
#include "services/FavoritesStore.h"
#include "services/UpdateManifest.h"

namespace orvane {

class OrvaneIntegratedPOC;

class IntegratedCanvas final : public gfx::IControl {
public:
    static constexpr float kDesignWidth = 1748.f;
    static constexpr float kDesignHeight = 955.f;
    static constexpr int kTag = 100;  // the idle timer finds the canvas by it

    // One clickable area of the frame, in window pixels (kit coordinates).
    struct Hit {
        gfx::IRECT rect;
        int value = 0;
        int kind = 0;
    };

    enum HitKind : int {
        kKnob = 0,
        kSwitch = 1,
        kListen = 2,
        kPage = 3,
        kReset = 4,
        kFavoritesButton = 5,
        kPlotView = 6,
        kPlotZoom = 7,
        kScoop = 8,
        kAssistantButton = 9,
        kAssistantStrength = 10,
        kAssistantClose = 11,
        kFxListen = 16,
        kFavoriteRow = 17,
        kFavoriteAction = 18,
        kNameClose = 19,
        kNameCommit = 22,
        kNameField = 23,
        kAnalyse = 24,
        kMenuUpdate = 32,
        kCheckUpdates = 33,
        kDownloadUpdate = 34,
        kUpdateClose = 35,
        kMenuGear = 36,
        kMenuOutside = 37,
        kMenuAbout = 38,
        kAboutClose = 39,
        kReadout = 40,
        kLabel = 41,
        kFader = 42,
    };

    IntegratedCanvas(OrvaneIntegratedPOC& plugin, const gfx::IRECT& bounds, gfx::IBitmap wordmark,
                     gfx::IBitmap repairClear, gfx::IBitmap repairReverb, gfx::IBitmap repairClip);
    ~IntegratedCanvas() override;

    void Draw(gfx::IGraphics& g) override;
    void OnMouseDown(float x, float y, const gfx::IMouseMod& mod) override;
    void OnMouseUp(float x, float y, const gfx::IMouseMod& mod) override;
    void OnMouseDrag(float x, float y, float dX, float dY, const gfx::IMouseMod& mod) override;
    void OnMouseDblClick(float x, float y, const gfx::IMouseMod& mod) override;
    void OnMouseWheel(float x, float y, const gfx::IMouseMod& mod, float d) override;
    void OnMouseOver(float x, float y, const gfx::IMouseMod& mod) override;
    void OnMouseOut() override;
    void OnTextEntryCompletion(const char* text, int valIdx) override;
    void OnDetach() override;

    void revealParameter(int index);
    void startPresetName(bool rename);
    FavoriteValues presetSnapshot() const;

    // Read by the idle timer, tests and tools.
    const std::vector<Hit>& currentHits() const { return hits; }
    int bodyRepaints() const { return bodyPaintCount; }
    // Of those, the repaints of only the widgets whose values changed.
    int bodyRepaintsInPlace() const { return bodyInPlaceCount; }
    int currentPage() const { return page; }
    bool isDragging() const { return dragParam >= 0; }
    // The idle timer closes the assistant overlay once its suggestion is applied.
    void closeAssistant();
    // Overlay states for snapshots and tests.
    void setPage(int p) { page = p; }
    void setPlotMode(bool spectrum) { plotMode = spectrum; }
    void setMenuOpen(bool open) { menuOpen = open; }
    void setAboutOpen(bool open) { aboutOpen = open; }
    int selectedFavoriteIndex() const { return selectedFavorite; }
    const std::string& lastFavoritesMessage() const { return favoritesMessage; }
    bool nameDialogIsOpen() const { return nameDialogOpen; }
    bool assistantIsOpen() const { return assistantOpen; }
    void setUpdatesOpen(bool open) { updatesOpen = open; }
    // Pictures and tests of the updates panel only: the panel shows this outcome instead of the
    // update service's.
    void showUpdateOutcome(const updates::Snapshot& outcome) { updateOutcome = outcome; }

    // Palette (A, R, G, B).
    static constexpr gfx::IColor text{255, 233, 231, 225};
    static constexpr gfx::IColor muted{255, 163, 158, 150};
    static constexpr gfx::IColor accent{255, 220, 173, 86};
    static constexpr gfx::IColor line{255, 75, 70, 64};

private:
    // ---- design space ----
    float X(float x) const { return x * scaleX; }
    float Y(float y) const { return y * scaleY; }
    float minScale() const { return std::min(scaleX, scaleY); }
    gfx::IRECT rectXYWH(float x, float y, float w, float h) const {
        return gfx::IRECT(x * scaleX, y * scaleY, (x + w) * scaleX, (y + h) * scaleY);
    }
    gfx::IRECT rectLTRB(float l, float t, float r, float b) const {
        return gfx::IRECT(l * scaleX, t * scaleY, r * scaleX, b * scaleY);
    }
    void pushHit(const gfx::IRECT& r, int value, int kind) { hits.push_back({r, value, kind}); }
    const Hit* hitAt(float x, float y) const;

    // ---- parameters ----
    double value(int p) const;
    double normalized(int p) const;
    bool isOn(int p) const { return static_cast<float>(value(p)) > 0.5f; }
    void sendGesture(int p, double normalizedValue);
    double toNormalized(int p, double v) const;
    double fromNormalized(int p, double n) const;

    // ---- frame ----
    // Copies the backdrop everywhere but the covered rectangles (which must not overlap).
    // intact: the frame still shows the last one, so only what changes each frame is copied.
    void drawBackdrop(gfx::IGraphics& g, const gfx::IRECT* covered, int count, bool intact);
    void fillBackground(gfx::IGraphics& g, const gfx::IRECT& area);
    void drawHeader(gfx::IGraphics& g, bool intact);
    void drawBody(gfx::IGraphics& g, bool intact);
    void drawFooter(gfx::IGraphics& g);
    void drawMenu(gfx::IGraphics& g);
    void drawAbout(gfx::IGraphics& g);

    // ---- pages ----
    // The page's panels: they depend only on the page and the scale, and are kept in their own layer.
    void drawPanels(gfx::IGraphics& g);
    void drawMain(gfx::IGraphics& g);
    void drawAdvanced(gfx::IGraphics& g);
    void drawFX(gfx::IGraphics& g);
    void drawLevelingFader(gfx::IGraphics& g);

    // ---- widgets ----
    void knob(gfx::IGraphics& g, int p, const char* label, float x, float y, float w, float h, bool compact);
    void toggle(gfx::IGraphics& g, int p, float x, float y, const char* label, float w, float h);
    void labeledToggle(gfx::IGraphics& g, int p, float x, float y, const char* label, float labelWidth);
    void button(gfx::IGraphics& g, const char* label, float x, float y, float w, float h, int value, int kind,
                bool active);
    void gear(gfx::IGraphics& g, int value, float x, float y, int kind);
    void reset(gfx::IGraphics& g, int group, float x, float y);
    void phone(gfx::IGraphics& g, int id, float x, float y, bool fxSlot);
    void panel(gfx::IGraphics& g, float x, float y, float w, float h);
    void drawText(gfx::IGraphics& g, const char* str, float x, float y, float w, float h, float size,
                  const gfx::IColor& color, gfx::EAlign align);
    // The same with the box given by its corners.
    void drawTextBox(gfx::IGraphics& g, const char* str, float l, float t, float r, float b, float size,
                     const gfx::IColor& color, gfx::EAlign align) {
        drawText(g, str, l, t, r - l, b - t, size, color, align);
    }
    void glyph(gfx::IGraphics& g, int id, float cx, float cy, float s);
    std::string number(int p) const;
    // Stamps the picture of a widget's unchanging parts (painted by `paint` at `bounds` the first
    // time, per key and scale); a body repaint then draws only what moves.
    using WidgetKey = std::array<int, 6>;  // kind, then what its look depends on
    void stampWidget(gfx::IGraphics& g, const WidgetKey& key, const gfx::IRECT& bounds,
                     const std::function<void()>& paint);
    void boostClipMarker(gfx::IGraphics& g, float cx, float cy, float trackRadius);

    // ---- plots, meter, overlays and pictures (their own files) ----
    void drawPlot(gfx::IGraphics& g, float x, float y, float w, float h);
    void plotControls(gfx::IGraphics& g, float x, float y, float w, float h, bool fftActive);
    void waveView(gfx::IGraphics& g, float x, float y, float w, float h);
    void drawRightPlot(gfx::IGraphics& g);
    void fxPreview(gfx::IGraphics& g, float x, float y, float w, float h);
    void curvePlot(gfx::IGraphics& g);
    void tonePlot(gfx::IGraphics& g, float x, float y, float w, float h);
    void education(gfx::IGraphics& g, int topic, float x, float y, float w, float h);
    void drawMeter(gfx::IGraphics& g);
    void drawFavoritesDropDown(gfx::IGraphics& g);
    void drawNameDialog(gfx::IGraphics& g);
    void drawAssistantOverlay(gfx::IGraphics& g);
    void drawUpdatePanel(gfx::IGraphics& g);
    void clearLevelRange();
    int favoritesCount() const;
    std::string favoriteName(int index) const;
    bool favoriteValues(int index, FavoriteValues& values) const;
    std::string favoritesUpdate(int index, const FavoriteValues& values);
    std::string favoritesErase(int index);
    std::string favoritesAdd(const std::string& name, const FavoriteValues& values);
    std::string favoritesRename(int index, const std::string& name);
    void startAssistant(int profile);
    void stopAssistant();
    // A measurement runs (the overlay shows its analysis view) and how much of it is collected, 0-1.
    bool assistantMeasuring() const;
    float assistantCollected() const;
    void requestUpdateCheck(bool force);
    void openUpdateLink();
    void chooseMusicFile();
    int deMusicStatus() const;
    // The engine's leveler preview; null while there is none.
    BoostPreview* levelerPreview();
    // The de-music matcher's stem while it is locked to the playing audio; false otherwise.
    bool lockedMusicStem(MusicStemView& stem) const;

    // A picture of what changes only with a few values (the scale, a page's plot rectangle, the
    // sample rate): painted into a layer once, then copied every frame.
    struct CachedPicture {
        gfx::ILayerPtr layer;
        std::array<double, 8> key{};
        bool valid = false;
    };
    // The picture of the plot at x (the left plot, or the right-hand one of the advanced pages),
    // repainted by paint when the key, the scale or the layer changed.
    void drawCached(gfx::IGraphics& g, float x, float y, float w, float h, std::array<double, 6> key,
                    const std::function<void()>& paint);
    // The plot's rounded background, beneath every view of the plot.
    void plotBackground(gfx::IGraphics& g, float x, float y, float w, float h);
    // Seconds since the canvas was made: the pictures' animation clock, kept small so single
    // precision stays fine-grained.
    float clockSeconds() const { return static_cast<float>(now - clockStart); }

    OrvaneIntegratedPOC& plugin;
    gfx::IBitmap wordmark, repairClear, repairReverb, repairClip;
    FavoritesStore favorites;  // owned while the editor is open

    // Overlays and page.
    int selectedFavorite = -1;
    std::string favoritesMessage;
    bool renaming = false;
    int favoritesFirstRow = 0;
    bool favoritesOpen = false, nameDialogOpen = false, assistantOpen = false, menuOpen = false,
         aboutOpen = false, updatesOpen = false;
    int page = 0;

    // Plot topic and timers.
    int topic = 1;
    double educationUntil = 0.0, toneOverlayUntil = 0.0;
    bool plotMode = false;  // false wave, true spectrum
    int zoom = 3;
    gfx::IRECT infoZone;
    bool infoHover = false;

    double now = 0.0;
    float scaleX = 1.f, scaleY = 1.f;
    std::vector<Hit> hits;

    // The backdrop (background, header rule, wordmark card, footer) changes only with the scale.
    gfx::ILayerPtr backdropLayer;
    float backdropScaleX = 0.f, backdropScaleY = 0.f;

    // The last frame had nothing laid over the page (no overlay, no text entry), at this scale.
    bool frameClean = false;
    std::array<float, 3> framedScale{};

    // The header's widgets over the backdrop, and their hits.
    struct HeaderKey {
        bool assistantOpen = false, favoritesOpen = false;
        int selected = -1;
        std::string selectedName;
        float bypass = 0.f, scaleX = 0.f, scaleY = 0.f;
        bool operator==(const HeaderKey&) const = default;
    };
    gfx::ILayerPtr headerLayer;
    std::vector<Hit> headerHits;
    HeaderKey headerKey;
    bool headerKeyValid = false;

    // The page's panels over the backdrop, beneath the body's widgets.
    gfx::ILayerPtr panelsLayer;
    int panelsPage = -1;
    float panelsScaleX = 0.f, panelsScaleY = 0.f;

    // Body cache.
    gfx::ILayerPtr bodyLayer;
    std::vector<Hit> bodyHits;
    // The parameters, then page, listen slots, scale and de-music status.
    using BodyKey = std::array<double, kParameterCount + 6>;
    BodyKey bodyKey{};
    bool bodyKeyValid = false;
    int bodyPaintCount = 0, bodyInPlaceCount = 0;
    // Paints the page's widgets over its panels, noting what each widget read and where its hits
    // lie, so that a change of values repaints only the widgets that show them.
    void paintBody(gfx::IGraphics& g);
    using ParamSet = std::bitset<kParameterCount>;
    struct BodyPart {
        gfx::IRECT area;  // the widget's hits, widened by its pictures' margin
        ParamSet reads;
    };
    // One widget of the body while it paints (nested widgets count as part of the outer one).
    class WidgetScope {
    public:
        explicit WidgetScope(IntegratedCanvas& canvas);
        ~WidgetScope();
        WidgetScope(const WidgetScope&) = delete;
        WidgetScope& operator=(const WidgetScope&) = delete;

    private:
        IntegratedCanvas& c;
        bool counted = false, outermost = false;
        ParamSet outer;
        std::size_t firstHit = 0;
    };
    mutable ParamSet readParams;  // every parameter value() read since it was last cleared
    bool recordingParts = false;
    int widgetDepth = 0;
    std::vector<BodyPart> bodyParts, nextBodyParts;
    ParamSet bodyLooseReads;  // read by the last body paint outside any widget

    // Gestures.
    int dragParam = -1;
    double dragValue = 0.0;
    bool readoutDrag = false;
    bool faderDrag = false;
    int textEntryParam = -1;

    // Leveling fader.
    double faderTime = 0.0;
    float faderLevel = -24.f;

    // Widget pictures: key (kind, parameter or state, size in hundredths), layer and where it was painted.
    struct WidgetPicture {
        gfx::ILayerPtr layer;
        gfx::IRECT origin;
    };
    // Keyed by the widget's key and the fractions of a pixel of its place (in 1/64).
    std::map<std::array<int, 8>, WidgetPicture> widgetPictures;
    float widgetPicturesScaleX = 0.f, widgetPicturesScaleY = 0.f;

    // Boost clip marker.
    float clipMarkerPeak = -1.f;
    float clipMarkerPosition = -1.f;

    // ---- plots and meter ----
    double clockStart = 0.0;
    PreviewLink previewLink;
    LevelRangeMemory levelRange;
    // The wave view's points of the frame, and the range windows made of them.
    std::vector<float> wavePeakIn, waveProcessed, wavePowerIn;
    std::vector<double> waveTime;
    std::vector<ActivePeakWindow> rangeWindows;
    std::vector<gfx::IRECT> waveRects;  // the frame's columns and marks
    std::vector<float> waveX, waveY;    // an outline's vertices
    ToneAnalysis tone;
    MeterBallistics meter;
    CachedPicture leftPicture, rightPicture;
    std::optional<updates::Snapshot> updateOutcome;
};

}  // namespace orvane
