/*
 * Pins down how a change of one control sets others. The formulas come first, then the list
 * linkConsequences builds from the current values and a set of changed parameters, for the audio
 * side and for the editor, and last AudioLinker, which rewrites a block's Controls in place. The
 * linker carries state from block to block: it finds changes by comparing with the block before
 * and holds on to linked values. Its tests therefore apply a first block as a baseline before they
 * change anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "shell/AudioLinker.h"
#include "shell/ControlLinking.h"

using namespace orvane;

TEST(LinkingFormulas, BoostDrivesThresholdAndMakeup) {
    struct Case {
        float boost, threshold, makeup;
    } cases[] = {
        {0.0f, -6.0f, 0.6164f},  // X = -0.0206 lies inside the knee
        {25.0f, -33.0f, 23.99f},
        {100.0f, -48.0f, 41.00f},  // the curve's -60 dB is cut at -48 dB
        {-10.0f, -6.0f, 0.6164f},  // out-of-range Boost is clamped
    };
    // Boost -10 gives the same result as 0, which shows the clamp at the low end. Makeup gets the
    // wider tolerance because its expected values are rounded, 23.99 to two decimals.
    for (const Case& c : cases) {
        EXPECT_NEAR(linkedThreshold(c.boost), c.threshold, 1e-4) << c.boost;
        EXPECT_NEAR(linkedMakeup(c.boost), c.makeup, 5e-3) << c.boost;
    }
    // boostGain is the linked makeup as a linear factor: 23.99 dB is 10^(23.99 / 20), about 15.83.
    EXPECT_NEAR(boostGain(25.0f), std::pow(10.0f, 23.99f / 20.0f), 0.01f);
}

TEST(LinkingFormulas, ToneBandsAndPunchTiming) {
    struct Case {
        float tone;
        bool scoop;
        float low, mid, high;
    } cases[] = {
        {50.0f, false, -3.0f, 0.0f, 3.0f},  {-100.0f, false, 6.0f, 0.0f, -6.0f},
        {200.0f, false, -6.0f, 0.0f, 6.0f}, {50.0f, true, 3.0f, -3.0f, 3.0f},
        {-50.0f, true, -3.0f, 0.0f, -3.0f},
    };
    // Each unit of tone is worth 0.06, with tone cut at 100: 50 gives 3 and 200 gives 6. Without
    // scoop, low takes the opposite sign of high; with scoop it takes the same sign, and mid drops
    // to -3 at tone 50 but stays 0 at -50.
    for (const Case& c : cases) {
        const ToneBands b = toneBands(c.tone, c.scoop);
        EXPECT_FLOAT_EQ(b.low, c.low);
        EXPECT_FLOAT_EQ(b.mid, c.mid);
        EXPECT_FLOAT_EQ(b.high, c.high);
    }
    EXPECT_EQ(punchTiming(true).attack, 25.0f);
    EXPECT_EQ(punchTiming(true).release, 70.0f);
    EXPECT_EQ(punchTiming(false).attack, 8.0f);
    EXPECT_EQ(punchTiming(false).release, 180.0f);
}

namespace {

using Expected = std::vector<std::pair<std::string, double>>;

// The table defaults, with some values changed; every value named in `changes` counts as changed.
struct Evaluation {
    // Holds the values after the change. No earlier ones are given, so a rule can see that a
    // parameter moved but not from where.
    ParameterValues now{};
    ChangedParameters changed;
    Evaluation(std::initializer_list<std::pair<const char*, double>> changes,
               std::initializer_list<std::pair<const char*, double>> unchanged = {}) {
        for (const ParameterSpec& p : kParameters) now[std::size_t(indexOf(p.param))] = p.defaultValue;
        for (const auto& [id, v] : unchanged) now[std::size_t(indexOf(*findParameter(id)))] = v;
        // Runs after the unchanged values, so a parameter named in both lists ends at its changed
        // value.
        for (const auto& [id, v] : changes) {
            now[std::size_t(indexOf(*findParameter(id)))] = v;
            changed.set(std::size_t(indexOf(*findParameter(id))));
        }
    }
    Expected on(LinkSide side) const {
        Expected e;
        // Order and repeats are kept, because the last entry for a parameter decides: Boost 25
        // with leveler_on set to 0 gives leveler_on 1.0 and then 0.0 on the audio side, so the
        // user's switch stands.
        for (const LinkConsequence& c : linkConsequences(now, changed, side))
            e.emplace_back(spec(c.param).id, c.value);
        return e;
    }
};

}  // namespace

// The rule book, side by side: where the sides differ, they do so by design.
TEST(LinkingRules, TableOfConsequences) {
    // Taken from the formulas rather than written as -33 and 23.99, since the lists are compared
    // for exact equality.
    const double threshold25 = linkedThreshold(25.0f), makeup25 = linkedMakeup(25.0f);
    struct Case {
        const char* name;
        Evaluation in;
        // An empty list means that no control is to be set. fx_decay 50 yields nothing for audio,
        // whereas the editor switches fx_reverb_on and fx_on; with the switches already on, as in
        // the fx_time case, the editor sets nothing either.
        Expected audio, editor;
    } cases[] = {
        {"tone: the editor also switches each band on",
         Evaluation({{"tone", 50.0}}),
         {{"eq_low", -3.0}, {"eq_mid", 0.0}, {"eq_high", 3.0}, {"shape_on", 1.0}},
         {{"eq_low", -3.0},
          {"eq_low_on", 1.0},
          {"eq_mid", 0.0},
          {"eq_mid_on", 1.0},
          {"eq_high", 3.0},
          {"eq_high_on", 1.0},
          {"shape_on", 1.0}}},
        {"boost with link gain",
         Evaluation({{"boost", 25.0}}),
         {{"threshold", threshold25}, {"makeup", makeup25}, {"leveler_on", 1.0}},
         {{"threshold", threshold25}, {"makeup", makeup25}, {"leveler_on", 1.0}}},
        {"boost to zero without link gain keeps the leveler for a makeup of its own",
         Evaluation({{"boost", 0.0}}, {{"auto_gain", 0.0}, {"makeup", 2.0}}),
         {{"threshold", -6.0}, {"leveler_on", 1.0}},
         {{"threshold", -6.0}, {"leveler_on", 1.0}}},
        {"an effects amount: the editor switches the effect and the section on",
         Evaluation({{"fx_decay", 50.0}}),
         {},
         {{"fx_reverb_on", 1.0}, {"fx_on", 1.0}}},
        {"an effects amount with its switches already on sets nothing",
         Evaluation({{"fx_time", 30.0}}, {{"fx_on", 1.0}, {"fx_delay_on", 1.0}}),
         {},
         {}},
        {"a module switched on at amount zero gets a full amount in the editor",
         Evaluation({{"wind_on", 1.0}}),
         {},
         {{"wind", 100.0}, {"cleanup_on", 1.0}}},
        {"a module switched on keeps an amount above zero",
         Evaluation({{"wind_on", 1.0}}, {{"wind", 0.1}}),
         {},
         {{"cleanup_on", 1.0}}},
        {"de-breath to zero switches its module off",
         Evaluation({{"debreath", 0.0}}),
         {{"debreath_on", 0.0}},
         {{"debreath_on", 0.0}}},
        {"de-hum to zero sets nothing", Evaluation({{"dehum", 0.0}}), {}, {}},
        {"link gain switched off sets nothing", Evaluation({{"auto_gain", 0.0}}), {}, {}},
        {"the user's own section switch wins over boost on the audio side",
         Evaluation({{"boost", 25.0}, {"leveler_on", 0.0}}),
         {{"threshold", threshold25}, {"makeup", makeup25}, {"leveler_on", 1.0}, {"leveler_on", 0.0}},
         {{"threshold", threshold25}, {"makeup", makeup25}, {"leveler_on", 1.0}}},
        {"de-music above zero switches the section on after the user's section change",
         Evaluation({{"demusic", 10.0}, {"cleanup_on", 0.0}}),
         {{"cleanup_on", 0.0}, {"cleanup_on", 1.0}},
         {{"cleanup_on", 1.0}}},
        {"punch",
         Evaluation({{"punch", 1.0}}),
         {{"attack", 25.0}, {"release", 70.0}},
         {{"attack", 25.0}, {"release", 70.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.in.on(LinkSide::Audio), c.audio);
        EXPECT_EQ(c.in.on(LinkSide::Editor), c.editor);
    }
}

namespace {
// Runs one block with `before`, then one with `after`, and returns the linked record of the second.
Controls link(const Controls& before, const Controls& after) {
    // The first apply gives the linker something to compare with; given the second block alone it
    // would have no earlier values in which to find a change. Both calls get copies, since apply
    // writes into its argument.
    AudioLinker linker;
    Controls first = before;
    linker.apply(first);
    Controls second = after;
    linker.apply(second);
    return second;
}
}  // namespace

TEST(AudioLinking, TableOfChanges) {
    struct Case {
        const char* name;
        void (*change)(Controls&);
        void (*check)(const Controls&);
    } cases[] = {
        {"tone automation moves the bands and the section but leaves the band switches",
         [](Controls& c) {
             // Set off by hand to show that the audio side leaves it so, where the editor's rule
             // for tone would switch it on.
             c.tone = 50.0f;
             c.eq_low_on = false;
         },
         [](const Controls& r) {
             EXPECT_FLOAT_EQ(r.eq_low, -3.0f);
             EXPECT_FLOAT_EQ(r.eq_high, 3.0f);
             EXPECT_TRUE(r.shape_on);
             EXPECT_FALSE(r.eq_low_on);
             EXPECT_TRUE(r.eq_mid_on);
         }},
        {"boost with link gain sets threshold, makeup and the leveler", [](Controls& c) { c.boost = 25.0f; },
         [](const Controls& r) {
             EXPECT_NEAR(r.threshold, -33.0f, 1e-4);
             EXPECT_NEAR(r.makeup, 23.99f, 5e-3);
             EXPECT_TRUE(r.leveler_on);
         }},
        {"boost back to zero with link gain: no cascade through the linked makeup",
         [](Controls& c) {
             // Boost 0 still links a makeup of 0.6164. If that counted as a makeup moved by the
             // user, the makeup's own rule would switch the leveler back on.
             c.boost = 0.0f;
             c.ratio = 4.0f;
         },
         [](const Controls& r) { EXPECT_FALSE(r.leveler_on); }},
        {"the user's own section switch wins over a rule",
         [](Controls& c) {
             // Boost 40 asks for the leveler in the same block in which the user turns it from on
             // to off; the user's change has to win.
             c.boost = 40.0f;
             c.leveler_on = false;
         },
         [](const Controls& r) { EXPECT_FALSE(r.leveler_on); }},
        {"debreath moved to zero switches its module off",
         [](Controls& c) {
             c.debreath = 0.0f;
             c.debreath_on = true;
         },
         [](const Controls& r) { EXPECT_FALSE(r.debreath_on); }},
        {"dehum moved to zero leaves its switch",
         [](Controls& c) {
             c.dehum = 0.0f;
             c.dehum_on = true;
         },
         [](const Controls& r) { EXPECT_TRUE(r.dehum_on); }},
        {"an amount above zero switches module and section on", [](Controls& c) { c.wind = 20.0f; },
         [](const Controls& r) {
             EXPECT_TRUE(r.wind_on);
             EXPECT_TRUE(r.cleanup_on);
         }},
        {"punch sets the timing", [](Controls& c) { c.punch = true; },
         [](const Controls& r) {
             EXPECT_EQ(r.attack, 25.0f);
             EXPECT_EQ(r.release, 70.0f);
         }},
        {"moving the timbre switches shape and timbre on",
         [](Controls& c) {
             c.timbre = 0.3f;
             c.timbre_on = false;
         },
         [](const Controls& r) {
             EXPECT_TRUE(r.shape_on);
             EXPECT_TRUE(r.timbre_on);
         }},
        {"timbre from negative to positive zero is no change", [](Controls& c) { c.timbre = 0.0f; },
         [](const Controls& r) { EXPECT_FALSE(r.shape_on); }},
        {"a makeup of its own switches the leveler on",
         [](Controls& c) {
             c.makeup = 3.0f;
             c.leveler_on = true;
         },
         [](const Controls& r) { EXPECT_TRUE(r.leveler_on); }},
        {"boost without link gain keeps the makeup and levels while it is not zero",
         [](Controls& c) {
             // With link gain off, Boost does not write the makeup, and the makeup of 2 keeps the
             // leveler on although Boost is 0.
             c.auto_gain = false;
             c.boost = 0.0f;
             c.makeup = 2.0f;
         },
         [](const Controls& r) {
             EXPECT_FLOAT_EQ(r.makeup, 2.0f);
             EXPECT_TRUE(r.leveler_on);
         }},
        {"de-music above zero switches the clean-up section on", [](Controls& c) { c.demusic = 10.0f; },
         [](const Controls& r) { EXPECT_TRUE(r.cleanup_on); }},
        {"FX amounts switch nothing on the audio side", [](Controls& c) { c.fx_reverb = 50.0f; },
         [](const Controls& r) {
             EXPECT_FALSE(r.fx_reverb_on);
             EXPECT_FALSE(r.fx_on);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Controls before;
        // Amounts above zero and a leveler that is on turn the table's moves to zero and to off
        // into real changes; a value equal to the last block's would trigger no rule.
        before.debreath = 30.0f;
        before.dehum = 30.0f;
        before.boost = 10.0f;
        before.leveler_on = true;
        Controls after = before;
        c.change(after);
        c.check(link(before, after));
    }
}

TEST(AudioLinking, LinkedValuesPersistAndRelinkTakesUserValues) {
    AudioLinker linker;
    Controls a;
    linker.apply(a);
    Controls b;
    b.boost = 25.0f;
    linker.apply(b);
    Controls c;  // the same user values again: the linked threshold stays
    c.boost = 25.0f;
    linker.apply(c);
    // c did not set a threshold and its Boost did not move, so -33 can only be the value held
    // since b.
    EXPECT_NEAR(c.threshold, -33.0f, 1e-4);
    // Drops the held values, so the next block is taken as it comes: its threshold of -10 stays,
    // although a move to Boost 25 would link -33.
    linker.relinkAll();
    Controls d;
    d.boost = 25.0f;
    d.threshold = -10.0f;  // e.g. a favourite's stored threshold
    linker.apply(d);
    EXPECT_FLOAT_EQ(d.threshold, -10.0f);
}

TEST(AudioLinking, SwitchingLinkGainOnRecomputesTheMakeup) {
    Controls before;
    before.auto_gain = false;
    before.boost = 25.0f;
    before.makeup = 3.0f;
    Controls after = before;
    // Only the switch changes; that alone replaces the user's makeup of 3 with the one linked to
    // Boost 25.
    after.auto_gain = true;
    EXPECT_NEAR(link(before, after).makeup, 23.99f, 5e-3);
}

TEST(AudioLinking, AnUnchangedDemusicAmountDoesNotSwitchTheSectionOnAgain) {
    AudioLinker linker;
    Controls c;
    linker.apply(c);  // first block: relink
    Controls moved;
    moved.demusic = 10.0f;
    linker.apply(moved);
    EXPECT_TRUE(moved.cleanup_on);
    Controls userOff;  // the user switches the section off; the amount stays
    userOff.demusic = 10.0f;
    // Reporting the section on in this block and off in the next makes a change of the switch
    // itself, which then has to win over the on that the demusic rule left behind. The amount
    // stays at 10 throughout, so that rule has no reason to fire again.
    userOff.cleanup_on = true;
    linker.apply(userOff);
    Controls off;
    off.demusic = 10.0f;
    off.cleanup_on = false;
    linker.apply(off);
    EXPECT_FALSE(off.cleanup_on);
    // The section must also stay off in a later block, not just in the one where the switch moved.
    Controls again;
    again.demusic = 10.0f;
    linker.apply(again);
    EXPECT_FALSE(again.cleanup_on);
}
