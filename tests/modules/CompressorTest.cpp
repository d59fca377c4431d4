// Leveler: settled levels on steady generated signals, timing of hold and recovery from
// non-finite input, and the static curve.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/Controls.h"
#include "engine/modules/Compressor.h"
#include "tests/support/ModuleRun.h"

namespace {

constexpr double kRate = 48000.0;
// A period of 480 samples at 48 kHz; the even number lets the square split into two equal halves
// of 240.
constexpr int kSquarePeriod = 480;  // 100 Hz

// Gives minus infinity for 0, so a silent or all-NaN tail in settledDb fails its comparison
// instead of passing as a low level.
float dbOf(float v) { return 20.0f * std::log10(v); }
float linOf(float db) { return std::pow(10.0f, db / 20.0f); }

// Steady full-period square wave: its detector level equals its amplitude at every sample.
float square(int i, float amplitude) {
    return (i % kSquarePeriod) < kSquarePeriod / 2 ? amplitude : -amplitude;
}

// Level (dB of the output peak) over the last 50 ms of `seconds` of a square at inDb.
float settledDb(orvane::Compressor& c, const orvane::LevelerSettings& s, float inDb, double seconds = 3.0) {
    // The default 3 s is 144000 frames, and the 2400-frame tail spans five whole square periods,
    // so both polarities are measured. The square restarts at phase 0 on each call but the
    // compressor keeps its state, so a test can settle it here and then carry on with the same
    // instance.
    const int n = static_cast<int>(seconds * kRate);
    const int tail = static_cast<int>(0.05 * kRate);
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        float L = square(i, linOf(inDb));
        float R = L;
        testsignals::runFrame(c, s, L, R);
        if (i >= n - tail) peak = std::max(peak, std::max(std::abs(L), std::abs(R)));
    }
    return dbOf(peak);
}

// Baseline for the tests: hard knee, fully wet, limiter off. Fields not set here keep the defaults
// of LevelerSettings, so a test switches on just the stage it wants to see.
orvane::LevelerSettings plain() {
    orvane::LevelerSettings s;
    s.threshold = -20.0f;
    s.ratio = 4.0f;
    s.knee = 0.0f;
    s.makeup = 0.0f;
    s.mix = 100.0f;
    s.limit_on = false;
    return s;
}

// One steady input level and the output expected from both the running compressor and the static
// curve.
struct LevelCase {
    std::string name;
    orvane::LevelerSettings settings;
    float inDb;
    float expectedDb;
};

std::vector<LevelCase> levelCases() {
    std::vector<LevelCase> cases;
    // Takes the settings by value, so a block can go on changing its s after adding a row without
    // altering rows already stored.
    auto add = [&](std::string name, orvane::LevelerSettings s, float in, float out) {
        cases.push_back({name, s, in, out});
    };

    add("threshold -20 ratio 4 takes 0 dB to -15 dB", plain(), 0.0f, -15.0f);
    add("below threshold untouched", plain(), -30.0f, -30.0f);
    {
        // The knee reaches 3 dB to each side of the threshold, -21 to -15 dB here, so both inputs
        // lie outside it and follow the straight parts of the curve.
        auto s = plain();
        s.threshold = -18.0f;
        s.knee = 6.0f;
        add("soft knee, far above it", s, 0.0f, -13.5f);  // 0 - 0.75 * 18
        add("soft knee, far below it", s, -40.0f, -40.0f);
    }
    {
        auto s = plain();
        s.ratio = 2.0f;
        s.makeup = 5.0f;
        add("ratio 2 and 5 dB makeup", s, -10.0f, -10.0f);  // -10 - 5 + 5
    }
    {
        auto s = plain();
        s.ratio = 1.0f;
        s.makeup = 6.0f;
        add("ratio 1: makeup only", s, -10.0f, -4.0f);
    }
    {
        // Uncapped, 60 dB over the threshold at ratio 20 would lose 60 * 0.95 = 57 dB, so the 40
        // dB cap decides the result.
        auto s = plain();
        s.threshold = -60.0f;
        s.ratio = 20.0f;
        add("reduction capped at 40 dB", s, 0.0f, -40.0f);
    }
    {
        // Wet and dry add as linear amplitudes, not as dB: 0.5 * 0.178 + 0.5 = 0.589, about -4.6
        // dB.
        auto s = plain();
        s.mix = 50.0f;
        // Half wet at -15 dB plus half dry.
        add("mix 50 percent", s, 0.0f, dbOf(0.5f * linOf(-15.0f) + 0.5f));
    }
    {
        // With upward on, levels over the threshold aren't compressed: -5 dB would otherwise lose
        // 0.75 * 13 = 9.75 dB. At -45 dB the slope asks for 0.75 * 27 = 20.25 dB, which the 18 dB
        // limit cuts.
        auto s = plain();
        s.upward_on = true;
        s.threshold = -18.0f;
        s.knee = 6.0f;
        add("upward lifts -60 dB by 6 dB", s, -60.0f, -54.0f);  // min(18, 0.75 * 42) * 5 / 15
        add("upward leaves -5 dB alone", s, -5.0f, -5.0f);
        add("upward full 18 dB above -50 dB", s, -45.0f, -27.0f);
    }
    {
        // The ceiling bounds the boost even though plain() leaves limit_on false.
        auto s = plain();
        s.upward_on = true;
        s.threshold = -10.0f;
        s.limit_ceiling = -20.0f;
        add("upward boost capped by the ceiling", s, -30.0f, -20.0f);  // boost 15 dB, room 10 dB
    }
    {
        // The input is already 2 dB over the ceiling, so the room for a boost is negative; the
        // gain stops at 0 dB instead of cutting, and the 12 dB makeup doesn't lift the level
        // either.
        auto s = plain();
        s.upward_on = true;
        s.threshold = 0.0f;
        s.makeup = 12.0f;
        s.limit_ceiling = -12.0f;
        add("upward never below unity above the ceiling", s, -10.0f, -10.0f);
    }
    {
        // Ratio 1 takes compression out, leaving the gate alone: 8 dB of reduction for each dB
        // under its threshold.
        auto s = plain();
        s.threshold = 0.0f;
        s.ratio = 1.0f;
        s.gate_on = true;
        s.gate_threshold = -55.0f;
        add("gate 10 dB under threshold: 80 dB", s, -65.0f, -145.0f);
        add("gate 5 dB under threshold: 40 dB", s, -60.0f, -100.0f);
        add("gate open above threshold", s, -50.0f, -50.0f);
    }
    {
        auto s = plain();
        s.threshold = 0.0f;
        s.ratio = 1.0f;
        // Reduction is the distance under -45 dB times (ratio - 1). At -60 dB and ratio 8 that is
        // 15 * 7 = 105 dB, cut to 60. The gate, 5 dB under its own threshold, asks for 40 dB;
        // adding the two would give -160 dB, not -120.
        s.expand_on = true;
        s.expand_ratio = 2.0f;
        add("expander 10 dB under -45 dB", s, -55.0f, -65.0f);
        s.expand_ratio = 8.0f;
        add("expander capped at 60 dB", s, -60.0f, -120.0f);
        s.gate_on = true;
        s.gate_threshold = -55.0f;
        add("gate and expander: the larger acts", s, -60.0f, -120.0f);
    }
    {
        // tanh(3) / 3 is about 0.332, or -9.6 dB. The curve is odd, so both halves of the square
        // keep equal magnitude.
        auto s = plain();
        s.threshold = 0.0f;
        s.ratio = 1.0f;
        s.warmth_on = true;
        s.warmth = 100.0f;
        add("warmth 100 at full scale", s, 0.0f, dbOf(std::tanh(3.0f) / 3.0f));
    }
    return cases;
}

TEST(Compressor, SettlesOnTheExpectedLevelAndOnTheStaticCurve) {
    for (const auto& c : levelCases()) {
        SCOPED_TRACE(c.name);
        // A new instance for each row, so no envelope or gain carries over from the previous case.
        orvane::Compressor comp;
        comp.prepare(kRate, 64);
        const float settled = settledDb(comp, c.settings, c.inDb);
        EXPECT_NEAR(settled, c.expectedDb, 0.05f);
        EXPECT_NEAR(orvane::levelerCurveDb(c.settings, c.inDb), c.expectedDb, 0.01f);
    }
}

TEST(Compressor, StaticCurveMatchesThePlotFigures) {
    orvane::LevelerSettings s;  // threshold -18, ratio 4, knee 6, ceiling 0, limit on
    EXPECT_NEAR(orvane::levelerCurveDb(s, -60.0f), -60.0f, 1e-4f);
    // At the threshold the knee is half entered: 0.75 * 3 * 3 / 12 = 0.5625 dB of reduction.
    EXPECT_NEAR(orvane::levelerCurveDb(s, -18.0f), -18.5625f, 1e-4f);
    EXPECT_NEAR(orvane::levelerCurveDb(s, 0.0f), -13.5f, 1e-4f);

    s.mix = 0.0f;
    for (float in = -60.0f; in <= 0.0f; in += 3.0f) EXPECT_NEAR(orvane::levelerCurveDb(s, in), in, 1e-4f);

    // The settings build up from here. At 0 dB input the makeup would give -13.5 + 20 = 6.5 dB, so
    // the ceiling has to act.
    s.mix = 100.0f;
    s.makeup = 20.0f;
    s.limit_ceiling = -6.0f;
    for (float in = -60.0f; in <= 0.0f; in += 0.5f) EXPECT_LE(orvane::levelerCurveDb(s, in), -6.0f);

    // Makeup and the -6 dB ceiling are still set; -3 dB coming back unchanged shows that bypass
    // skips both.
    s.bypass = true;
    EXPECT_FLOAT_EQ(orvane::levelerCurveDb(s, -3.0f), -3.0f);
}

// The stages set here would alter the signal if they ran. Comparison is exact, and the channels
// carry different signals so that a swap or mix between them would fail too.
TEST(Compressor, BypassLeavesEverySampleUnchanged) {
    orvane::LevelerSettings s = plain();
    s.bypass = true;
    s.mix = 37.0f;
    s.makeup = 9.0f;
    s.warmth_on = true;
    s.gate_on = true;
    orvane::Compressor comp;
    comp.prepare(kRate, 64);
    for (int i = 0; i < 48000; ++i) {
        const float inL = 0.9f * std::sin(0.01f * i), inR = 0.3f * std::cos(0.037f * i);
        float L = inL, R = inR;
        testsignals::runFrame(comp, s, L, R);
        ASSERT_EQ(L, inL);
        ASSERT_EQ(R, inR);
    }
}

// The peak is read from the output, so a result near 0 dB also shows that the 500 Hz filter acts
// on the detector and not on the 40 Hz tone being heard.
TEST(Compressor, SidechainFilterMakesTheDetectorIgnoreLowFrequencies) {
    const auto peakOf40HzSine = [](bool sidechain) {
        orvane::LevelerSettings s = plain();
        s.sidechain_on = sidechain;
        s.sidechain_hz = 500.0f;
        orvane::Compressor comp;
        comp.prepare(kRate, 64);
        float peak = 0.0f;
        const int n = static_cast<int>(2 * kRate);
        for (int i = 0; i < n; ++i) {
            float L = std::sin(2.0 * std::numbers::pi * 40.0 * i / kRate), R = L;
            testsignals::runFrame(comp, s, L, R);
            if (i > n - 4800) peak = std::max(peak, std::abs(L));
        }
        return dbOf(peak);
    };
    EXPECT_LT(peakOf40HzSine(false), -13.0f);  // full-scale detector: about 15 dB of reduction
    EXPECT_GT(peakOf40HzSine(true), -1.0f);    // the high-passed detector stays under threshold
}

TEST(Compressor, UpwardHoldKeepsTheBoostBeforeReleasing) {
    orvane::LevelerSettings s = plain();
    s.upward_on = true;
    s.threshold = -18.0f;
    s.knee = 6.0f;
    s.hold = 100.0f;
    s.release = 10.0f;
    orvane::Compressor comp;
    comp.prepare(kRate, 64);
    // Two seconds at -60 dB settle the boost at 6 dB, as in the upward case of levelCases.
    settledDb(comp, s, -60.0f, 2.0);
    ASSERT_NEAR(comp.gainDb, 6.0f, 0.01f);

    // The level steps up to -20 dB: the target drops to 0.75 * 25 / 12 = 1.5625 dB.
    const auto gainAfter = [&](double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * kRate); ++i) {
            float L = square(i, linOf(-20.0f)), R = L;
            testsignals::runFrame(comp, s, L, R);
        }
        return comp.gainDb;
    };
    EXPECT_NEAR(gainAfter(0.095), 6.0f, 0.01f);
    EXPECT_NEAR(gainAfter(0.2), 1.5625f, 0.01f);
}

TEST(Compressor, RecoversFromNonFiniteInput) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (bool upward : {false, true}) {
            SCOPED_TRACE(std::to_string(bad) + (upward ? " upward" : " downward"));
            orvane::LevelerSettings s = plain();
            s.upward_on = upward;
            // The sidechain filter, envelope and gain all carry state from frame to frame, where a
            // single NaN could persist. The gate at -70 dB stays open for the -6 dB signal unless
            // the detected level is corrupted.
            s.sidechain_on = true;
            s.gate_on = true;
            s.gate_threshold = -70.0f;
            orvane::Compressor comp;
            comp.prepare(kRate, 64);
            const float before = settledDb(comp, s, -6.0f, 2.0);
            float L = bad, R = bad;
            testsignals::runFrame(comp, s, L, R);
            const float after = settledDb(comp, s, -6.0f, 3.0);
            EXPECT_NEAR(after, before, 0.05f);
            // The state is checked directly as well, because std::max in settledDb keeps the old
            // peak when compared with NaN.
            EXPECT_TRUE(std::isfinite(comp.envelope) && std::isfinite(comp.gainDb) &&
                        std::isfinite(comp.outputLevel));
        }
    }
}

TEST(Compressor, SettingsFollowTheControlRecordAndTheListenMode) {
    orvane::Controls c;
    c.threshold = -24.0f;
    c.warmth = 40.0f;
    c.gate_on = true;
    c.leveler_on = true;
    // The first three fields are inputs, the last three the expected flags. Listen 0 is normal
    // output, 1 gives the delta, and 2 and 17 bypass. With the leveler off it is bypassed, yet the
    // limiter section stays active if fx is on.
    struct Case {
        int listen;
        bool levelerOn, fxOn;
        bool bypass, delta, limiterSection;
    };
    for (const Case& k :
         {Case{0, true, false, false, false, true}, Case{1, true, false, false, true, false},
          Case{2, true, false, true, false, false}, Case{17, true, false, true, false, false},
          Case{0, false, false, true, false, false}, Case{0, false, true, true, false, true}}) {
        SCOPED_TRACE(k.listen);
        c.listen = k.listen;
        c.leveler_on = k.levelerOn;
        c.fx_on = k.fxOn;
        const orvane::LevelerSettings s = orvane::makeLevelerSettings(c);
        EXPECT_EQ(s.bypass, k.bypass);
        EXPECT_EQ(s.delta_listen, k.delta);
        EXPECT_EQ(s.limiter_section_active, k.limiterSection);
        // The control values are carried over in each case, bypassed or not.
        EXPECT_EQ(s.threshold, -24.0f);
        EXPECT_EQ(s.warmth, 40.0f);
        EXPECT_TRUE(s.gate_on);
    }
}

}  // namespace
