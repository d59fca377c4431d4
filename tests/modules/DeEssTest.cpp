// De-ess: loud sibilance is reduced, never by more than the floor allows; at amount 0 the
// shelf stays flat.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/modules/DeEss.h"
#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

using testsignals::kPi;

TEST(DeEss, GainNeverBelowFloorAndSibilanceIsReduced) {
    const double sr = 48000;
    for (float amount : {0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(amount);
        const float floor = std::pow(10.0f, -18.0f * amount / 20.0f);
        orvane::DeEss ess;
        ess.prepare(sr, 64);
        testsignals::Noise noise(21);
        std::vector<float> in, out;
        float lowest = 1;
        for (int i = 0; i < 48000; ++i) {
            // Bursts of a loud 7 kHz "s" with some noise, alternating with silence.
            const bool burst = (i / 4800) % 2 == 1;
            const float x =
                burst ? static_cast<float>(0.7 * std::sin(2 * kPi * 7000 * i / sr)) + 0.2f * noise.next()
                      : 0.0f;
            float L = x, R = x;
            testsignals::repairFrame(ess, true, amount, false, L, R);
            lowest = std::min(lowest, ess.gain());
            in.push_back(x);
            out.push_back(L);
        }
        EXPECT_GE(lowest, floor * (1 - 1e-5f));
        EXPECT_LT(lowest, floor * 1.05f);  // loud enough to reach the floor
        // Late in a burst the 7 kHz content is clearly reduced, by no more than the floor.
        const double ratioDb =
            testsignals::dB(testsignals::rms(out, 43200, 48000) / testsignals::rms(in, 43200, 48000));
        EXPECT_LT(ratioDb, -0.4 * 18 * amount);
        EXPECT_GT(ratioDb, -18 * amount - 0.5);
    }
}

TEST(DeEss, AmountZeroOrOffKeepsTheShelfFlat) {
    struct Case {
        float amount;
        bool on;
    };
    for (const Case& c : {Case{0.0f, true}, Case{1.0f, false}}) {
        orvane::DeEss ess;
        ess.prepare(48000, 64);
        testsignals::Noise noise(3);
        double worst = 0;
        for (int i = 0; i < 48000; ++i) {
            const float x = 0.9f * noise.next(), y = 0.9f * noise.next();
            float L = x, R = y;
            testsignals::repairFrame(ess, c.on, c.amount, false, L, R);
            EXPECT_EQ(ess.gain(), 1.0f);
            worst = std::max({worst, std::fabs(double(L) - x), std::fabs(double(R) - y)});
        }
        EXPECT_LT(worst, 1e-6);
    }
}

TEST(DeEss, ListenIsInputMinusOutput) {
    orvane::DeEss a, b;
    a.prepare(44100, 64);
    b.prepare(44100, 64);
    testsignals::Noise noise(8);
    for (int i = 0; i < 8000; ++i) {
        const float x = 0.8f * noise.next();
        float L = x, R = x, rL = x, rR = x;
        testsignals::repairFrame(a, true, 1.0f, true, L, R);
        testsignals::repairFrame(b, true, 1.0f, false, rL, rR);
        ASSERT_EQ(L, x - rL);
    }
}
