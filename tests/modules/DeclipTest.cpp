// De-clip: clipped peaks are rebuilt, and the look-ahead follows its formula at every rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/modules/Declip.h"
#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

using testsignals::kPi;

namespace {

// Rounds 64 samples at 48 kHz in proportion to the rate, then limits the result. 44100 Hz gives
// 58.8, so 59; 8000 Hz gives 11, raised to 32; 192000 Hz gives exactly the upper limit of 256.
int expectedDelay(double sr) {
    return std::clamp(static_cast<int>(std::floor(sr * 64.0 / 48000.0 + 0.5)), 32, 256);
}

// Feeds the right channel with the inverted signal, so each input also tests the opposite
// polarity, and both must come out as mirror images. The returned left output still contains the
// module's delay.
std::vector<float> runDeclip(orvane::Declip& dc, const std::vector<float>& in, float amount) {
    std::vector<float> out;
    for (float x : in) {
        float L = x, R = -x, dL = 0, dR = 0;
        testsignals::repairFrame(dc, true, amount, false, L, R, dL, dR);
        EXPECT_EQ(L, -R);
        out.push_back(L);
    }
    return out;
}

}  // namespace

TEST(Declip, DelayFollowsItsFormula) {
    for (double sr : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(sr);
        orvane::Declip dc;
        dc.prepare(sr, 64);
        const int d = expectedDelay(sr);
        EXPECT_EQ(dc.delay, d);
        // If the impulse never comes out unchanged, the index stays at -1 and the delay check
        // fails with -11.
        int peakAt = -1, dryPeakAt = -1;
        // 600 samples are enough for the impulse at 10 to appear even after the longest delay of
        // 256.
        for (int i = 0; i < 600; ++i) {
            const float x = i == 10 ? 0.3f : 0.0f;
            float L = x, R = x, dL = x, dR = x;
            testsignals::repairFrame(dc, true, 1.0f, false, L, R, dL, dR);
            if (L == 0.3f) peakAt = i;
            if (dL == 0.3f) dryPeakAt = i;
        }
        EXPECT_EQ(peakAt - 10, d);
        EXPECT_EQ(dryPeakAt - 10, d);
    }
}

TEST(Declip, ClippedSineIsRestoredTowardsTheOriginal) {
    const double sr = 48000;
    // Clipping at 0.8 flattens about 74 degrees of each half cycle: roughly 33 samples at 300 Hz,
    // 20 at 480 Hz and 11 at 900 Hz. All are shorter than the 48-sample longest run.
    for (double freq : {300.0, 480.0, 900.0}) {
        SCOPED_TRACE(freq);
        std::vector<float> original, clipped;
        for (int i = 0; i < 9600; ++i) {
            const float s = static_cast<float>(std::sin(2 * kPi * freq * i / sr));
            original.push_back(s);
            clipped.push_back(std::clamp(s, -0.8f, 0.8f));
        }
        orvane::Declip dc;
        dc.prepare(sr, 64);
        const std::vector<float> out = runDeclip(dc, clipped, 1.0f);
        const int d = dc.delay;
        double errClipped = 0, errRestored = 0;
        float peak = 0;
        for (int i = 4800; i < 9600; ++i) {
            // Both errors are taken against the original at i - d, so the delay itself does not
            // count as an error.
            errClipped += std::pow(clipped[i - d] - original[i - d], 2);
            errRestored += std::pow(out[i] - original[i - d], 2);
            peak = std::max(peak, std::fabs(out[i]));
        }
        EXPECT_LT(errRestored, 0.5 * errClipped);
        // The peak has to rise clearly above the 0.8 clip level, yet by no more than 0.5, so a
        // runaway reconstruction also fails.
        EXPECT_GT(peak, 0.9f);
        EXPECT_LE(peak, 0.8f + 0.5f);
    }
}

TEST(Declip, UnclippedOrLongRunsAreLeftAlone) {
    const double sr = 48000;
    struct Case {
        const char* name;
        std::vector<float> signal;
    };
    std::vector<Case> cases;
    {
        // A sine that never reaches the threshold.
        std::vector<float> s;
        for (int i = 0; i < 4800; ++i)
            s.push_back(0.45f * static_cast<float>(std::sin(2 * kPi * 440 * i / sr)));
        cases.push_back({"quiet sine", s});
    }
    {
        // Flat tops of 60 samples (longer than the 48-sample longest run at 48 kHz).
        std::vector<float> s;
        for (int i = 0; i < 4800; ++i) {
            const int ph = i % 200;
            s.push_back(ph < 70 ? 0.01f * ph : ph < 130 ? 0.7f : 0.7f - 0.01f * (ph - 130));
        }
        cases.push_back({"long flat run", s});
    }
    {
        // A run entered while falling: ramps down onto a 10-sample plateau at 0.9, then down again.
        std::vector<float> s;
        for (int i = 0; i < 4800; ++i) {
            const int ph = i % 100;
            // Falls from 1.0 to 0.91, stays at 0.9 for ph 10 to 19, then drops by 0.05 per sample
            // and is at zero from about ph 37. The plateau is thus reached from above.
            s.push_back(ph < 10   ? 1.0f - 0.01f * ph
                        : ph < 20 ? 0.9f
                                  : std::max(0.0f, 0.9f - 0.05f * (ph - 19)));
        }
        cases.push_back({"falling entry", s});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvane::Declip dc;
        dc.prepare(sr, 64);
        const std::vector<float> out = runDeclip(dc, c.signal, 1.0f);
        // Skips the 64-sample delay at 48 kHz, then demands exact equality: a rejected run must
        // not be altered even by rounding.
        for (size_t i = 64; i < out.size(); ++i) ASSERT_EQ(out[i], c.signal[i - 64]) << i;
    }
}
