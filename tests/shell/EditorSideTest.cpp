/*
 * Drives a whole plug-in instance from the editor's side and checks which parameters change and
 * what the host is told. Edits go through setUIParameter, resetModule or applyFavorite, and the
 * recording handler logs the begin, perform and end calls they cause. Changes written straight to
 * a parameter stand for the host or a late user move; an audio block then reads them, and OnIdle
 * carries linked results back to the parameters. Tests of that path must call prepare before the
 * first block, and run a block before the tick whose effect they check.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/FavoritesStore.h"
#include "shell/OrvaneIntegratedPOC.h"
#include "tests/services/TestFiles.h"
#include "tests/shell/OneBlock.h"
#include "tools/host/HostObjects.h"

using namespace orvane;
using Call = host::RecordingComponentHandler::Call;

namespace {

// The plug-in is reference counted, so the owning pointer gives its reference back through
// release() and must not delete the object itself.
struct Release {
    void operator()(OrvaneIntegratedPOC* p) const { p->release(); }
};

class EditorSide : public ::testing::Test {
public:
    // Some tests also call this directly inside a loop to get a fresh plug-in with default values;
    // the previous one is released by reset. The handler is kept with its old calls, so those
    // tests clear it before the step they measure.
    void SetUp() override {
        plug.reset(new OrvaneIntegratedPOC(kit::InstanceInfo{}));
        plug->setComponentHandler(&handler);
    }
    double value(const char* id) { return plug->param(*findParameter(id))->Value(); }
    // Takes the editor's path, with clamping, linked rules and host gestures. Tests that want none
    // of these write to the parameter with Set instead.
    void set(const char* id, double v) { plug->setUIParameter(*findParameter(id), v); }
    // Parameters touched by performEdit, in order, by their ids.
    std::vector<std::string> performed() const {
        // The ids the host sees are table indices, so paramAt can turn them back into parameters.
        // Begin and end calls are left out.
        std::vector<std::string> ids;
        for (const Call& c : handler.calls)
            if (c.kind == Call::Perform) ids.push_back(spec(*paramAt(static_cast<int>(c.id))).id);
        return ids;
    }
    // Runs one audio block through the VST3 process call.
    void runBlock() {
        // The block length must not exceed the 256 samples announced in prepare.
        shelltest::OneBlock block(256);
        ASSERT_EQ(block.run(*plug), vst3::kResultOk);
    }
    void prepare() {
        vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 256, 48000.0};
        ASSERT_EQ(plug->setupProcessing(setup), vst3::kResultOk);
    }

    host::RecordingComponentHandler handler;
    // Declared after the handler so that it is destroyed first; the plug-in holds a pointer to the
    // handler until then.
    std::unique_ptr<OrvaneIntegratedPOC, Release> plug;
};

// Every begin has its end, properly nested, and every perform sits inside its own gesture.
void expectBalanced(const std::vector<Call>& calls) {
    std::vector<vst3::ParamID> open;
    for (const Call& c : calls) {
        if (c.kind == Call::Begin) open.push_back(c.id);
        if (c.kind == Call::Perform) {
            ASSERT_FALSE(open.empty());
            EXPECT_EQ(open.back(), c.id);
        }
        if (c.kind == Call::End) {
            ASSERT_FALSE(open.empty());
            EXPECT_EQ(open.back(), c.id);
            open.pop_back();
        }
    }
    EXPECT_TRUE(open.empty());
}

}  // namespace

// Link Gain is on by default, so one move of Boost to 25 also sets threshold, makeup and the
// leveler switch. The order of performs is part of the check, with the parameter the user moved
// first.
TEST_F(EditorSide, BoostMovesThresholdMakeupAndLevelerAsGestures) {
    set("boost", 25.0);
    expectBalanced(handler.calls);
    EXPECT_EQ(performed(), (std::vector<std::string>{"boost", "threshold", "makeup", "leveler_on"}));
    EXPECT_NEAR(value("threshold"), -33.0, 1e-4);
    EXPECT_NEAR(value("makeup"), 23.99, 5e-3);
    EXPECT_EQ(value("leveler_on"), 1.0);
}

// Each row gives an optional preparation, one edit and the exact order of performs it must cause.
// Wind shows the use of the preparation: switched on at zero it also gets a value, but at 0.1 the
// value is already above zero and only the section switch follows.
TEST_F(EditorSide, RulesTable) {
    struct Case {
        const char* name;
        void (*before)(EditorSide&);
        const char* id;
        double v;
        std::vector<std::string> performed;
    } cases[] = {
        {"wind switched on at zero gets 100", nullptr, "wind_on", 1.0, {"wind_on", "wind", "cleanup_on"}},
        {"wind switched on at 0.1 keeps it",
         [](EditorSide& t) { t.set("wind", 0.1); },
         "wind_on",
         1.0,
         {"wind_on", "cleanup_on"}},
        {"link gain switched off changes nothing else", nullptr, "auto_gain", 0.0, {"auto_gain"}},
        {"debreath to zero switches it off", nullptr, "debreath", 0.0, {"debreath", "debreath_on"}},
        {"dehum to zero sets nothing", nullptr, "dehum", 0.0, {"dehum"}},
        {"tone sets every band, its switch and the section",
         nullptr,
         "tone",
         40.0,
         {"tone", "eq_low", "eq_low_on", "eq_mid", "eq_mid_on", "eq_high", "eq_high_on", "shape_on"}},
        {"an FX decay switches its group and the section",
         nullptr,
         "fx_decay",
         50.0,
         {"fx_decay", "fx_reverb_on", "fx_on"}},
        {"an FX group already on is left alone",
         [](EditorSide& t) {
             t.set("fx_on", 1.0);
             t.set("fx_delay_on", 1.0);
         },
         "fx_time",
         30.0,
         {"fx_time"}},
        {"punch sets the timing", nullptr, "punch", 1.0, {"punch", "attack", "release"}},
        {"a value without a rule sets only itself", nullptr, "ratio", 3.0, {"ratio"}},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.before) c.before(*this);
        // Drops the gestures of the preparation, so that only the edit under test is compared.
        handler.calls.clear();
        set(c.id, c.v);
        expectBalanced(handler.calls);
        EXPECT_EQ(performed(), c.performed) << c.name;
    }
    // The table compares ids only, so the value that wind receives is checked separately here.
    SetUp();
    set("wind_on", 1.0);
    EXPECT_EQ(value("wind"), 100.0);
}

TEST_F(EditorSide, GesturesClampAndRoundSwitches) {
    set("limit_ceiling", 7.0);
    EXPECT_EQ(value("limit_ceiling"), 0.0);
    set("gate_on", 0.7);
    EXPECT_EQ(value("gate_on"), 1.0);
    // Cleared so that the next check sees the NaN edit alone. It must produce no call at all, not
    // even an empty begin and end pair.
    handler.calls.clear();
    set("ratio", std::nan(""));
    EXPECT_TRUE(handler.calls.empty());
}

// Tone normally drags the bands, their switches and the section along. A reset writes each
// parameter of its group directly, so exactly 17 performs are expected. Group 2 clears listen and
// leaves fxListen at 2; group 4 clears fxListen.
TEST_F(EditorSide, ResetModuleRunsNoRulesAndClearsTheListenSlots) {
    set("tone", 60.0);
    set("eq_mid", 5.0);
    plug->listen.store(7);
    plug->fxListen.store(2);
    handler.calls.clear();
    plug->resetModule(2);
    expectBalanced(handler.calls);
    EXPECT_EQ(performed().size(), 17u);  // the group's parameters and nothing a rule would add
    EXPECT_EQ(value("tone"), 0.0);
    EXPECT_EQ(value("eq_mid"), 0.0);
    EXPECT_EQ(plug->listen.load(), 0);
    EXPECT_EQ(plug->fxListen.load(), 2);
    plug->resetModule(4);
    EXPECT_EQ(plug->fxListen.load(), 0);
    handler.calls.clear();
    // An unknown group number must change no parameter.
    plug->resetModule(9);
    EXPECT_TRUE(performed().empty());
}

// The count covers every parameter of the group, including those already at their default, so
// group 0 performs all of them. Group 0 has no outside parameter because nothing is left out of
// it.
TEST_F(EditorSide, ResetGroupsTouchTheirParameters) {
    struct Case {
        int group;
        size_t gestures;
        const char* inside;
        const char* outside;
    } cases[] = {
        {0, kParameterCount, "fx_time", nullptr},
        {1, 23, "warmth_on", "tone"},
        {3, 20, "demusic", "boost"},
    };
    for (const Case& c : cases) {
        SetUp();
        set("fx_time", 70.0);
        set("warmth_on", 1.0);
        set("demusic", 30.0);
        set("tone", 20.0);
        set("boost", 30.0);
        // The edits above made gestures of their own, which would otherwise be added to the count.
        handler.calls.clear();
        plug->resetModule(c.group);
        EXPECT_EQ(performed().size(), c.gestures) << c.group;
        EXPECT_EQ(value(c.inside), spec(*findParameter(c.inside)).defaultValue) << c.group;
        if (c.outside) {
            const double untouched = spec(*findParameter(c.outside)).defaultValue;
            EXPECT_NE(value(c.outside), untouched) << c.group;
        }
    }
}

// A favourite may hold a threshold that does not fit its Boost. Applying it must neither run the
// link rules at once nor let the audio side link the new Boost afterwards. The block before it
// runs on the defaults, so the favourite arrives as a change between two blocks.
TEST_F(EditorSide, AFavouriteKeepsItsStoredThresholdAfterTheNextBlock) {
    prepare();
    runBlock();
    FavoriteValues favourite;
    for (std::size_t k = 0; k < favourite.size(); ++k)
        favourite[k] = spec(kFavoriteParameters[k]).defaultValue;
    favourite[favoriteSlot(Param::Boost)] = 50.0;
    favourite[favoriteSlot(Param::Threshold)] = -10.0;  // not what Boost 50 would link to
    favourite[favoriteSlot(Param::LevelerOn)] = 1.0;
    favourite[favoriteSlot(Param::Demusic)] = 20.0;
    plug->listen.store(3);
    handler.calls.clear();
    plug->applyFavorite(favourite);
    expectBalanced(handler.calls);
    EXPECT_EQ(performed().size(), kFavoriteParameters.size());  // every parameter but bypass, no rule
    EXPECT_EQ(value("threshold"), -10.0);
    EXPECT_EQ(value("demusic"), 20.0);
    EXPECT_EQ(plug->listen.load(), 0);
    // Several rounds of block and tick give a late write-back the chance to replace -10.
    for (int k = 0; k < 3; ++k) {
        runBlock();
        plug->OnIdle();
    }
    EXPECT_EQ(value("threshold"), -10.0);
    EXPECT_EQ(value("boost"), 50.0);
}

TEST_F(EditorSide, AFavouriteSavedToItsFileAndReadBackSetsEveryParameterInPlace) {
    prepare();
    runBlock();
    // A different, in-range value on its step for every parameter, so a value landing in another
    // parameter's place shows.
    FavoriteValues stored;
    // Switches get the opposite of their default. Values get 1/8 to 7/8 of their range, so never
    // an end before rounding: k = 9 gives 9 % 7 + 1 = 3, and 3/8 of a range from -12 to 0 is -7.5,
    // which is then rounded to the step.
    for (std::size_t k = 0; k < stored.size(); ++k) {
        const ParameterSpec& p = spec(kFavoriteParameters[k]);
        stored[k] = p.isSwitch() ? 1.0 - p.defaultValue
                                 : roundToStep(p.param, p.min + (p.max - p.min) * double(k % 7 + 1) / 8.0);
    }
    testfiles::TempFolder dir;
    ASSERT_EQ(FavoritesStore(dir / "favorites.json").add("Podcast", stored), "");
    // A second store reads the file, so the values compared below come from disk and not from the
    // memory of the store that wrote them.
    FavoritesStore store(dir / "favorites.json");
    store.load();
    ASSERT_EQ(store.entries.size(), 1u);

    set("bypass", 1.0);
    handler.calls.clear();
    plug->applyFavorite(store.entries[0].values);
    expectBalanced(handler.calls);
    for (std::size_t k = 0; k < stored.size(); ++k)
        EXPECT_NEAR(plug->param(kFavoriteParameters[k])->Value(), stored[k], 1e-9)
            << spec(kFavoriteParameters[k]).id;
    EXPECT_EQ(value("bypass"), 1.0);  // never part of a favourite
}

TEST_F(EditorSide, IdleTimerWritesLinkedValuesBackWithoutTellingTheHost) {
    prepare();
    // Without this first tick the latency report would arrive in the later tick, and the check for
    // no host calls would fail.
    plug->OnIdle();  // reports the new latency
    runBlock();
    // Host automation of Boost: the audio side links it; the tick shows it in the parameters.
    plug->param(*findParameter("boost"))->Set(25.0);
    runBlock();
    handler.calls.clear();
    plug->OnIdle();
    EXPECT_NEAR(value("threshold"), -33.0, 1e-4);
    EXPECT_EQ(value("leveler_on"), 1.0);
    EXPECT_TRUE(handler.calls.empty());
}

// By the tick the block has a linked threshold ready, but the parameter no longer holds what the
// block read. The newer -20 must win.
TEST_F(EditorSide, AUserChangeBetweenBlockAndTickIsKept) {
    prepare();
    runBlock();
    plug->param(*findParameter("boost"))->Set(25.0);
    runBlock();
    plug->param(*findParameter("threshold"))->Set(-20.0);  // the user moves it before the tick
    plug->OnIdle();
    EXPECT_EQ(value("threshold"), -20.0);
}

// The record rounds -23.0763 to -23.1, so parameter and record differ without any user move. The
// tick must leave the parameter exactly as it was, writing neither the rounded number nor a linked
// one.
TEST_F(EditorSide, OffGridValuesAreNotOverwritten) {
    prepare();
    runBlock();
    plug->param(*findParameter("threshold"))->Set(-23.0763);  // read as -23.1 by the record
    runBlock();
    plug->param(*findParameter("boost"))->Set(25.0);
    runBlock();
    plug->OnIdle();
    EXPECT_EQ(value("threshold"), -23.0763);
}

// After Boost with Link Gain on, a reset of the leveling group (or of everything) stays as it was
// set: no linked makeup comes back through the idle timer to switch the leveler on unseen.
TEST_F(EditorSide, AResetLeavesExactlyTheValuesItSets) {
    // Both passes use the same plug-in, so the second starts from what the first reset left
    // behind.
    for (int group : {1, 0}) {
        prepare();
        runBlock();
        set("auto_gain", 1.0);
        set("boost", 60.0);
        for (int k = 0; k < 2; ++k) {
            runBlock();
            plug->OnIdle();
        }
        // Makes sure that the link has really switched the leveler on; otherwise the reset would
        // have nothing to undo and the test would prove nothing.
        ASSERT_EQ(value("leveler_on"), 1.0);
        handler.calls.clear();
        plug->resetModule(group);
        // Taken after the reset's own gestures, so any growth comes from the blocks and ticks that
        // follow.
        const std::size_t told = handler.calls.size();
        for (int k = 0; k < 3; ++k) {
            runBlock();
            plug->OnIdle();
        }
        for (const char* id : {"boost", "threshold", "makeup", "leveler_on", "auto_gain"})
            EXPECT_EQ(value(id), spec(*findParameter(id)).defaultValue) << id << " after reset " << group;
        EXPECT_EQ(handler.calls.size(), told);  // nothing changed behind the host's back
    }
}
