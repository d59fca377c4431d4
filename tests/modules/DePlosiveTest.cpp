// De-plosive: a sudden low-frequency thump is reduced while held; steady low content and the
// switched-off module pass unchanged.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/modules/DePlosive.h"
#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

using testsignals::kPi;

namespace {
constexpr double kSr = 48000;

// Quiet 1 kHz "voice" with an 60 Hz thump of 40 ms starting at `thumpAt`.
float plosiveSignal(int i, int thumpAt) {
    float x = static_cast<float>(0.05 * std::sin(2 * kPi * 1000 * i / kSr));
    const int t = i - thumpAt;
    if (t >= 0 && t < 1920)
        x += static_cast<float>(0.6 * std::sin(2 * kPi * 60 * t / kSr) * std::exp(-t / 800.0));
    return x;
}
}  // namespace

TEST(DePlosive, ThumpIsReducedAndHoldEnds) {
    orvane::DePlosive dp;
    dp.prepare(kSr, 64);
    const int thumpAt = 24000;
    std::vector<float> in, out;
    for (int i = 0; i < 48000; ++i) {
        const float x = plosiveSignal(i, thumpAt);
        float L = x, R = x;
        testsignals::runFrame(dp, {true, 1.0f}, L, R);
        in.push_back(x);
        out.push_back(L);
        if (i == thumpAt - 1) {
            EXPECT_FALSE(dp.holding());
        }
    }
    const double reductionDb = testsignals::dB(testsignals::rms(out, thumpAt + 240, thumpAt + 1920) /
                                               testsignals::rms(in, thumpAt + 240, thumpAt + 1920));
    EXPECT_LT(reductionDb, -6.0);
    // The hold lasts 0.1 s after the last qualifying sample; well after it the voice is untouched.
    for (int i = 40000; i < 48000; ++i) EXPECT_NEAR(out[i], in[i], 1e-5f);
}

TEST(DePlosive, SteadyLowToneIsLeftAloneOnceSettled) {
    orvane::DePlosive dp;
    dp.prepare(kSr, 64);
    double worst = 0;
    for (int i = 0; i < 96000; ++i) {
        const float x = static_cast<float>(0.5 * std::sin(2 * kPi * 90 * i / kSr));
        float L = x, R = x;
        testsignals::runFrame(dp, {true, 1.0f}, L, R);
        if (i > 48000) worst = std::max(worst, std::fabs(double(L) - x));
    }
    EXPECT_LT(worst, 1e-5);
}

TEST(DePlosive, SwitchingOffRestoresTheSignalAtOnce) {
    orvane::DePlosive dp;
    dp.prepare(kSr, 64);
    const int thumpAt = 24000;
    for (int i = 0; i < thumpAt + 600; ++i) {
        const float x = plosiveSignal(i, thumpAt);
        float L = x, R = x;
        const bool on = i < thumpAt + 500;
        testsignals::runFrame(dp, {on, 1.0f}, L, R);
        if (i == thumpAt + 499) {
            EXPECT_GT(dp.mix(), 0.5f);
        }
        if (!on) {
            ASSERT_EQ(L, x);
        }
    }
}
