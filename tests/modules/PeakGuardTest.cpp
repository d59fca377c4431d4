// Limiter: look-ahead delay, sample-peak ceiling on loud noise, true-peak control measured
// with an independent x8 resampler, release behaviour.
#include <gtest/gtest.h>

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "engine/modules/PeakGuard.h"
#include "tests/support/ModuleRun.h"

namespace {

float linOf(float db) { return std::pow(10.0f, db / 20.0f); }

// Runs a mono signal through both channels; returns the left output.
std::vector<float> run(orvane::PeakGuard& g, const std::vector<float>& in, bool on, float ceilingDb) {
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        float L = in[i], R = in[i], dL = in[i], dR = in[i];
        testsignals::runFrame(g, {on, ceilingDb}, L, R, dL, dR);
        out[i] = L;
    }
    return out;
}

// Peak of the signal upsampled x8 by libsoxr (very high quality), ignoring the edges.
float truePeak(const std::vector<float>& x) {
    constexpr int kFactor = 8;
    std::vector<float> up(x.size() * kFactor);
    size_t done = 0;
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_error_t err = soxr_oneshot(1.0, kFactor, 1, x.data(), x.size(), nullptr, up.data(), up.size(),
                                          &done, &io, &q, nullptr);
    EXPECT_EQ(err, nullptr);
    float peak = 0.0f;
    for (size_t i = up.size() / 4; i < done - up.size() / 4; ++i) peak = std::max(peak, std::abs(up[i]));
    return peak;
}

TEST(PeakGuard, DelaysSignalAndDryPairByFiveMilliseconds) {
    for (const auto& [rate, expected] :
         {std::pair{44100.0, 221u}, std::pair{48000.0, 240u}, std::pair{96000.0, 480u}}) {
        SCOPED_TRACE(rate);
        orvane::PeakGuard g;
        g.prepare(rate, 64);
        EXPECT_EQ(g.latencySamples(), expected);
        for (unsigned i = 0; i < expected + 10; ++i) {
            float L = i == 0 ? 0.5f : 0.0f, R = i == 0 ? -0.25f : 0.0f;
            float dL = i == 0 ? 0.125f : 0.0f, dR = i == 0 ? 0.75f : 0.0f;
            testsignals::runFrame(g, {true, 0.0f}, L, R, dL, dR);
            const bool arrives = i == expected;
            EXPECT_EQ(L, arrives ? 0.5f : 0.0f) << i;
            EXPECT_EQ(R, arrives ? -0.25f : 0.0f) << i;
            EXPECT_EQ(dL, arrives ? 0.125f : 0.0f) << i;
            EXPECT_EQ(dR, arrives ? 0.75f : 0.0f) << i;
        }
    }
}

TEST(PeakGuard, LoudNoiseNeverExceedsTheCeiling) {
    // Ceilings outside -24 ... 0 dB are clamped to that range.
    for (const auto& [ceilingDb, effectiveDb] :
         {std::pair{0.0f, 0.0f}, std::pair{-1.0f, -1.0f}, std::pair{-6.0f, -6.0f}, std::pair{-12.0f, -12.0f},
          std::pair{-30.0f, -24.0f}, std::pair{3.0f, 0.0f}}) {
        SCOPED_TRACE(ceilingDb);
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, linOf(effectiveDb + 20.0f));
        std::vector<float> in(48000);
        for (auto& v : in) v = noise(rng);
        orvane::PeakGuard g;
        g.prepare(48000.0, 64);
        float peak = 0.0f;
        for (float v : run(g, in, true, ceilingDb)) peak = std::max(peak, std::abs(v));
        EXPECT_LE(peak, linOf(effectiveDb) * (1.0f + 1e-6f));
        EXPECT_GT(peak, linOf(effectiveDb) * 0.9f);
    }
}

TEST(PeakGuard, HoldsTheTruePeakOfAQuarterRateSine) {
    // sr/4 at 45 degrees: every sample sits at A / sqrt(2), the true peak A lies between samples.
    for (float ceilingDb : {0.0f, -6.0f}) {
        SCOPED_TRACE(ceilingDb);
        const float amplitude = linOf(ceilingDb + 2.0f);
        std::vector<float> in(24000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = amplitude * static_cast<float>(std::sin(std::numbers::pi / 2 * i + std::numbers::pi / 4));
        float samplePeak = 0.0f;
        for (float v : in) samplePeak = std::max(samplePeak, std::abs(v));
        ASSERT_LT(samplePeak, linOf(ceilingDb));

        orvane::PeakGuard off;
        off.prepare(48000.0, 64);
        ASSERT_NEAR(20 * std::log10(truePeak(run(off, in, false, ceilingDb))), ceilingDb + 2.0f, 0.05f);

        orvane::PeakGuard on;
        on.prepare(48000.0, 64);
        EXPECT_NEAR(20 * std::log10(truePeak(run(on, in, true, ceilingDb))), ceilingDb, 0.05f);
    }
}

// The gain comes down as a ramp over the look-ahead, reaching what the peak needs as it leaves:
// a step in the gain would itself throw the signal over the ceiling between samples.
TEST(PeakGuard, LoneOverloadIsHalvedWhenItLeavesAfterASmoothRamp) {
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        orvane::PeakGuard g;
        g.prepare(rate, 64);
        float previous = 1.0f, largestStep = 0.0f;
        for (unsigned i = 0; i <= g.latencySamples(); ++i) {
            float L = i == 0 ? 2.0f : 0.0f, R = 0.0f, dL = 0.0f, dR = 0.0f;
            testsignals::runFrame(g, {true, 0.0f}, L, R, dL, dR);
            EXPECT_LE(g.gain, previous);
            largestStep = std::max(largestStep, previous - g.gain);
            previous = g.gain;
            if (i == g.latencySamples()) {
                EXPECT_FLOAT_EQ(L, 1.0f);
                EXPECT_FLOAT_EQ(g.gain, 0.5f);
            }
        }
        // Half the gain taken away over (almost) the whole look-ahead, never all at once.
        EXPECT_LT(largestStep, 0.5f / (0.8f * static_cast<float>(g.latencySamples())));
    }
}

TEST(PeakGuard, OffPassesTheDelayedSignalWhileTheGainKeepsTracking) {
    orvane::PeakGuard g;
    g.prepare(48000.0, 64);
    std::vector<float> in(4800);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 3.0f * std::sin(0.05f * i);
    const auto out = run(g, in, false, 0.0f);
    for (size_t i = g.latencySamples(); i < in.size(); ++i) ASSERT_EQ(out[i], in[i - g.latencySamples()]);
    EXPECT_LT(g.gain, 0.5f);
}

// Seconds for the gain to come back 63 percent of the way to 1 after limiting stops.
double recoveryTime(float overDb, double limitSeconds) {
    orvane::PeakGuard g;
    g.prepare(48000.0, 64);
    const int n = static_cast<int>(limitSeconds * 48000);
    // A 1 kHz sine faded out over its last two cycles, so its end adds no overshoot of its own: cut
    // off, even on a zero crossing, it would ring between the samples after it.
    std::vector<float> loud(n - n % 48);
    constexpr size_t kFade = 96;
    for (size_t i = 0; i < loud.size(); ++i) {
        const size_t left = loud.size() - i;
        const double fade =
            left >= kFade ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * double(left) / kFade);
        loud[i] = linOf(overDb) * static_cast<float>(fade * std::sin(2.0 * std::numbers::pi * i / 48.0));
    }
    run(g, loud, true, 0.0f);
    const float start = g.gain;
    for (int i = 0; i < 48000; ++i) {
        float L = 0.0f, R = 0.0f, dL = 0.0f, dR = 0.0f;
        testsignals::runFrame(g, {true, 0.0f}, L, R, dL, dR);
        if (g.gain >= 1.0f - (1.0f - start) * std::exp(-1.0f))
            return (i - static_cast<double>(g.latencySamples())) / 48000.0;
    }
    return 1.0;
}

TEST(PeakGuard, ReleaseSlowsDownAfterDeepLimiting) {
    // 0.05 dB over: light limiting, about 40 ms. 6 dB over for a second: towards 250 ms.
    EXPECT_NEAR(recoveryTime(0.05f, 1.0), 0.045, 0.008);
    EXPECT_GT(recoveryTime(6.0f, 1.0), 0.12);
}

TEST(PeakGuard, NonFiniteSampleDoesNotSwitchDetectionOff) {
    orvane::PeakGuard g;
    g.prepare(48000.0, 64);
    float peak = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        float v = i == 100 ? std::numeric_limits<float>::quiet_NaN() : (i > 110 ? 4.0f : 0.1f);
        float L = v, R = v, dL = v, dR = v;
        testsignals::runFrame(g, {true, 0.0f}, L, R, dL, dR);
        if (std::isfinite(L)) peak = std::max(peak, std::abs(L));
    }
    EXPECT_LE(peak, 1.0f + 1e-6f);
}

}  // namespace

// Host blocks of any size limit alike, frame for frame: noise bursts from quiet to 12 dB over
// the ceiling on both channels (the right one at another level), against the limiter stepped one
// frame at a time.
TEST(PeakGuard, BlocksOfAnySizeLimitAlike) {
    constexpr double kRate = 48000.0;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> inL, inR;
    for (int i = 0; i < 24000; ++i) {
        const float level = linOf(-30.0f + 5.0f * float((i / 2000) % 9));  // -30 ... +10 dBFS steps
        inL.push_back(level * noise(rng));
        inR.push_back(0.7f * level * noise(rng));
    }
    const orvane::PeakGuard::Settings on{true, -2.0f};
    const auto limited = [&](int block) {
        auto g = std::make_unique<orvane::PeakGuard>();
        g->prepare(kRate, 512);
        return testsignals::runModule(*g, on, inL, inR, nullptr, nullptr, block);
    };
    const testsignals::ModuleRun want = limited(1);
    float peak = 0.0f;
    for (float x : want.left) peak = std::max(peak, std::abs(x));
    EXPECT_LE(peak, linOf(-2.0f));  // it limited
    for (const int block : {7, 64, 65, 512}) {
        const testsignals::ModuleRun got = limited(block);
        for (std::size_t i = 0; i < inL.size(); ++i) {
            ASSERT_EQ(got.left[i], want.left[i]) << "block " << block << " frame " << i;
            ASSERT_EQ(got.right[i], want.right[i]) << "block " << block << " frame " << i;
            ASSERT_EQ(got.alignedRight[i], want.alignedRight[i]) << "block " << block << " frame " << i;
            ASSERT_EQ(got.dryLeft[i], want.dryLeft[i]) << "block " << block << " frame " << i;
        }
    }
}
