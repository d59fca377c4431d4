// De-hum: the detector picks the right mains family after one 0.2 s window and its notches
// remove the hum; weak hum is left alone.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/modules/DeHum.h"
#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

using testsignals::kPi;

namespace {

constexpr double kSr = 48000;
// Sample index 9599 completes the first window, so the flag checks below sit on either side of
// that sample.
constexpr int kWindow = 9600;  // 0.2 s

// Amplitude of the component at `hz` in v[from, to) (correlation with a complex tone).
double toneAmplitude(const std::vector<float>& v, double hz, size_t from, size_t to) {
    // Multiplying by cosine and sine and summing picks out one frequency. The test's range of
    // 24000 samples holds whole cycles of both tones (30 and 90 at 60 Hz), so neither leaks into
    // the other's result.
    double c = 0, s = 0;
    for (size_t i = from; i < to; ++i) {
        c += v[i] * std::cos(2 * kPi * hz * i / kSr);
        s += v[i] * std::sin(2 * kPi * hz * i / kSr);
    }
    // A tone of amplitude A sums to A * N / 2 whatever its phase, hence the factor 2 / N.
    return 2 * std::hypot(c, s) / static_cast<double>(to - from);
}

}  // namespace

TEST(DeHum, DetectsFamilyAndNotchesIt) {
    struct Case {
        double mainsHz;
        // Index passed to flag(): 0 for 50 Hz and 1 for 60 Hz, so 1 - family is the other one.
        int family;
    };
    for (const Case& c : {Case{60.0, 1}, Case{50.0, 0}}) {
        SCOPED_TRACE(c.mainsHz);
        orvane::DeHum hum;
        hum.prepare(kSr, 64);
        testsignals::Noise noise(5);
        std::vector<float> in, out;
        const int total = static_cast<int>(2.5 * kSr);
        for (int i = 0; i < total; ++i) {
            // Fundamental plus third harmonic, over a little broadband noise.
            const float x = static_cast<float>(0.1 * std::sin(2 * kPi * c.mainsHz * i / kSr + 0.3) +
                                               0.03 * std::sin(2 * kPi * 3 * c.mainsHz * i / kSr)) +
                            0.005f * noise.next();
            float L = x, R = x;
            testsignals::repairFrame(hum, true, 1.0f, false, L, R);
            in.push_back(x);
            out.push_back(L);
            // Only 9599 samples have been fed here, so no decision may have been taken yet.
            if (i == kWindow - 2) {
                EXPECT_EQ(hum.flag(0), 0.0f);
                EXPECT_EQ(hum.flag(1), 0.0f);
            }
            if (i == kWindow - 1) {
                EXPECT_EQ(hum.flag(c.family), 1.0f);
                EXPECT_EQ(hum.flag(1 - c.family), 0.0f);
            }
        }
        EXPECT_EQ(hum.flag(c.family), 1.0f);
        // The first 2 s are left out so that the notches have settled; the last 0.5 s is measured.
        const size_t from = static_cast<size_t>(2.0 * kSr), to = out.size();
        for (double h : {1.0, 3.0}) {
            const double before = toneAmplitude(in, h * c.mainsHz, from, to);
            const double after = toneAmplitude(out, h * c.mainsHz, from, to);
            EXPECT_LT(after, before * 0.03) << "harmonic " << h;  // more than 30 dB down
        }
    }
}

TEST(DeHum, WeakHumSetsNoFlagAndPassesUnchanged) {
    orvane::DeHum hum;
    hum.prepare(kSr, 64);
    testsignals::Noise noise(11);
    for (int i = 0; i < 5 * kWindow; ++i) {
        // Hum power 0.5e-4 against noise power ~3.3e-3: about 1.5 % of the window energy.
        const float x = static_cast<float>(0.01 * std::sin(2 * kPi * 60 * i / kSr)) + 0.1f * noise.next();
        // The right channel differs slightly from the left, so swapping or mixing the channels
        // would break the exact comparisons.
        const float y = x + 0.001f * noise.next();
        float L = x, R = y;
        testsignals::repairFrame(hum, true, 1.0f, false, L, R);
        ASSERT_EQ(L, x) << i;
        ASSERT_EQ(R, y) << i;
    }
    EXPECT_EQ(hum.flag(0), 0.0f);
    EXPECT_EQ(hum.flag(1), 0.0f);
}

TEST(DeHum, ListenOutputsWhatWasRemoved) {
    for (float amount : {0.0f, 1.0f}) {
        // Both instances get the same input and differ only in the listen argument, so their
        // states stay in step and x - rL is exactly what was removed.
        orvane::DeHum hum, ref;
        hum.prepare(kSr, 64);
        ref.prepare(kSr, 64);
        // Three windows cover the stretch before detection as well as the filtering after it.
        for (int i = 0; i < 3 * kWindow; ++i) {
            const float x = static_cast<float>(0.2 * std::sin(2 * kPi * 50 * i / kSr));
            float L = x, R = x, rL = x, rR = x;
            testsignals::repairFrame(hum, true, amount, true, L, R);
            testsignals::repairFrame(ref, true, amount, false, rL, rR);
            ASSERT_EQ(L, x - rL);
            if (amount == 0.0f) {
                ASSERT_EQ(L, 0.0f);
            }
        }
    }
}
