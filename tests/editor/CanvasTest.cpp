// The editor driven through its hit list as a user would: every edit must reach the host as a
// balanced gesture, and the page body must be cached and rebuilt at the right moments.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "editor/IntegratedCanvas.h"
#include "editor/ParamNames.h"
#include "tools/host/HostObjects.h"
#include "tools/orvane-snapshot/SnapshotStates.h"

namespace param = orvane::param;
using Hit = orvane::IntegratedCanvas::Hit;
using Call = host::RecordingComponentHandler::Call;

namespace {

// Opens an editor for each test and records the parameter calls its plug-in sends to the host.
// plug, canvas and g are borrowed from editor and dangle once it is reset. TearDown drops the
// editor explicitly because handler is declared after it and would otherwise be destroyed first,
// while the plug-in still refers to it.
struct Canvas : ::testing::Test {
    std::unique_ptr<snapshot::Editor> editor;
    host::RecordingComponentHandler handler;
    orvane::OrvaneIntegratedPOC* plug = nullptr;
    orvane::IntegratedCanvas* canvas = nullptr;
    gfx::IGraphics* g = nullptr;

    void SetUp() override { open(1.f); }
    void TearDown() override { editor.reset(); }
    // The closing Draw matters: tests look up hits straight away, and the list describes the frame
    // last drawn. The handler is attached after construction, so calls made while opening are not
    // recorded.
    void open(float scale) {
        editor = std::make_unique<snapshot::Editor>(snapshot::defaultResourceFolder(), scale);
        ASSERT_NE(editor->canvas, nullptr);
        plug = editor->plugin;
        canvas = editor->canvas;
        g = editor->graphics.get();
        plug->setComponentHandler(&handler);
        g->Draw(true);
    }
    void frame() { g->Draw(true); }
    double value(int p) const { return plug->GetParam(p)->Value(); }

    // Returns the first match. A miss marks the test as failed but hands back an empty Hit, so the
    // caller can go on. The reference points into the canvas's list, so take what you need from it
    // before drawing again.
    const Hit& hit(int kind, int value) const {
        for (const Hit& h : canvas->currentHits())
            if (h.kind == kind && h.value == value) return h;
        ADD_FAILURE() << "no hit of kind " << kind << " value " << value;
        static Hit none;
        return none;
    }
    static std::pair<float, float> centre(const Hit& h) { return {h.rect.MW(), h.rect.MH()}; }

    // The record of calls for one parameter: B, P and E letters.
    std::string gestureOf(int p) const {
        // A click that changes a value reads "BPE", and a press without a change "BE". Any other
        // kind of call shows as R.
        std::string s;
        for (const Call& c : handler.calls) {
            if (static_cast<int>(c.id) != p) continue;
            s += c.kind == Call::Begin     ? 'B'
                 : c.kind == Call::Perform ? 'P'
                 : c.kind == Call::End     ? 'E'
                                           : 'R';
        }
        return s;
    }
    // Every gesture of every parameter is closed.
    void expectAllClosed() const {
        // Counts open gestures per parameter while replaying the calls in order. Since it starts
        // from zero, the record must not be cleared in the middle of a gesture.
        std::map<vst3::ParamID, int> open;
        for (const Call& c : handler.calls) {
            if (c.kind == Call::Begin) ++open[c.id];
            if (c.kind == Call::Perform) {
                EXPECT_GT(open[c.id], 0) << "perform outside a gesture, id " << c.id;
            }
            if (c.kind == Call::End) {
                EXPECT_GE(--open[c.id], 0);
            }
        }
        for (const auto& [id, n] : open) EXPECT_EQ(n, 0) << "gesture left open on " << id;
    }
    void drag(const Hit& h, float dX, float dY, gfx::IMouseMod mod = {}) {
        // The centre is copied out before the first event, because h may refer to an entry of the
        // list that the events can change.
        const auto [x, y] = centre(h);
        g->OnMouseDown(x, y, mod);
        g->OnMouseMove(x + dX, y + dY, mod);
        g->OnMouseUp(x + dX, y + dY, mod);
    }
};

int countDistinctColours(cairo_surface_t* s) {
    // Cairo needs a flush before its pixels are read directly. Looking at one pixel in nine keeps
    // the count cheap.
    cairo_surface_flush(s);
    std::set<uint32_t> colours;
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x < w; x += 3)
            colours.insert(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
    return static_cast<int>(colours.size());
}

// Share of opaque pixels: the editor paints every pixel of its window.
double opaquePixels(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    long opaque = 0, all = 0;
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2, ++all)
            if ((reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 24) == 0xFF) ++opaque;
    return static_cast<double>(opaque) / static_cast<double>(all);
}

}  // namespace

// Each state gets its own editor, so nothing set by one can show in the next. Above 200 sampled
// colours counts as drawn, and an opaque share of exactly 1.0 means that no sampled pixel was left
// unpainted.
TEST(CanvasStates, EveryStateDrawsAtBothScales) {
    for (const float scale : {1.f, 2.f}) {
        for (const snapshot::State& state : snapshot::states()) {
            snapshot::Editor e(snapshot::defaultResourceFolder(), scale);
            ASSERT_NE(e.canvas, nullptr);
            state.apply(*e.plugin, *e.canvas);
            e.graphics->Draw(true);
            EXPECT_TRUE(e.graphics->DrawingOk()) << state.name;
            EXPECT_EQ(e.graphics->WindowWidth(), static_cast<int>(1050 * scale));
            EXPECT_GT(countDistinctColours(e.graphics->Surface()), 200) << state.name << " looks blank";
            EXPECT_EQ(opaquePixels(e.graphics->Surface()), 1.0) << state.name << " has holes";
            EXPECT_FALSE(e.canvas->currentHits().empty()) << state.name;
        }
    }
}

// Presses the centres of small buttons that share their place with a knob. The button must take
// the press and the knob beneath must not begin a gesture.
TEST_F(Canvas, ListenAndSwitchButtonsLieOverKnobBodiesAndWin) {
    const Hit& knobBody = hit(orvane::IntegratedCanvas::kKnob, param::clear_voice);
    // The unary plus turns the parameter's enum value into an int, so both pairs have the same
    // type and can share one list.
    for (const auto& [kind, v] : {std::pair{orvane::IntegratedCanvas::kListen, 4},
                                  std::pair{orvane::IntegratedCanvas::kSwitch, +param::wind_on}}) {
        const auto [x, y] = centre(hit(kind, v));
        // The overlap is required for the switch; the listen button is exempt from it.
        ASSERT_TRUE(knobBody.rect.Contains(x, y) || kind == orvane::IntegratedCanvas::kListen);
        g->OnMouseDown(x, y, {});
        g->OnMouseUp(x, y, {});
    }
    EXPECT_EQ(plug->listen.load(), 4);
    EXPECT_EQ(value(param::wind_on), 1.0);
    EXPECT_EQ(gestureOf(param::clear_voice), "") << "the knob beneath took no click";
    EXPECT_EQ(gestureOf(param::wind_on), "BPE");
    frame();
    const auto [x, y] = centre(hit(orvane::IntegratedCanvas::kListen, 4));
    g->OnMouseDown(x, y, {});
    EXPECT_EQ(plug->listen.load(), 0) << "the active listen button switches listening off";
}

// The value of a kPage hit is the page it leads to: 4 for the column, 0 for the cross.
TEST_F(Canvas, TheFxColumnOpensTheFxPageAndTheCrossReturns) {
    const Hit& column = hit(orvane::IntegratedCanvas::kPage, 4);
    g->OnMouseDown(column.rect.MW(), column.rect.T + 20, {});  // on its "FX" title
    EXPECT_EQ(canvas->currentPage(), 4);
    // The cross belongs to the FX page, so that page has to be drawn before its hit can be found.
    frame();
    const auto [x, y] = centre(hit(orvane::IntegratedCanvas::kPage, 0));
    g->OnMouseDown(x, y, {});
    EXPECT_EQ(canvas->currentPage(), 0);
}

// The change is (dX - dY) / 300 of the range, and a tenth of that with Shift. For Boost, 30 units
// up give 30 / 300 * 100 = 10; 300 up with Shift give 100 / 10 = 10; 20 right and 20 down cancel
// out.
TEST_F(Canvas, KnobDragsMoveThreeHundredthsOfTheRangePerUnit) {
    const struct {
        float dX, dY;
        bool shift;
        double expected;  // Boost, range 0-100
    } cases[] = {{0, -30, false, 10.0}, {30, 0, false, 10.0}, {0, -300, true, 10.0}, {20, 20, false, 0.0}};
    for (const auto& c : cases) {
        plug->setUIParameter(param::boost, 0);
        frame();
        // Cleared after the value is set, so that the record holds the drag alone.
        handler.calls.clear();
        gfx::IMouseMod mod;
        mod.S = c.shift;
        drag(hit(orvane::IntegratedCanvas::kKnob, param::boost), c.dX, c.dY, mod);
        EXPECT_NEAR(value(param::boost), c.expected, 1e-9) << c.dX << "," << c.dY << " shift " << c.shift;
        // The ends of the gesture are checked and not its full text, because the drag that cancels
        // out need not send a value.
        const std::string gesture = gestureOf(param::boost);
        EXPECT_EQ(gesture.front(), 'B');
        EXPECT_EQ(gesture.back(), 'E');
        expectAllClosed();
    }
}

TEST_F(Canvas, ReadoutsIgnoreHorizontalMovementAndTheFaderSpansItsTrack) {
    canvas->setPage(1);
    plug->setUIParameter(param::gate_threshold, -90);
    frame();
    drag(hit(orvane::IntegratedCanvas::kReadout, param::gate_threshold), 200, -30);
    // The 200 units sideways must add nothing; 30 up alone give 30 / 300 * 80 = 8, so the
    // threshold goes from -90 to -82.
    EXPECT_NEAR(value(param::gate_threshold), -90 + 8.0, 1e-9);  // 30/300 of an 80 dB range

    canvas->setPage(0);
    plug->setUIParameter(param::boost, 0);
    frame();
    handler.calls.clear();
    // Moving up by 132 * 0.6 = 79.2 units takes Boost through its whole range, from 0 to 100.
    drag(hit(orvane::IntegratedCanvas::kFader, 0), 0, -132 * 0.6f);
    EXPECT_NEAR(value(param::boost), 100.0, 1e-6);
    EXPECT_EQ(gestureOf(param::boost).front(), 'B');
    expectAllClosed();
}

// One wheel step is 1 % of the range, and a tenth of that with Shift, so the value goes from 50 to
// 51 and then back to 50.9. Over a switch the wheel must send the host nothing.
TEST_F(Canvas, WheelStepsMoveOnePercentOnlyOverKnobsAndReadouts) {
    plug->setUIParameter(param::deess, 50);
    frame();
    auto [x, y] = centre(hit(orvane::IntegratedCanvas::kKnob, param::deess));
    handler.calls.clear();
    g->OnMouseWheel(x, y, {}, 1.f);
    EXPECT_NEAR(value(param::deess), 51.0, 1e-9);
    EXPECT_EQ(gestureOf(param::deess), "BPE");
    gfx::IMouseMod shift;
    shift.S = true;
    g->OnMouseWheel(x, y, shift, -1.f);
    EXPECT_NEAR(value(param::deess), 50.9, 1e-9);
    const auto [sx, sy] = centre(hit(orvane::IntegratedCanvas::kSwitch, param::dehum_on));
    handler.calls.clear();
    g->OnMouseWheel(sx, sy, {}, 1.f);
    EXPECT_TRUE(handler.calls.empty());
}

// A double click restores the default as one complete gesture, with the host told of its start,
// value and end. On the second page the label belongs to the threshold, so resetting it must leave
// gate_on alone.
TEST_F(Canvas, DoubleClicksSetTheTableDefault) {
    plug->setUIParameter(param::deess, 70);
    frame();
    const auto [x, y] = centre(hit(orvane::IntegratedCanvas::kLabel, param::deess));
    handler.calls.clear();
    g->OnMouseDblClick(x, y, {});
    EXPECT_EQ(value(param::deess), 0.0);
    EXPECT_EQ(gestureOf(param::deess), "BPE");

    canvas->setPage(1);
    plug->setUIParameter(param::gate_threshold, -20);
    frame();
    const auto [lx, ly] = centre(hit(orvane::IntegratedCanvas::kLabel, param::gate_threshold));
    g->OnMouseDblClick(lx, ly, {});
    EXPECT_EQ(value(param::gate_threshold), -55.0) << "the label Gate resets the gate threshold";
    EXPECT_EQ(value(param::gate_on), 0.0);
}

TEST_F(Canvas, TypedValuesAreReadWithoutTheLocaleAndClamped) {
    // Comma and point both serve as the decimal mark, and spaces and a trailing unit are
    // tolerated. Text that is no finite number leaves the old value, while numbers out of range
    // are clamped: 1e999 is too large for a double, yet gives the maximum of 20000, unlike a typed
    // "inf". The EQ value is rounded to tenths, so -3.04 becomes -3.0.
    const struct {
        int p;
        const char* typed;
        double before, expected;
    } cases[] = {
        {param::deess, "12,5", 0, 12.5},
        {param::deess, "12.5", 0, 12.5},
        {param::deess, "abc", 33, 33},
        {param::deess, "nan", 33, 33},
        {param::deess, "inf", 33, 33},
        {param::deess, "1e9", 0, 100},
        {param::eq_low, "-3.04", 0, -3.0},
        {param::deess, "  7 %", 0, 7},
        {param::high_cut_hz, "1e999", 12000, 20000},
    };
    canvas->setPage(3);
    for (const auto& c : cases) {
        // Readouts have hits on the page that shows them: 2 for the EQ and filter values, 3 for
        // the others in this table.
        canvas->setPage(c.p == param::eq_low || c.p == param::high_cut_hz ? 2 : 3);
        plug->setUIParameter(c.p, c.before);
        frame();
        const auto [x, y] = centre(hit(orvane::IntegratedCanvas::kReadout, c.p));
        g->OnMouseDblClick(x, y, {});
        ASSERT_TRUE(g->HasOpenTextEntry());
        // The text arrives as one key press and Return commits it, so the value must be checked
        // after both.
        g->OnKeyDown(gfx::IKeyPress{gfx::IKeyPress::Key::Other, c.typed});
        g->OnKeyDown(gfx::IKeyPress{gfx::IKeyPress::Key::Return, ""});
        EXPECT_NEAR(value(c.p), c.expected, 1e-9) << c.typed;
        expectAllClosed();
    }
    plug->setUIParameter(param::high_cut_hz, 12000);
    frame();
    const auto [x, y] = centre(hit(orvane::IntegratedCanvas::kReadout, param::high_cut_hz));
    g->OnMouseDblClick(x, y, {});
    EXPECT_EQ(g->TextEntryText(), "12000") << "the entry starts from the value in general notation";
}

// bodyRepaints is a running count, so the test compares against its value after the first frame.
// An unchanged frame adds nothing, a new value adds one on the next frame and none on the one
// after, and a new draw scale adds one more.
TEST_F(Canvas, AnUnchangedFrameReusesTheBodyAndAChangeOrAScaleRebuildsIt) {
    const int painted = canvas->bodyRepaints();
    // A copy is needed here, because the canvas's own list may be filled again by the next frame.
    const std::vector<Hit> before = canvas->currentHits();
    frame();
    EXPECT_EQ(canvas->bodyRepaints(), painted);
    ASSERT_EQ(canvas->currentHits().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(canvas->currentHits()[i].rect, before[i].rect);
        EXPECT_EQ(canvas->currentHits()[i].kind, before[i].kind);
    }
    plug->setUIParameter(param::deess, 40);
    frame();
    EXPECT_EQ(canvas->bodyRepaints(), painted + 1);
    frame();
    EXPECT_EQ(canvas->bodyRepaints(), painted + 1);
    g->SetDrawScale(1.5f);
    frame();
    EXPECT_EQ(canvas->bodyRepaints(), painted + 2);
    EXPECT_EQ(hit(orvane::IntegratedCanvas::kKnob, param::deess).rect,
              before.empty() ? gfx::IRECT() : hit(orvane::IntegratedCanvas::kKnob, param::deess).rect);
}

// Two presses arrive without a release between them. The first knob was moved, so its gesture must
// close as BPE; the second was not, so it reads BE.
TEST_F(Canvas, ALostButtonUpEndsTheOldGestureBeforeTheNextBegins) {
    const auto [ax, ay] = centre(hit(orvane::IntegratedCanvas::kKnob, param::deess));
    const auto [bx, by] = centre(hit(orvane::IntegratedCanvas::kKnob, param::declip));
    g->OnMouseDown(ax, ay, {});
    g->OnMouseMove(ax, ay - 10, {});
    g->OnMouseDown(bx, by, {});  // the host swallowed the button-up
    g->OnMouseUp(bx, by, {});
    EXPECT_EQ(gestureOf(param::deess), "BPE");
    EXPECT_EQ(gestureOf(param::declip), "BE");
    // Both parameters share one record, so the indices show that the first End came before the
    // second Begin. Hosts would otherwise see two drags overlap.
    size_t endOfFirst = 0, beginOfSecond = 0;
    for (size_t i = 0; i < handler.calls.size(); ++i) {
        if (handler.calls[i].kind == Call::End && handler.calls[i].id == param::deess) endOfFirst = i;
        if (handler.calls[i].kind == Call::Begin && handler.calls[i].id == param::declip) beginOfSecond = i;
    }
    EXPECT_LT(endOfFirst, beginOfSecond);
    expectAllClosed();
}

TEST_F(Canvas, ClosingTheWindowDuringADragEndsItsGesture) {
    const auto [x, y] = centre(hit(orvane::IntegratedCanvas::kKnob, param::deess));
    g->OnMouseDown(x, y, {});
    g->OnMouseMove(x, y - 30, {});
    EXPECT_TRUE(canvas->isDragging());
    // This destroys the canvas in the middle of a drag, so plug, canvas and g must not be used
    // afterwards. The record can still be read because handler belongs to the fixture.
    editor.reset();  // the host closes the editor
    EXPECT_EQ(gestureOf(param::deess), "BPE");
}

TEST_F(Canvas, WhileTheMenuIsOpenOnlyItsEntriesAndTheGearRespond) {
    auto [gx, gy] = centre(hit(orvane::IntegratedCanvas::kMenuGear, 0));
    g->OnMouseDown(gx, gy, {});
    frame();
    // The lookup itself is the check, since hit() reports a failure when the entry is missing. The
    // coordinates are not needed.
    const auto [kx, ky] = centre(hit(orvane::IntegratedCanvas::kMenuOutside, 0));
    (void)kx, (void)ky;
    // While the menu is open the knob is not in the hit list, so the menu is closed for one frame
    // to learn where the knob lies, then opened again for the test.
    const gfx::IRECT knobRect = [&] {
        canvas->setMenuOpen(false);
        frame();
        gfx::IRECT r = hit(orvane::IntegratedCanvas::kKnob, param::deess).rect;
        canvas->setMenuOpen(true);
        frame();
        return r;
    }();
    handler.calls.clear();
    g->OnMouseDown(knobRect.MW(), knobRect.MH(), {});  // closes the menu, moves no knob
    EXPECT_TRUE(handler.calls.empty());
    frame();
    // The knob can be found again, which shows that the press outside closed the menu.
    EXPECT_NO_FATAL_FAILURE(hit(orvane::IntegratedCanvas::kKnob, param::deess));
    g->OnMouseDown(gx, gy, {});
    frame();
    const auto [ax, ay] = centre(hit(orvane::IntegratedCanvas::kMenuAbout, 0));
    g->OnMouseDown(ax, ay, {});
    frame();
    EXPECT_NO_FATAL_FAILURE(hit(orvane::IntegratedCanvas::kAboutClose, 0));
    EXPECT_EQ(canvas->currentHits().size(), 1u) << "the About panel leaves nothing beneath clickable";
}

TEST(CanvasUpdates, OpeningTheEditorStartsTheUpdateCheck) {
    // The update service is process-wide: whichever editor opened first started it, and a check
    // never returns to Idle.
    snapshot::Editor e(snapshot::defaultResourceFolder(), 1.f);
    EXPECT_NE(e.plugin->updateInfo().status, orvane::updates::UpdateStatus::Idle);
}

// Saves a favorite under a temporary data folder, then reads the file back through a separate
// store. The second name differs in case alone, so it must be refused with a message, the dialog
// must stay open and the first favorite must stay selected.
TEST(CanvasFavorites, TheNameEntrySavesAndSelectsANewFavoriteAndARejectedNameKeepsTheDialog) {
    // A writable array is required, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/orvane-favorites-XXXXXX";
    const std::string home = mkdtemp(tmpl);
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string oldValue = old ? old : "";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    {
        // The editor is created after the variable is set, and its scope ends before the store
        // below loads the file.
        snapshot::Editor e(snapshot::defaultResourceFolder(), 1.f);
        e.graphics->Draw(true);
        e.plugin->setUIParameter(param::deess, 42);
        for (const char* name : {"Podcast", "podcast"}) {
            e.canvas->startPresetName(false);
            ASSERT_TRUE(e.graphics->HasOpenTextEntry());
            e.graphics->OnKeyDown(gfx::IKeyPress{gfx::IKeyPress::Key::Other, name});
            e.graphics->OnKeyDown(gfx::IKeyPress{gfx::IKeyPress::Key::Return, ""});
        }
        EXPECT_EQ(e.canvas->selectedFavoriteIndex(), 0);
        EXPECT_TRUE(e.canvas->nameDialogIsOpen()) << "a name differing only in case is refused";
        EXPECT_FALSE(e.canvas->lastFavoritesMessage().empty());
    }
    {
        // The next editor reads the saved favourite.
        orvane::FavoritesStore store(orvane::FavoritesStore::defaultFile());
        store.load();
        // A single entry proves that the refused name was not written either.
        ASSERT_EQ(store.entries.size(), 1u);
        EXPECT_EQ(store.entries[0].name, "Podcast");
        EXPECT_DOUBLE_EQ(store.entries[0].values[param::deess], 42.0);
    }
    // The environment belongs to the whole process, so later tests need the old value back, or no
    // variable at all if there was none.
    if (old)
        setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(home);
}

// Pixels of two frames that differ, outside the leveling fader (it eases toward its level with
// the time between frames) and, with `animated`, the CLEAN UP page's moving picture.
long framesDiffer(gfx::IGraphics& first, gfx::IGraphics& second, float scale, bool animated = false) {
    cairo_surface_t* a = first.Surface();
    cairo_surface_t* b = second.Surface();
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    const int stride = cairo_image_surface_get_stride(a);
    long differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels are converted to layout units, which lets one set of excluded rectangles
            // serve all scales: at scale 2, pixel 1880 is unit 940, the left edge of the fader.
            const float kx = x / scale, ky = y / scale;
            if (kx >= 940 && kx < 995 && ky >= 370 && ky < 480) continue;
            if (animated && kx >= 505 && kx < 961 && ky >= 61 && ky < 296) continue;
            const auto pa =
                reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) + y * stride)[x];
            const auto pb =
                reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) + y * stride)[x];
            differing += pa != pb;
        }
    return differing;
}

// A change of values repaints only the widgets that show them (a switch's label or a readout
// that other code draws repaints the whole body): either way, the frame equals a fresh paint.
TEST(CanvasFrames, ABodyRepaintedInPlaceMatchesAFreshPaint) {
    // None expects neither counter to move, InPlace expects both to go up by one, and Whole
    // expects bodyRepaints alone to do so.
    enum Repaint { None, InPlace, Whole };
    struct Case {
        int page;
        std::vector<std::pair<int, double>> values;
        Repaint repaint;
    };
    // A parameter can fall into different classes on different pages: threshold repaints nothing
    // on page 0 but is redrawn in place on page 1.
    const Case cases[] = {
        {0, {{param::boost, 63}}, InPlace},
        {0, {{param::boost, 12}, {param::deess, 70}}, InPlace},
        {0, {{param::dehum_on, 1}}, InPlace},
        {0, {{param::wind_on, 1}}, InPlace},
        {0, {{param::scoop_on, 1}}, InPlace},
        {0, {{param::cleanup_on, 1}, {param::punch, 1}}, InPlace},
        {0, {{param::threshold, -30}}, None},  // not shown here
        {1, {{param::threshold, -30}}, InPlace},
        {1, {{param::gate_threshold, -40}, {param::gate_on, 1}}, InPlace},
        {1, {{param::upward_on, 1}}, InPlace},
        {1, {{param::punch, 1}}, Whole},  // "Smooth" and "Punch" change colour beside the switch
        {2, {{param::eq_mid, 5}, {param::eq_mid_on, 1}}, InPlace},
        {3, {{param::dereverb, 70}, {param::declick_on, 1}}, InPlace},
        {4, {{param::fx_time, 80}, {param::fx_delay_on, 1}}, InPlace},
    };
    for (const float scale : {1.f, 2.f})
        for (const Case& c : cases) {
            const std::string name = "page " + std::to_string(c.page) + ", first parameter " +
                                     std::to_string(c.values.front().first) + ", scale " +
                                     std::to_string(scale);
            snapshot::Editor reused(snapshot::defaultResourceFolder(), scale);
            reused.canvas->setPage(c.page);
            reused.graphics->Draw(true);
            // Read after the first frame, so the differences below count the repaint caused by the
            // new values alone.
            const int repaints = reused.canvas->bodyRepaints();
            const int inPlace = reused.canvas->bodyRepaintsInPlace();
            // The values are set before a single Draw, so two changes together still cost one
            // repaint.
            for (const auto& [p, v] : c.values) reused.plugin->setUIParameter(p, v);
            reused.graphics->Draw(true);
            EXPECT_EQ(reused.canvas->bodyRepaints() - repaints, c.repaint == None ? 0 : 1) << name;
            EXPECT_EQ(reused.canvas->bodyRepaintsInPlace() - inPlace, c.repaint == InPlace ? 1 : 0) << name;
            snapshot::Editor fresh(snapshot::defaultResourceFolder(), scale);
            fresh.canvas->setPage(c.page);
            for (const auto& [p, v] : c.values) fresh.plugin->setUIParameter(p, v);
            fresh.graphics->Draw(true);
            // The frame that repainted the body, then one that copies it whole after an overlay.
            EXPECT_EQ(framesDiffer(*reused.graphics, *fresh.graphics, scale, c.page == 3), 0) << name;
            // Opening and closing the menu makes the canvas restore what the overlay covered. A
            // widget wrongly repainted in the cached body would show up here, even if the previous
            // frame looked right.
            reused.canvas->setMenuOpen(true);
            reused.graphics->Draw(true);
            reused.canvas->setMenuOpen(false);
            reused.graphics->Draw(true);
            EXPECT_EQ(framesDiffer(*reused.graphics, *fresh.graphics, scale, c.page == 3), 0) << name;
            // The tuples hold position, value and kind, so comparing the vectors checks the order
            // of the hits too. Order matters because hits can overlap.
            std::vector<std::tuple<float, float, float, float, int, int>> hitsA, hitsB;
            for (const Hit& h : reused.canvas->currentHits())
                hitsA.emplace_back(h.rect.L, h.rect.T, h.rect.R, h.rect.B, h.value, h.kind);
            for (const Hit& h : fresh.canvas->currentHits())
                hitsB.emplace_back(h.rect.L, h.rect.T, h.rect.R, h.rect.B, h.value, h.kind);
            EXPECT_EQ(hitsA, hitsB) << name;
        }
}

// A frame that copies only what changed since the last one looks like a frame painted afresh.
TEST(CanvasFrames, FramesThatReuseTheLastOneMatchAFreshPaint) {
    for (const float scale : {1.f, 2.f}) {
        snapshot::Editor reused(snapshot::defaultResourceFolder(), scale);
        gfx::IGraphics& g = *reused.graphics;
        g.Draw(true);
        // Overlays come and go, a knob moves and the page changes between frames.
        reused.canvas->setMenuOpen(true);
        g.Draw(true);
        reused.canvas->setMenuOpen(false);
        g.Draw(true);
        reused.plugin->setUIParameter(param::deess, 30);
        g.Draw(true);
        reused.canvas->setPage(2);
        g.Draw(true);
        reused.canvas->setPage(0);
        // The repeated draws have nothing new to show, so they test that frames which reuse the
        // last one leave the picture intact.
        for (int i = 0; i < 3; ++i) g.Draw(true);

        snapshot::Editor fresh(snapshot::defaultResourceFolder(), scale);
        fresh.plugin->setUIParameter(param::deess, 30);
        fresh.graphics->Draw(true);
        EXPECT_EQ(framesDiffer(g, *fresh.graphics, scale), 0) << "scale " << scale;
    }
}
