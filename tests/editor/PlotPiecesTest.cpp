// The plots' pure pieces, from tables: the level range of the badges, the leveler curve, the
// meter's fall and hold on an injected clock, the update note's wrap, segment clipping, the music
// envelope lookup and the tone plot's response.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "editor/ActivePeakRange.h"
#include "editor/LevelRangeMemory.h"
#include "editor/LevelerCurve.h"
#include "editor/MeterBallistics.h"
#include "editor/MusicEnvelope.h"
#include "editor/ToneAnalysis.h"
#include "editor/UpdateNote.h"
#include "editor/Visualization.h"

namespace {

using orvane::ActivePeakRange;
using orvane::ActivePeakWindow;

float db(float x) { return 20.f * std::log10(x); }

// Groups of four windows: `active` of them loud (power 1e-2), the others pauses (power 0).
std::vector<ActivePeakWindow> groups(std::initializer_list<std::tuple<int, float, float>> spec) {
    std::vector<ActivePeakWindow> w;
    for (const auto& [active, in, out] : spec)
        for (int k = 0; k < 4; ++k) w.push_back({k < active ? 1e-2f : 0.f, in, out});
    return w;
}

TEST(ActivePeakRange, Table) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<ActivePeakWindow> windows;
        bool valid;
        float minInput, outputAtMin, maxInput, outputAtMax;
    };
    std::vector<ActivePeakWindow> seven = groups({{4, 0.5f, 0.5f}});
    seven.resize(7, {1e-2f, 0.5f, 0.5f});
    std::vector<ActivePeakWindow> withNan = groups({{4, 0.1f, 0.2f}, {4, 0.5f, 0.6f}, {4, 0.25f, 0.3f}});
    withNan[5].inputPeak = nan;  // one window of the second group no longer counts: 3 active remain
    std::vector<ActivePeakWindow> twoNan = withNan;
    twoNan[6].outputPeak = std::numeric_limits<float>::infinity();  // and now only 2: dropped
    const Case cases[] = {
        {"no windows", {}, false, 0, 0, 0, 0},
        {"three windows", {{1, .5f, .5f}, {1, .5f, .5f}, {1, .5f, .5f}}, false, 0, 0, 0, 0},
        {"seven windows make one group", seven, false, 0, 0, 0, 0},
        {"three groups", groups({{4, 0.1f, 0.2f}, {4, 0.5f, 0.6f}, {4, 0.25f, 0.3f}}), true, db(0.1f),
         db(0.2f), db(0.5f), db(0.6f)},
        {"a group with two active windows is a pause",
         groups({{4, 0.1f, 0.2f}, {2, 0.01f, 0.9f}, {3, 0.5f, 0.6f}, {4, 0.25f, 0.3f}}), true, db(0.1f),
         db(0.2f), db(0.5f), db(0.6f)},
        {"only two groups count", groups({{4, 0.1f, 0.2f}, {2, 0.5f, 0.6f}, {4, 0.25f, 0.3f}}), false, 0, 0,
         0, 0},
        {"ties keep the earlier group", groups({{4, 0.1f, 0.2f}, {4, 0.1f, 0.9f}, {4, 0.5f, 0.6f}}), true,
         db(0.1f), db(0.2f), db(0.5f), db(0.6f)},
        {"silent output reads -120 dB", groups({{4, 0.1f, 0.f}, {4, 0.5f, 0.f}, {4, 0.25f, 0.f}}), true,
         db(0.1f), -120.f, db(0.5f), -120.f},
        {"a non-finite peak drops its window only", withNan, true, db(0.1f), db(0.2f), db(0.5f), db(0.6f)},
        {"and a group left with two", twoNan, false, 0, 0, 0, 0},
        {"a trailing partial group is ignored",
         [] {
             auto w = groups({{4, 0.1f, 0.2f}, {4, 0.5f, 0.6f}, {4, 0.25f, 0.3f}});
             for (int k = 0; k < 3; ++k) w.push_back({1e-2f, 0.9f, 0.9f});
             return w;
         }(),
         true, db(0.1f), db(0.2f), db(0.5f), db(0.6f)},
    };
    for (const Case& c : cases) {
        const ActivePeakRange r = orvane::pairedActivePeakRange(c.windows);
        EXPECT_EQ(r.valid, c.valid) << c.name;
        EXPECT_NEAR(r.minInput, c.minInput, 1e-4) << c.name;
        EXPECT_NEAR(r.outputAtMin, c.outputAtMin, 1e-4) << c.name;
        EXPECT_NEAR(r.maxInput, c.maxInput, 1e-4) << c.name;
        EXPECT_NEAR(r.outputAtMax, c.outputAtMax, 1e-4) << c.name;
    }
}

TEST(ActivePeakRange, PausesAreJudgedAgainstTheLoudestWindow) {
    // Power 1e-4 is active beside a loudest window of 1e-2 (threshold 1e-5), not beside 1.
    auto quiet = groups({{4, 0.1f, 0.1f}, {4, 0.2f, 0.2f}, {4, 0.3f, 0.3f}});
    for (auto& w : quiet) w.power = w.power > 0 ? 1e-4f : 0.f;
    auto loud = quiet;
    loud.front().power = 1e-2f;
    EXPECT_TRUE(orvane::pairedActivePeakRange(loud).valid);
    loud.front().power = 1.f;
    EXPECT_FALSE(orvane::pairedActivePeakRange(loud).valid);
}

ActivePeakRange range(float minInput, float outputAtMin, float maxInput, float outputAtMax) {
    return {.valid = true,
            .minInput = minInput,
            .maxInput = maxInput,
            .outputAtMin = outputAtMin,
            .outputAtMax = outputAtMax};
}

TEST(LevelRangeMemory, AccumulatesGlidesAndRestarts) {
    orvane::LevelRangeMemory m;
    orvane::LevelRangeMemory::Key key{};
    m.followGeneration(1);
    m.followKey(key);
    m.take(range(-20, -6, -5, -3), true);
    m.glide(10.0);
    ASSERT_TRUE(m.shownValid());
    EXPECT_FLOAT_EQ(m.shown().minInput, -20);
    EXPECT_EQ(m.label(0), -20);
    // A quieter passage widens the range; the badges glide toward it, 1 - exp(-4 * 0.05) per 50 ms.
    m.take(range(-30, -10, -10, -9), true);
    EXPECT_FLOAT_EQ(m.accumulated().minInput, -30);
    EXPECT_FLOAT_EQ(m.accumulated().outputAtMin, -6) << "the louder output of the quietest input is kept";
    EXPECT_FLOAT_EQ(m.accumulated().maxInput, -5) << "a quieter maximum does not replace the loudest";
    m.glide(10.05);
    EXPECT_NEAR(m.shown().minInput, -20 - 10 * (1 - std::exp(-0.2)), 1e-4);
    EXPECT_EQ(m.label(0), -22) << "past 0.75 dB the label follows, rounded";
    // A range that may not be trusted is not taken; a long pause glides by at most 100 ms.
    m.take(range(-60, -60, 0, 0), false);
    EXPECT_FLOAT_EQ(m.accumulated().minInput, -30);
    const float before = m.shown().minInput;
    m.glide(20.0);
    EXPECT_NEAR(m.shown().minInput, before + (-30 - before) * (1 - std::exp(-0.4)), 1e-4);
    // New settings restart the accumulation but keep the badges; a new generation resets them.
    key[0] = 1;
    m.followKey(key);
    m.take(range(-12, -12, -12, -12), true);
    EXPECT_FLOAT_EQ(m.accumulated().minInput, -12);
    EXPECT_TRUE(m.shownValid());
    m.followGeneration(2);
    EXPECT_FALSE(m.shownValid());
}

orvane::LevelerCurve downward() {
    orvane::LevelerCurve c;
    c.levelerOn = true;
    c.settings.threshold = -18;
    c.settings.ratio = 4;
    c.settings.knee = 6;
    c.settings.makeup = 0;
    c.settings.mix = 100;
    c.limitOn = false;
    return c;
}

TEST(LevelerCurve, Table) {
    struct Case {
        const char* name;
        orvane::LevelerCurve curve;
        float in, out;
    };
    auto with = [](auto change) {
        orvane::LevelerCurve c = downward();
        change(c);
        return c;
    };
    const Case cases[] = {
        {"off: unity", with([](auto& c) { c.levelerOn = false; }), -30, -30},
        {"below the knee", downward(), -60, -60},
        {"at the threshold, inside the knee", downward(), -18, -18.5625f},
        {"above the knee", downward(), 0, -13.5f},
        {"makeup", with([](auto& c) { c.settings.makeup = 6; }), -60, -54},
        {"mix 0 is unity", with([](auto& c) { c.settings.mix = 0, c.settings.makeup = 12; }), -10, -10},
        {"upward lifts quiet input", with([](auto& c) { c.settings.upward_on = true; }), -60, -54},
        {"upward leaves loud input", with([](auto& c) { c.settings.upward_on = true; }), -5, -5},
        {"upward stops at the ceiling",
         with([](auto& c) { c.settings.upward_on = true, c.settings.limit_ceiling = -58; }), -60, -58},
        {"gate", with([](auto& c) { c.gateOn = true, c.gateThreshold = -50; }), -55, -95},
        {"gate at most 80 dB", with([](auto& c) { c.gateOn = true, c.gateThreshold = -10; }), -60, -140},
        {"expander", with([](auto& c) { c.expandOn = true, c.expandRatio = 3; }), -50, -60},
        {"ceiling", with([](auto& c) { c.limitOn = true, c.settings.limit_ceiling = -6; }), 0, -13.5f},
        {"ceiling bites",
         with([](auto& c) { c.limitOn = true, c.settings.limit_ceiling = -6, c.settings.makeup = 12; }), 0,
         -6},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.curve.out(c.in), c.out, 1e-4) << c.name;

    // Warmth only ever lowers the level, most near full scale.
    orvane::LevelerCurve warm =
        with([](auto& c) { c.warmthOn = true, c.warmth = 100, c.settings.ratio = 1; });
    EXPECT_LT(warm.out(0), -0.5f);
    EXPECT_NEAR(warm.out(-60), -60, 0.01);

    // With the ceiling at -6 no point of the curve lies above it.
    orvane::LevelerCurve capped =
        with([](auto& c) { c.limitOn = true, c.settings.limit_ceiling = -6, c.settings.makeup = 20; });
    for (float in = -60; in <= 0; in += 0.2f) EXPECT_LE(capped.out(in), -6.f) << in;
}

TEST(MeterBallistics, FallAndHoldOnAnInjectedClock) {
    orvane::MeterBallistics m;
    const float silence[4] = {-120, -120, -120, -120};
    const float burst[4] = {-6, -6.5f, -12, -12};
    m.step(100.0, burst);  // a first frame counts as 33 ms
    EXPECT_FLOAT_EQ(m.output(0), -6);
    EXPECT_FLOAT_EQ(m.input(0), -12);
    EXPECT_FLOAT_EQ(m.hold(1), -6.5f);
    struct Step {
        double at;  // seconds
        float output, hold;
    };
    // Each frame's time counts at most 200 ms; the hold stays until it has waited over a second.
    const Step steps[] = {
        {100.1, -8, -6},      // 100 ms: 2 dB of fall (held 100 ms)
        {100.6, -12, -6},     // half a second counts as 200 ms: 4 dB (300 ms)
        {101.3, -16, -6},     // (500 ms)
        {101.5, -20, -6},     // (700 ms)
        {101.7, -24, -6},     // (900 ms)
        {101.8, -26, -6},     // (1000 ms: not over a second yet)
        {101.9, -28, -8.5f},  // over: the hold falls 2.5 dB per 100 ms
        {102.0, -30, -11},
    };
    for (const Step& s : steps) {
        m.step(s.at, silence);
        EXPECT_NEAR(m.output(0), s.output, 1e-3) << s.at;
        EXPECT_NEAR(m.hold(0), s.hold, 1e-3) << s.at;
    }
    // A new peak resets the hold at once, and a clock that runs backwards adds no time.
    m.step(102.05, burst);
    EXPECT_FLOAT_EQ(m.hold(0), -6);
    m.step(101.0, silence);
    EXPECT_FLOAT_EQ(m.output(0), -6);
    // Long silence: the bars reach the bottom, the hold passes -119 dB and reads "--".
    for (double t = 101.05; t < 112; t += 0.05) m.step(t, silence);
    EXPECT_LE(m.output(0), -66);
    EXPECT_LE(m.hold(0), orvane::MeterBallistics::kHoldShownAboveDb);
}

TEST(MeterBallistics, LevelsAndScale) {
    EXPECT_EQ(orvane::MeterBallistics::levelDb(0), -120);
    EXPECT_EQ(orvane::MeterBallistics::levelDb(1e-9f), -120);
    EXPECT_NEAR(orvane::MeterBallistics::levelDb(0.5f), -6.0206, 1e-3);
    EXPECT_NEAR(orvane::MeterBallistics::levelDb(2.f), 6.0206, 1e-3);
    const struct {
        float db, fraction;
    } marks[] = {
        {3, 0},      {0, 0},      {-6, 0.225f}, {-12, 0.45f}, {-21, 0.625f},
        {-30, 0.8f}, {-48, 0.9f}, {-66, 1},     {-90, 1},     {std::numeric_limits<float>::quiet_NaN(), 1}};
    for (const auto& m : marks)
        EXPECT_NEAR(orvane::MeterBallistics::scaleFraction(m.db), m.fraction, 1e-5) << m.db;
}

TEST(UpdateNote, WrapTable) {
    const std::string word40(40, 'a'), word45(45, 'b'), word46(46, 'd'), word90(90, 'c');
    struct Case {
        const char* name;
        std::string note;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"white space only", " \t\n ", {}},
        {"one line, spaces squeezed", "  Novo   medidor\n e correcoes ", {"Novo medidor e correcoes"}},
        {"86 bytes fit", word40 + " " + word45 + " x", {word40 + " " + word45, "x"}},
        {"the joining space counts", word40 + " " + word46, {word40, word46}},
        {"a long word gets its own line", "a " + word90 + " b", {"a", word90, "b"}},
        {"three lines at most",
         word45 + " " + word45 + " " + word45 + " " + word45,
         {word45, word45, word45}},
        {"multi-byte words stay whole", "ação " + std::string(84, 'x'), {"ação", std::string(84, 'x')}},
    };
    for (const Case& c : cases) EXPECT_EQ(orvane::wrapUpdateNote(c.note), c.lines) << c.name;

    std::string note;
    for (int i = 0; note.size() < 500; ++i) note += "palavra" + std::to_string(i) + " ";
    const auto lines = orvane::wrapUpdateNote(note);
    EXPECT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_LE(line.size(), orvane::kUpdateNoteLineBytes);
}

TEST(ClipSegment, Table) {
    namespace vis = orvane::visualization;
    // A box-like hexagon (counter-clockwise on screen, inside to the left of each edge as drawn).
    const std::array<vis::Point, 6> room = {vis::Point{0, 10}, {2, 8}, {12, 8}, {12, 18}, {10, 20}, {0, 20}};
    struct Case {
        const char* name;
        vis::Point a, b;
        float margin;
        bool kept;
        vis::Point a2, b2;
    };
    const Case cases[] = {
        {"inside", {3, 12}, {8, 15}, 0, true, {3, 12}, {8, 15}},
        {"crossing the left side", {-5, 15}, {5, 15}, 0, true, {0, 15}, {5, 15}},
        {"through both sides", {-5, 15}, {20, 15}, 1, true, {1, 15}, {11, 15}},
        {"outside", {20, 0}, {30, 5}, 0, false, {20, 0}, {30, 5}},
        {"on an edge, no margin", {0, 12}, {0, 18}, 0, true, {0, 12}, {0, 18}},
        {"on an edge, with a margin", {0, 12}, {0, 18}, 0.5f, false, {0, 12}, {0, 18}},
        {"parallel, outside", {-1, 12}, {-1, 18}, 0, false, {-1, 12}, {-1, 18}},
    };
    for (const Case& c : cases) {
        vis::Point a = c.a, b = c.b;
        EXPECT_EQ(vis::clipSegment(room, a, b, c.margin), c.kept) << c.name;
        EXPECT_NEAR(a.x, c.a2.x, 1e-4) << c.name;
        EXPECT_NEAR(a.y, c.a2.y, 1e-4) << c.name;
        EXPECT_NEAR(b.x, c.b2.x, 1e-4) << c.name;
        EXPECT_NEAR(b.y, c.b2.y, 1e-4) << c.name;
    }
}

TEST(Visualization, ParticleNumbersAndBounce) {
    namespace vis = orvane::visualization;
    for (int i = 0; i < 580; ++i)
        for (int n = 1; n <= 6; ++n) {
            const float r = vis::particleRandom(i, n);
            ASSERT_GE(r, 0.f);
            ASSERT_LE(r, 1.f);
        }
    EXPECT_NE(vis::particleRandom(0, 1), vis::particleRandom(1, 1));
    EXPECT_EQ(vis::particleRandom(3, 2), vis::particleRandom(3, 2));
    const struct {
        float v, folded;
    } table[] = {{0, 0}, {0.25f, 0.25f}, {1, 1}, {1.5f, 0.5f}, {2, 0}, {2.25f, 0.25f}, {-0.25f, 0.25f}};
    for (const auto& t : table) EXPECT_NEAR(vis::bounce(t.v), t.folded, 1e-6) << t.v;
}

TEST(MusicEnvelope, Lookup) {
    const float env[] = {0.1f, 0.5f, 0.2f, 0.4f};
    orvane::MusicStemView stem{env, 4, 100, 1000.0, 2.0, 2.0};  // 0.1 s per entry, 2 s offset, gain 2
    const struct {
        double t;
        float level;
    } table[] = {{1.99, 0},    {2.0, 0.2f},  {2.05, 0.2f}, {2.15, 1.0f},
                 {2.25, 1.0f}, {2.35, 0.8f}, {2.45, 0},    {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& t : table) EXPECT_FLOAT_EQ(orvane::musicEnvelopeAt(stem, t.t), t.level) << t.t;
    EXPECT_EQ(orvane::musicEnvelopeAt(orvane::MusicStemView{}, 2.1), 0.f);
}

// The tone plot on a recorded sine: the before and after spectra and the response.
struct ToneCase : ::testing::TestWithParam<double> {
    static constexpr std::uint64_t kRing = 65536;
    std::vector<std::atomic<float>> left = std::vector<std::atomic<float>>(kRing),
                                    right = std::vector<std::atomic<float>>(kRing);
    orvane::ScopeView scope() { return {left.data(), right.data(), kRing, 20000}; }
    void record(double rate, double hz) {
        for (std::uint64_t s = 0; s < 20000; ++s) {
            const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(s) / rate));
            left[s].store(v);
            right[s].store(v);
        }
    }
    static int bin(double rate, double hz) { return static_cast<int>(std::lround(hz * 4096 / rate)); }
};

TEST_P(ToneCase, FlatResponseWhileShapeIsOffOrMixIsZero) {
    const double rate = GetParam();
    record(rate, 1000);
    orvane::ToneSettings s;
    s.sampleRate = rate;
    s.lowDb = 12, s.midDb = -12, s.highDb = 12;
    s.lowCutOn = s.highCutOn = true, s.lowCutHz = 400, s.highCutHz = 2000;
    s.mix = 1;
    for (int variant = 0; variant < 2; ++variant) {
        orvane::ToneAnalysis t;
        s.shapeOn = variant == 0 ? false : true;
        s.mix = variant == 0 ? 1.f : 0.f;
        t.update(s, scope());
        for (int k = 1; k < orvane::ToneAnalysis::kBins; k += 7)
            ASSERT_NEAR(t.responseDb(k), 0, 1e-3) << (variant == 0 ? "shape off" : "mix 0") << ", bin " << k;
        // The after curve is the before curve.
        for (int k = 0; k < orvane::ToneAnalysis::kBins; k += 13)
            ASSERT_NEAR(t.afterDb(k), t.beforeDb(k), 1e-3);
    }
}

TEST_P(ToneCase, SpectraAndResponseFollowTheControls) {
    const double rate = GetParam();
    record(rate, 1000);
    orvane::ToneSettings s;
    s.sampleRate = rate;
    s.shapeOn = true;
    s.midDb = -12;  // the 1.2 kHz peak band, 0.8 octave-ish wide
    s.mix = 1;
    orvane::ToneAnalysis t;
    t.update(s, scope());
    // A sine of amplitude 0.5 reads about -6 dB before; the mid band takes most of 12 dB away.
    const int k = bin(rate, 1000);
    EXPECT_NEAR(t.beforeDb(k), -6.0, 1.5);
    EXPECT_NEAR(t.afterDb(k) - t.beforeDb(k), t.responseDb(k), 0.5);
    EXPECT_LT(t.responseDb(bin(rate, 1200)), -11);
    EXPECT_NEAR(t.responseDb(bin(rate, 100)), 0, 0.5);
    // Unchanged controls and no new audio: no work. New audio: spectra only.
    t.update(s, scope());
    EXPECT_EQ(t.spectrumUpdates(), 1);
    auto later = scope();
    later.count += 512;
    t.update(s, later);
    EXPECT_EQ(t.spectrumUpdates(), 2);
    EXPECT_EQ(t.responseUpdates(), 1);
    // The mid band soloed: the after curve is that band's change alone.
    s.eqBand = 1;
    t.update(s, later);
    EXPECT_EQ(t.responseUpdates(), 2);
    // The band takes most of the sine away, so what it changed is nearly as loud as the sine.
    EXPECT_GT(t.afterDb(k), t.beforeDb(k) - 6);
    EXPECT_LT(t.afterDb(k), t.beforeDb(k) + 0.5);
}

INSTANTIATE_TEST_SUITE_P(Rates, ToneCase, ::testing::Values(44100.0, 48000.0));

}  // namespace
