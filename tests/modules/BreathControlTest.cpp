// De-breath: switched off it passes the signal exactly; on, an unvoiced breath between voiced
// phrases is lowered by 12 dB.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/modules/BreathControl.h"
#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

using testsignals::kPi;

namespace {
constexpr double kSr = 48000;

// 1 s of a voiced 150 Hz harmonic tone, then 0.5 s of soft low-passed noise (the breath), then voice again.
struct Phrase {
    testsignals::Noise noise{17};
    float breathState = 0;
    float at(int i) {
        const double t = i / kSr;
        if (i < 48000 || i >= 72000) {
            double v = 0;
            for (int h = 1; h <= 5; ++h) v += std::sin(2 * kPi * 150 * h * t) / h;
            return static_cast<float>(0.15 * v);
        }
        breathState += 0.25f * (noise.next() - breathState);  // about 2 kHz low-pass
        return 0.1f * breathState;
    }
};
}  // namespace

TEST(BreathControl, OffPassesExactly) {
    orvane::BreathControl breath;
    breath.prepare(kSr, 64);
    Phrase phrase;
    for (int i = 0; i < 96000; ++i) {
        const float x = phrase.at(i), y = 0.5f * x;
        float L = x, R = y, dryL = x, dryR = y, alignedL = 0.0f, alignedR = 0.0f;
        testsignals::runFrame(breath, {false, 1.0f}, L, R, dryL, dryR, &alignedL, &alignedR);
        ASSERT_EQ(L, x) << i;
        ASSERT_EQ(R, y) << i;
        ASSERT_EQ(alignedL - L, 0.0f) << i;  // nothing removed
        ASSERT_EQ(breath.currentGain(), 1.0f);
        ASSERT_EQ(breath.breathCount(), 0);
    }
}

TEST(BreathControl, BreathBetweenPhrasesIsLowered) {
    orvane::BreathControl breath;
    breath.prepare(kSr, 64);
    Phrase phrase;
    std::vector<float> in, out;
    for (int i = 0; i < 96000; ++i) {
        const float x = phrase.at(i);
        float L = x, R = x;
        testsignals::runFrame(breath, {true, 1.0f}, L, R);
        in.push_back(x);
        out.push_back(L);
    }
    // Voice before the breath untouched; late in the breath about -12 dB; voice recovers after it.
    EXPECT_NEAR(testsignals::dB(testsignals::rms(out, 24000, 48000) / testsignals::rms(in, 24000, 48000)),
                0.0, 0.1);
    EXPECT_NEAR(testsignals::dB(testsignals::rms(out, 62000, 72000) / testsignals::rms(in, 62000, 72000)),
                -12.0, 0.5);
    EXPECT_NEAR(testsignals::dB(testsignals::rms(out, 84000, 96000) / testsignals::rms(in, 84000, 96000)),
                0.0, 0.1);
}

// Switched off it keeps following the voice exactly as when on (at amount 0, where the signal also
// passes), through a quiet stretch at 1 % of the level, the voice and the breath.
TEST(BreathControl, OffFollowsTheVoiceLevelAsOn) {
    orvane::BreathControl off, on;
    off.prepare(kSr, 64);
    on.prepare(kSr, 64);
    Phrase phrase;
    float highest = 0.0f;
    for (int i = 0; i < 96000; ++i) {
        const float x = (i < 24000 ? 0.01f : 1.0f) * phrase.at(i);
        float L = x, R = x, onL = x, onR = x;
        testsignals::runFrame(off, {false, 1.0f}, L, R);
        testsignals::runFrame(on, {true, 0.0f}, onL, onR);
        ASSERT_EQ(onL, x) << i;
        ASSERT_EQ(off.voiceLevel(), on.voiceLevel()) << i;
        highest = std::max(highest, on.voiceLevel());
    }
    EXPECT_GT(highest, 0.05f);  // the voice was heard
}
