// The chain as a whole: alignment with the reported latency, listen modes, bypass, mute,
// robustness against bad input.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/ListenModes.h"
#include "tests/engine/EngineHarness.h"

using namespace enginetest;
using namespace orvane;
using orvane::Controls;

namespace {

class EngineAtRate : public ::testing::TestWithParam<double> {};

// An impulse after enough silence for every smoother to settle. Returns the output and the
// impulse position.
Stereo impulseResponse(orvane::Engine& engine, const Controls& c, std::size_t& impulseAt) {
    const double sr = engine.status().sampleRate;
    impulseAt = std::size_t(0.3 * sr);
    const std::size_t total = impulseAt + std::size_t(engine.latency().total()) + std::size_t(0.1 * sr);
    Stereo in(total);
    in.left[impulseAt] = 0.5;
    in.right[impulseAt] = -0.25;
    return run(engine, in, c);
}

// The impulse leaves whole at the expected sample, at every rate: every delay of the chain is a
// whole number of samples and their sum is the reported latency.
void expectImpulseAt(const Stereo& out, std::size_t expected, double gainL, double gainR) {
    ASSERT_LT(expected, out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out.left[i], i == expected ? gainL : 0.0) << "left at " << i << ", expected " << expected;
        ASSERT_EQ(out.right[i], i == expected ? gainR : 0.0) << "right at " << i << ", expected " << expected;
    }
}

}  // namespace

TEST_P(EngineAtRate, ImpulseLeavesExactlyLatencyLaterInInputListen) {
    auto engine = preparedEngine(GetParam());
    Controls c;
    c.listen = kListenInput;
    std::size_t at = 0;
    const Stereo out = impulseResponse(*engine, c, at);
    expectImpulseAt(out, at + std::size_t(engine->latency().total()), 0.5, -0.25);
}

// Far above the usual rates the limiter's look-ahead is bounded by its ring; the reported
// latency must follow the delay the chain really has.
TEST(EngineLatency, FollowsTheLimitersCappedLookAheadAtAVeryHighRate) {
    auto engine = preparedEngine(1000000.0);
    ASSERT_LT(engine->latency().limiter, int(std::ceil(0.005 * 1000000.0)));
    Controls c;
    c.listen = kListenInput;
    std::size_t at = 0;
    const Stereo out = impulseResponse(*engine, c, at);
    expectImpulseAt(out, at + std::size_t(engine->latency().total()), 0.5, -0.25);
}

TEST_P(EngineAtRate, ImpulseLeavesExactlyLatencyLaterInBypass) {
    auto engine = preparedEngine(GetParam());
    Controls c;
    c.bypass = true;
    std::size_t at = 0;
    const Stereo out = impulseResponse(*engine, c, at);
    expectImpulseAt(out, at + std::size_t(engine->latency().total()), 0.5, -0.25);
}

TEST_P(EngineAtRate, RemovedSignalListensOfModulesThatAreOffSettleToSilence) {
    const double sr = GetParam();
    for (int mode :
         {kListenLevelerDifference, kListenShapeEqDifference, kListenTimbreDifference, kListenCleanRemoved,
          kListenDereverbRemoved, kListenDeEss, kListenDeclipRemoved, kListenLowCutRemoved,
          kListenHighCutRemoved, kListenShapeDifference, kListenDeHum, kListenDeClickRemoved,
          kListenDeWindRemoved, kListenBreathRemoved, kListenPlosiveRemoved, kListenMusic}) {
        auto engine = preparedEngine(sr);
        Controls c;
        c.listen = mode;
        const Stereo in = noise(std::size_t(0.6 * sr) + engine->latency().total(), 0.3);
        const Stereo out = run(*engine, in, c);
        const std::size_t settled = out.size() - std::size_t(0.2 * sr);
        EXPECT_LT(rms(out.left, settled, out.size()), 1e-5) << "listen " << mode;
        EXPECT_LT(rms(out.right, settled, out.size()), 1e-5) << "listen " << mode;
    }
}

TEST_P(EngineAtRate, TimelineJumpMutesExactlyTheLatencyAndOfflineIsNeverMuted) {
    const double sr = GetParam();
    for (bool offline : {false, true}) {
        auto engine = preparedEngine(sr);
        Controls c;
        const int latency = engine->latency().total();
        Stereo steady(std::size_t(0.3 * sr) + latency);
        std::fill(steady.left.begin(), steady.left.end(), 0.25);
        std::fill(steady.right.begin(), steady.right.end(), 0.25);
        run(*engine, steady, c, 512, offline);

        Stereo after(std::size_t(latency) + 1000);
        std::fill(after.left.begin(), after.left.end(), 0.25);
        std::fill(after.right.begin(), after.right.end(), 0.25);
        orvane::BlockTime jump;
        jump.offline = offline;
        jump.jumped = true;
        const Stereo out = run(*engine, after, c, 512, jump);
        std::size_t silent = 0;
        while (silent < out.size() && out.left[silent] == 0.0 && out.right[silent] == 0.0) ++silent;
        EXPECT_EQ(silent, offline ? 0u : std::size_t(latency)) << "offline " << offline;
        EXPECT_NEAR(out.left.back(), 0.25, 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineAtRate,
                         ::testing::Values(8000.0, 44100.0, 47952.0, 48000.0, 96000.0, 192000.0),
                         [](const auto& info) { return std::to_string(int(info.param)); });

TEST(Engine, ProcessBeforePrepareOutputsSilence) {
    auto engine = std::make_unique<orvane::Engine>();
    Stereo in = noise(1024, 0.5);
    Stereo out(1024);
    std::fill(out.left.begin(), out.left.end(), 7.0);
    std::fill(out.right.begin(), out.right.end(), 7.0);
    engine->process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), 1024, Controls{},
                    orvane::BlockTime{});
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out.left[i], 0.0);
        ASSERT_EQ(out.right[i], 0.0);
    }
}

TEST(Engine, NonFiniteInputDoesNotPoisonTheChain) {
    const double sr = 48000.0;
    auto engine = preparedEngine(sr);
    const Controls c = everythingOn();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Stereo in = noise(std::size_t(1.5 * sr) + engine->latency().total(), 0.2);
    for (std::size_t i = 1000; i < 1100; ++i) {
        in.left[i] = (i % 2) ? nan : inf;
        in.right[i] = (i % 3) ? -inf : nan;
    }
    const Stereo out = run(*engine, in, c);
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i])) << i;
        ASSERT_TRUE(std::isfinite(out.right[i])) << i;
    }
    const std::size_t tail = out.size() - std::size_t(0.3 * sr);
    EXPECT_GT(rms(out.left, tail, out.size()), 1e-3);  // signal still flows afterwards
}

TEST(Engine, MonoCallWritesTheRightResultLast) {
    // One channel: the shell passes the same pointers twice. In bypass the right result equals
    // the left, so the single channel carries the delayed input.
    auto engine = preparedEngine(48000.0);
    Controls c;
    c.listen = kListenInput;
    const int latency = engine->latency().total();
    std::vector<double> buffer(std::size_t(latency) + 4096, 0.0);
    buffer[10] = 0.5;
    std::vector<double> out(buffer.size());
    for (std::size_t pos = 0; pos < buffer.size(); pos += 256) {
        const int n = int(std::min<std::size_t>(256, buffer.size() - pos));
        engine->process(buffer.data() + pos, buffer.data() + pos, out.data() + pos, out.data() + pos, n, c,
                        orvane::BlockTime{});
    }
    EXPECT_NEAR(out[10 + std::size_t(latency)], 0.5, 1e-6);
}

TEST(Engine, ShapeMixScalesWhatTheShapingChangedExactly) {
    // What the EQ changed, heard through the shape mix: prepared at the mix the controls hold, 40 %
    // gives exactly 0.4 of what 100 % gives, from the first sample that reaches the output.
    auto heard = [](float mixPercent) {
        auto engine = std::make_unique<orvane::Engine>();
        engine->prepare(48000.0, kMaxBlock, "", mixPercent);
        Controls c;
        c.shape_on = true;
        c.eq_low = 6.0f;
        c.shape_mix = mixPercent;
        c.listen = kListenShapeEqDifference;
        return run(*engine, noise(24000, 0.1), c);  // longer than the latency
    };
    const Stereo full = heard(100.0f), part = heard(40.0f);
    const float mix = 40.0f * 0.01f;  // the percentage as the engine scales it
    double level = 0.0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        ASSERT_EQ(part.left[i], double(float(full.left[i]) * mix)) << i;
        level += full.left[i] * full.left[i];
    }
    EXPECT_GT(level, 0.0);  // the EQ really changed something
}

TEST(ListenModes, EachStageRunsUpToItsOwnListenValue) {
    // Walking the chain: a stage's own listen value runs it and everything before it, nothing after.
    const struct {
        ChainStage stage;
        int value;
    } own[] = {
        {ChainStage::Clean, kListenCleanRemoved},       {ChainStage::DeWind, kListenDeWindRemoved},
        {ChainStage::DeClick, kListenDeClickRemoved},   {ChainStage::Breath, kListenBreathRemoved},
        {ChainStage::DePlosive, kListenPlosiveRemoved}, {ChainStage::DeHum, kListenDeHum},
        {ChainStage::Dereverb, kListenDereverbRemoved}, {ChainStage::DeEss, kListenDeEss},
        {ChainStage::Declip, kListenDeclipRemoved},     {ChainStage::Cuts, kListenHighCutRemoved},
    };
    for (const auto& o : own)
        for (int s = 0; s <= int(ChainStage::Limiter); ++s) {
            const bool before = s <= int(o.stage) && ChainStage(s) != ChainStage::DeMusic;
            if (ChainStage(s) == ChainStage::DeMusic)
                continue;  // de-music is off only with Davev Eruzo's value
            EXPECT_EQ(stageRuns(ChainStage(s), o.value), before) << "stage " << s << " listen " << o.value;
        }
    EXPECT_FALSE(stageRuns(ChainStage::DeMusic, kListenCleanRemoved));
    EXPECT_TRUE(stageRuns(ChainStage::DeMusic, kListenMusic));
    EXPECT_FALSE(stageRuns(ChainStage::DeWind, kListenMusic));
    // The cuts keep running in the EQ band values.
    EXPECT_TRUE(stageRuns(ChainStage::Cuts, kListenEqLowBand));
    // Unknown values behave like the unprocessed input: nothing runs, Davev Eruzo included.
    for (int v : {-1, 21, 1000})
        for (int s = 0; s <= int(ChainStage::Limiter); ++s) EXPECT_FALSE(stageRuns(ChainStage(s), v));
    // The leveler in 0 and 1 only; effects and limiter in 0 only.
    EXPECT_TRUE(stageRuns(ChainStage::Leveler, kListenLevelerDifference));
    EXPECT_FALSE(stageRuns(ChainStage::Leveler, kListenShapeEqDifference));
    EXPECT_FALSE(stageRuns(ChainStage::Limiter, kListenLevelerDifference));
}

TEST(EngineLatency, SumsTheStageDelays) {
    // Davev Eruzo term (11 blocks plus the resampling term rounded up, which is also the delay the
    // module really has), de-clip look-ahead,
    // limiter look-ahead, 2048 + 2048 + 32 for de-wind, de-reverb and de-click, plus the timbre
    // module's own latency.
    const struct {
        double rate;
        int cleanTerm;
        int declip;
        int limiter;
        double cleanDelay;
    } rows[] = {
        {48000.0, 5280, 64, 240, 5280.0},
        {44100.0, 4851 + 4, 59, 221, 4851.0 + 4.0},
        {96000.0, 10560 + 6, 128, 480, 10566.0},
        // 47952 Hz still has a 480-sample hop, so the worker does not resample: no extra term.
        {47952.0, 5280, 64, 240, 5280.0},
    };
    for (const auto& r : rows) {
        auto engine = preparedEngine(r.rate);
        EXPECT_DOUBLE_EQ(engine->latency().cleanExact, r.cleanDelay) << r.rate;
        const orvane::ChainLatency l = engine->latency();
        EXPECT_EQ(l.clean, r.cleanTerm) << r.rate;
        EXPECT_EQ(l.declip, r.declip) << r.rate;
        EXPECT_EQ(l.limiter, r.limiter) << r.rate;
        EXPECT_EQ(l.deWind + l.dereverb + l.deClick, 4128) << r.rate;
        EXPECT_EQ(l.total(), r.cleanTerm + r.declip + r.limiter + 4128 + l.timbre) << r.rate;
    }
}

TEST_P(EngineAtRate, WithEverySwitchOnInputListenAndBypassGiveTheDelayedInput) {
    // Listen 17 holds every module off; bypass fades to the dry pair. Either way, once the
    // modules' own smoothing has settled, the output is the input delayed by the latency.
    const double sr = GetParam();
    for (bool bypass : {false, true}) {
        auto engine = preparedEngine(sr);
        Controls c = everythingOn();
        c.listen = bypass ? kListenNormal : kListenInput;
        c.bypass = bypass;
        const std::size_t latency = std::size_t(engine->latency().total());
        const Stereo in = noise(latency + std::size_t(1.0 * sr), 0.3, 5);
        const Stereo out = run(*engine, in, c);
        double worst = 0.0;
        for (std::size_t i = latency + std::size_t(0.5 * sr); i < out.size(); ++i)
            worst = std::max(worst, std::fabs(out.left[i] - in.left[i - latency]));
        // The single-precision 10 ms smoother stops about 3e-5 short of 1, so a trace of the
        // processed signal (-90 dB) stays in bypass.
        EXPECT_LT(worst, bypass ? 1e-4 : 1e-6) << (bypass ? "bypass" : "listen 17");
    }
}

TEST(Engine, EffectsSwitchLowersTheLimiterCeilingToMinusOneDb) {
    const double sr = 48000.0;
    for (bool fxOn : {false, true}) {
        auto engine = preparedEngine(sr);
        Controls c;
        c.cleanup_on = true;  // makes the limiter section active
        c.limit_ceiling = 0.0f;
        c.fx_on = fxOn;  // no effect switched on: the section adds nothing itself
        const std::size_t n = std::size_t(engine->latency().total()) + std::size_t(sr);
        Stereo in(n);
        for (std::size_t i = 0; i < n; ++i)
            in.left[i] = in.right[i] = 2.0 * std::sin(2.0 * M_PI * 220.0 * i / sr);
        const Stereo out = run(*engine, in, c);
        double peak = 0.0;
        for (std::size_t i = n - std::size_t(0.3 * sr); i < n; ++i)
            peak = std::max(peak, std::fabs(out.left[i]));
        const double ceilingDb = fxOn ? -1.0 : 0.0;
        EXPECT_NEAR(20.0 * std::log10(peak), ceilingDb, 0.3) << "fx_on " << fxOn;
    }
}

TEST(Engine, ResetRendersAsAFreshPreparationDoes) {
    const double sr = 48000.0;
    const Controls c = everythingOn();
    const Stereo earlier = noise(std::size_t(0.5 * sr), 0.4, 3),
                 signal = noise(std::size_t(0.5 * sr), 0.3, 4);
    auto used = preparedEngine(sr);
    run(*used, earlier, c);
    used->reset();
    auto fresh = preparedEngine(sr);
    const Stereo a = run(*used, signal, c), b = run(*fresh, signal, c);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}
