/*
 * Checks that the parameter table, the Controls record and the helpers that clamp and look up
 * parameters agree with each other. Most tests on the record take the same path: Values starts
 * from the table's defaults, a test overwrites a few entries by id, and makeControls turns the
 * plain numbers and two listen slots into a Controls whose fields are then read. The tests share
 * no mutable state, so they can run in any order. The position of an id in the table matters
 * throughout, because the raw array is indexed by it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/Controls.h"
#include "engine/Parameters.h"

using namespace orvane;

namespace {

// Raw input for makeControls: one plain value per parameter, stored at the parameter's table
// index. The constructor fills every place from the table, so a test only has to name the values
// it changes.
struct Values {
    double v[kParameterCount];
    Values() {
        for (const ParameterSpec& p : kParameters) v[indexOf(p.param)] = p.defaultValue;
    }
    // The lookup result is dereferenced without a check, so the id must exist in the table; a
    // misspelt id is undefined behaviour here, not a test failure.
    double& operator[](const char* id) { return v[indexOf(*findParameter(id))]; }
};

}  // namespace

// A parameter's place in the table is its place in saved projects (state chunks) and favourites:
// the order may never change, only grow at the end.
TEST(Parameters, TableOrderIsTheStoredLayout) {
    // New ids go at the end of this list, in step with the table. Inserting one in the middle
    // would shift every later index and make old projects load values into the wrong parameters.
    const std::vector<std::string> stored = {"boost",
                                             "clear_voice",
                                             "tone",
                                             "timbre",
                                             "dereverb",
                                             "deess",
                                             "declip",
                                             "threshold",
                                             "ratio",
                                             "attack",
                                             "release",
                                             "makeup",
                                             "mix",
                                             "knee",
                                             "hold",
                                             "gate_threshold",
                                             "expand_ratio",
                                             "sidechain_hz",
                                             "limit_ceiling",
                                             "warmth",
                                             "low_cut_hz",
                                             "high_cut_hz",
                                             "shape_mix",
                                             "eq_low",
                                             "eq_mid",
                                             "eq_high",
                                             "dehum",
                                             "declick",
                                             "wind",
                                             "debreath",
                                             "deplosive",
                                             "fx_reverb",
                                             "fx_stereo",
                                             "fx_delay",
                                             "fx_decay",
                                             "fx_size",
                                             "fx_reverb_tone",
                                             "fx_width",
                                             "fx_center",
                                             "fx_stereo_mix",
                                             "fx_time",
                                             "fx_feedback",
                                             "fx_delay_tone",
                                             "leveler_on",
                                             "shape_on",
                                             "cleanup_on",
                                             "auto_gain",
                                             "punch",
                                             "low_cut_on",
                                             "high_cut_on",
                                             "dehum_on",
                                             "declick_on",
                                             "wind_on",
                                             "upward_on",
                                             "timbre_on",
                                             "shape_mix_on",
                                             "debreath_on",
                                             "deplosive_on",
                                             "scoop_on",
                                             "eq_low_on",
                                             "eq_mid_on",
                                             "eq_high_on",
                                             "gate_on",
                                             "expand_on",
                                             "sidechain_on",
                                             "limit_on",
                                             "warmth_on",
                                             "clear_voice_on",
                                             "dereverb_on",
                                             "deess_on",
                                             "declip_on",
                                             "fx_on",
                                             "fx_reverb_on",
                                             "fx_stereo_on",
                                             "fx_delay_on",
                                             "bypass",
                                             "demusic"};
    // Must stop the test when the sizes differ, because the loop below indexes both lists with the
    // same counter.
    ASSERT_EQ(kParameters.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(kParameters[i].id, stored[i]) << i;
    for (const ParameterSpec& p : kParameters) {
        // Looking an id up must lead back to its own entry, which also catches a duplicate id that
        // would find another parameter.
        EXPECT_EQ(findParameter(p.id), p.param);
        // Switch ids end in "_on" but for Link Gain, punch and bypass.
        const std::string id = p.id;
        // Checked in one direction only: an id without the ending may be a value or a switch.
        if (id.ends_with("_on")) {
            EXPECT_TRUE(p.isSwitch()) << id;
        }
    }
    // The favourites' sliders and buttons, and a favourite's values, by their file format.
    EXPECT_EQ(kSettingValues.size(), 43u);
    // Of the 77 stored ids, 43 values and 32 switches make 75. A favourite holds one more, 76,
    // with demusic last, and leaves out bypass.
    EXPECT_EQ(kSettingSwitches.size(), 32u);
    EXPECT_EQ(kFavoriteParameters.size(), 76u);
    EXPECT_EQ(kFavoriteParameters.back(), Param::Demusic);
}

// The defaults exist twice, in the table and as initialisers of the record. Changing one without
// the other makes a fresh record differ from one built from untouched parameters, which this
// comparison reports by id.
TEST(Controls, DefaultsMatchTheRecordInitialisers) {
    const Values v;
    const Controls fromTable = makeControls(v.v, 0, 0);
    const Controls initialised;
    for (Param p : kSettingValues) EXPECT_EQ(fromTable.value(p), initialised.value(p)) << spec(p).id;
    for (Param p : kSettingSwitches) EXPECT_EQ(fromTable.on(p), initialised.on(p)) << spec(p).id;
    // Needs signbit because negative zero compares equal to zero, so the loops above would not
    // notice a lost sign.
    EXPECT_TRUE(std::signbit(initialised.timbre));  // the table's default is negative zero
    EXPECT_TRUE(initialised.auto_gain);             // switches with default 1 start on
    EXPECT_EQ(initialised.high_cut_hz, 12000.0f);
}

// Tested in both directions, writing through the accessor and reading the field, then the reverse.
// This shows that value() and on() return references into the record, not copies.
TEST(Controls, AccessorsReachTheFieldNamedByTheId) {
    Controls c;
    c.value(Param::Release) = 99.0f;
    c.on(Param::GateOn) = true;
    EXPECT_EQ(c.release, 99.0f);
    EXPECT_TRUE(c.gate_on);
    c.demusic = 12.5f;
    c.bypass = true;
    EXPECT_EQ(c.value(Param::Demusic), 12.5f);
    EXPECT_TRUE(c.on(Param::Bypass));
}

// The ties are picked so that rounding half to even would fail: it would give 180 for 180.5, -12
// for -12.5, -0.12 for -0.125 and 2 for 2.5. The expected -13 also lies below the -12 at which
// clampToParameter stops, so makeControls rounds here without clamping.
TEST(Controls, RoundsToTheStepHalfAwayFromZero) {
    struct Case {
        const char* id;
        double value;
        float expected;
    } cases[] = {
        {"release", 180.5, 181.0f},                                    // step 1, tie goes up
        {"limit_ceiling", -12.5, -13.0f},                              // tie goes away from zero, not to even
        {"boost", 33.33, 33.3f},          {"timbre", -0.125, -0.13f},  // step 0.01
        {"threshold", -23.0763, -23.1f},  {"hold", 2.5, 3.0f},
    };
    for (const Case& c : cases) {
        Values v;
        v[c.id] = c.value;
        // A small tolerance is needed because decimals such as 33.3 have no exact binary form.
        EXPECT_NEAR(makeControls(v.v, 0, 0).value(*findParameter(c.id)), c.expected, 1e-5) << c.id;
    }
}

// The limit itself counts as on: 0.5 gives true and 0.4999 gives false. Demusic keeps 33.33, while
// boost with the same input becomes 33.3 in the rounding test.
TEST(Controls, SwitchesTurnOnAtOneHalfAndDemusicIsNotRounded) {
    Values v;
    v["gate_on"] = 0.5;
    v["expand_on"] = 0.4999;
    v["demusic"] = 33.33;
    v["bypass"] = 0.5;
    const Controls c = makeControls(v.v, 0, 0);
    EXPECT_TRUE(c.gate_on);
    EXPECT_FALSE(c.expand_on);
    EXPECT_FLOAT_EQ(c.demusic, 33.33f);
    EXPECT_TRUE(c.bypass);
}

// The last two arguments become listen, held to 0 to 20, and fxListen, held to 0 to 3. So 25 and 7
// end as 20 and 3, negatives end as 0, and values inside the ranges pass unchanged.
TEST(Controls, ListenSlotsAreClampedToTheirRanges) {
    const Values v;
    EXPECT_EQ(makeControls(v.v, 25, 7).listen, 20);
    EXPECT_EQ(makeControls(v.v, 25, 7).fxListen, 3);
    EXPECT_EQ(makeControls(v.v, -3, -1).listen, 0);
    EXPECT_EQ(makeControls(v.v, -3, -1).fxListen, 0);
    EXPECT_EQ(makeControls(v.v, 17, 2).listen, 17);
}

// Out-of-range numbers move to the nearest end, NaN becomes the default, and a switch becomes a
// full 0 or 1, so 0.7 gives 1.
TEST(Parameters, ClampingKeepsValuesInRangeAndRejectsNonFinite) {
    EXPECT_EQ(clampToParameter(Param::LimitCeiling, 5.0), 0.0);
    EXPECT_EQ(clampToParameter(Param::LimitCeiling, -40.0), -12.0);
    EXPECT_EQ(clampToParameter(Param::LimitCeiling, NAN), 0.0);  // the default
    EXPECT_EQ(clampToParameter(Param::GateOn, 0.7), 1.0);
    EXPECT_FALSE(findParameter("no_such_id"));
    // Valid indices end at kParameterCount - 1, so the count itself is the first one refused.
    // Lookups that fail return an empty result that callers have to test before use.
    EXPECT_FALSE(paramAt(kParameterCount));
    EXPECT_FALSE(paramAt(-1));
}
