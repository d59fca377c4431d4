// The voice assistant: its suggestion as a function of the measured series, and its measurement
// of generated audio at the block sizes and rates hosts use.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "shell/ControlLinking.h"
#include "shell/VoiceAssistant.h"

using orvane::AssistantSuggestion;
using orvane::suggestSettings;
using orvane::VoiceAssistant;

namespace {

// 100 blocks whose 10th and 90th percentiles are q10 and q90; equal band powers.
struct Series {
    std::vector<float> rms, low, high;
};
// Ten blocks get half of q10, eighty get q10 and ten get q90. Sorted, places 10 to 89 therefore
// hold q10 and places 90 to 99 hold q90, so the percentiles are known without any interpolation.
Series percentiles(float q10, float q90, float low = 1e-4f, float high = 1e-4f) {
    Series s;
    for (int i = 0; i < 100; ++i) s.rms.push_back(i < 10 ? q10 * 0.5f : i < 90 ? q10 : q90);
    s.low.assign(100, low);
    s.high.assign(100, high);
    return s;
}

AssistantSuggestion suggest(const Series& s, int strength, double peak = 0.0) {
    return suggestSettings(s.rms, s.low, s.high, strength, peak);
}

// Runs a signal through the assistant in blocks; the block after which it has a suggestion.
struct Outcome {
    // Stays -1 when the signal runs out before a suggestion appears.
    int blocksUntilDone = -1;
    std::optional<AssistantSuggestion> suggestion;
};
// Feeds whole blocks only, so a remainder shorter than a block is dropped. It asks for a
// suggestion after each block, which makes the returned count the first block at which one was
// ready.
Outcome measureSignal(const std::vector<double>& signal, int block, double rate, int strength,
                      bool running = true) {
    VoiceAssistant assistant;
    assistant.begin(strength);
    Outcome out;
    for (std::size_t at = 0, n = 0; at + block <= signal.size(); at += block) {
        assistant.measure(signal.data() + at, nullptr, block, rate, running);
        ++n;
        // The assignment is meant: it stores the result and tests whether the optional holds one.
        if ((out.suggestion = assistant.takeSuggestion(0.0))) {
            out.blocksUntilDone = static_cast<int>(n);
            break;
        }
    }
    return out;
}

std::vector<double> sine(double hz, double amplitude, double seconds, double rate) {
    std::vector<double> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate);
    return x;
}

}  // namespace

TEST(VoiceAssistant, SuggestionFromTheSeries) {
    struct Case {
        const char* what;
        Series series;
        int strength;
        bool level;
        double boost, clearVoice;
    };
    // Boost is a strength factor of 0.45, 0.70 or 1.0 times the level range in dB plus 25, then
    // capped at 30, 50 or 70. With levels 0.01 and 0.1 the range is 20 dB, so strength 2 gives 45
    // and strength 1 gives 31.5. With 60 dB strength 1 would give 59.5 and is cut to 50. The
    // clear-voice amount takes the same factors: 14, 9.8 and 6.3 for the 20 dB range.
    const std::vector<Case> cases = {
        {"silence", percentiles(0.0f, 0.0f), 2, false, 0, 0},
        {"just under the silence floor", percentiles(0.00005f, 0.00009f), 2, false, 0, 0},
        {"20 dB range, strength 2", percentiles(0.01f, 0.1f), 2, true, 45.0, 14.0},
        {"20 dB range, strength 1", percentiles(0.01f, 0.1f), 1, true, 31.5, 9.8},
        {"20 dB range, strength 0", percentiles(0.01f, 0.1f), 0, true, 20.25, 6.3},
        {"strength above 2 counts as 2", percentiles(0.01f, 0.1f), 7, true, 45.0, 14.0},
        {"60 dB range hits the Boost limit, 0", percentiles(0.0001f, 0.1f), 0, true, 30.0, 0.45 * 0.14},
        {"60 dB range hits the Boost limit, 1", percentiles(0.0001f, 0.1f), 1, true, 50.0, 0.70 * 0.14},
        {"60 dB range hits the Boost limit, 2", percentiles(0.0001f, 0.1f), 2, true, 70.0, 0.14},
        {"steady level: no noise to clear", percentiles(0.05f, 0.1f), 2, true,
         1.0 * (20 * std::log10(2.0) + 25), 0},
    };
    for (const Case& c : cases) {
        const AssistantSuggestion s = suggest(c.series, c.strength);
        EXPECT_EQ(s.level, c.level) << c.what;
        EXPECT_NEAR(s.boost, c.boost, 1e-3) << c.what;
        EXPECT_NEAR(s.clearVoice, c.clearVoice, 1e-3) << c.what;
    }
    // Empty series must come back with no level suggestion, as silence does.
    EXPECT_FALSE(suggestSettings({}, {}, {}, 2, 0.0).level);
}

TEST(VoiceAssistant, BoostStopsOneStepBelowClipping) {
    const Series s = percentiles(0.0001f, 0.1f);  // asks for Boost 70
    for (const double peak : {0.05, 0.2, 0.5}) {
        const AssistantSuggestion out = suggest(s, 2, peak);
        ASSERT_TRUE(out.level);
        EXPECT_LT(out.boost, 70.0) << peak;
        // The gain times the peak has to stay under -3 dBFS, which is 10^(-3/20), about 0.708.
        // Together with the check one step higher this pins the result to a single grid value.
        EXPECT_LT(orvane::boostGain(static_cast<float>(out.boost)) * peak, 0.70794576) << peak;
        // The next step on the 0.1 grid would reach -3 dBFS.
        EXPECT_GE(orvane::boostGain(static_cast<float>(out.boost + 0.1)) * peak, 0.70794576) << peak;
        EXPECT_NEAR(out.boost * 10.0, std::round(out.boost * 10.0), 1e-6) << peak;
    }
    // A peak that leaves room for the whole Boost, and one too small to use.
    EXPECT_NEAR(suggest(s, 2, 1e-4).boost, 70.0, 1e-9);
    EXPECT_NEAR(suggest(s, 2, 1e-6).boost, 70.0, 1e-9);
}

// The balance is the base-10 logarithm of high over low power. 1e-5 over 1e-2 gives -3, below the
// pivot of -0.9, so the tone is positive; 1e-1 over 1e-5 gives 4 and a negative tone. Both end at
// 25 although they lie unequally far from the pivot, because the strength caps the amount.
TEST(VoiceAssistant, ToneFollowsTheBalanceOfTheBands) {
    struct Case {
        const char* what;
        float low, high;
        int strength;
        double sign;       // expected sign of the tone, 0 for none
        double magnitude;  // expected |tone|, or -1 to only check the sign
    };
    const Case cases[] = {
        {"dark voice brightens", 1e-2f, 1e-5f, 2, +1, 25.0},
        {"bright voice darkens", 1e-5f, 1e-1f, 2, -1, 25.0},
        {"limit of strength 0", 1e-2f, 1e-6f, 0, +1, 10.0},
        {"limit of strength 1", 1e-2f, 1e-6f, 1, +1, 17.5},
        {"balanced near the pivot", 1e-2f, 1.2589e-3f, 2, 0, 0.0},  // ratio -0.9: Z = 0
    };
    for (const Case& c : cases) {
        const AssistantSuggestion s = suggest(percentiles(0.01f, 0.1f, c.low, c.high), c.strength);
        ASSERT_TRUE(s.tone) << c.what;
        // A zero sign has no direction to check; the magnitude check below then requires a tone
        // near 0.
        if (c.sign != 0) {
            EXPECT_GT(s.toneAmount * c.sign, 0.0) << c.what;
        }
        EXPECT_NEAR(std::abs(s.toneAmount), c.magnitude, 0.01) << c.what;
    }
    // Fewer than nine loud blocks, or band powers too small: no tone.
    Series few = percentiles(0.0f, 0.1f, 1e-2f, 1e-5f);
    // Leaves only the last eight blocks at 0.1, one short of the nine loud blocks a tone needs.
    std::fill(few.rms.begin(), few.rms.end() - 8, 0.0001f);
    EXPECT_FALSE(suggest(few, 2).tone);
    EXPECT_FALSE(suggest(percentiles(0.01f, 0.1f, 1e-12f, 1e-12f), 2).tone);
}

TEST(VoiceAssistant, FinishesAfterEightSecondsAtHostBlockSizes) {
    // The fixed seed gives the same noise on each run.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.1);
    for (const double rate : {44100.0, 48000.0}) {
        // Nine seconds leave room for the last block to run past the eighth second.
        std::vector<double> x(static_cast<std::size_t>(9 * rate));
        for (double& v : x) v = noise(rng);
        for (const int block : {32, 64, 441, 512, 1000, 1024, 4096}) {
            // The block that reaches eight seconds counts whole: at 48000 Hz and 512 samples that
            // is exactly 750 blocks, while at 44100 Hz 352800 / 512 = 689.06 rounds up to 690.
            const int expected = static_cast<int>(std::ceil(8.0 * rate / block));
            EXPECT_EQ(measureSignal(x, block, rate, 1).blocksUntilDone, expected) << rate << " " << block;
        }
        // Neither stopped transport nor offline rendering: nothing advances.
        EXPECT_EQ(measureSignal(x, 512, rate, 1, false).blocksUntilDone, -1) << rate;
    }
}

TEST(VoiceAssistant, SamplesThatAreNotFiniteCountAsSilence) {
    const double rate = 48000.0;
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.1);
    std::vector<double> hostile(static_cast<std::size_t>(9 * rate)), zeroed;
    for (double& v : hostile) v = noise(rng);
    zeroed = hostile;
    // 1e300 is finite, but its square overflows a double, so it has to be treated like the other
    // three.
    const double bad[] = {std::nan(""), INFINITY, -INFINITY, 1e300};
    // 4801 leaves a remainder of 1 when divided by 4, so successive positions go through the four
    // bad values in turn. It is no multiple of the 512-sample block either, so they land at
    // changing offsets within a block.
    for (std::size_t i = 0; i < hostile.size(); i += 4801) {
        hostile[i] = bad[i % 4];
        zeroed[i] = 0.0;
    }
    const auto got = measureSignal(hostile, 512, rate, 2).suggestion;
    const auto expected = measureSignal(zeroed, 512, rate, 2).suggestion;
    ASSERT_TRUE(got && expected);
    EXPECT_TRUE(got->level && got->tone);
    // Exact equality is intended: a bad sample must leave the same result as a zero in its place,
    // with no trace in the sums.
    EXPECT_EQ(got->boost, expected->boost);
    EXPECT_EQ(got->clearVoice, expected->clearVoice);
    EXPECT_EQ(got->toneAmount, expected->toneAmount);
    // A series holding values that are not numbers still sorts.
    Series s = percentiles(0.01f, 0.1f);
    // Comparisons with NaN are false, which breaks the ordering a plain sort relies on. The entry
    // replaced is one of the ten lowest, so whichever end the NaN goes to, the percentile levels
    // stay 0.01 and 0.1 and Boost stays 45.
    s.rms[5] = std::nanf("");
    EXPECT_NEAR(suggest(s, 2).boost, 45.0, 1e-3);
}

TEST(VoiceAssistant, ProgressRestartAndCancel) {
    const double rate = 48000.0;
    const std::vector<double> x = sine(440.0, 0.2, 1.0, rate);
    VoiceAssistant a;
    EXPECT_FALSE(a.active());
    a.begin(1);
    // Each call adds 24000 / 48000 = 0.5 s, so four calls make 2 of the 8 seconds, a progress of
    // 0.25. The call after that is not running and must add nothing.
    for (int i = 0; i < 4; ++i) a.measure(x.data(), x.data(), 24000, rate, true);  // 2 s
    EXPECT_NEAR(a.progress(), 0.25f, 1e-6);
    a.measure(x.data(), x.data(), 24000, rate, false);
    EXPECT_NEAR(a.progress(), 0.25f, 1e-6);

    a.begin(1);  // starts again from zero
    EXPECT_EQ(a.progress(), 0.0f);
    // Fifteen calls reach 7.5 s, just short; the sixteenth completes the eight seconds.
    for (int i = 0; i < 15; ++i) a.measure(x.data(), x.data(), 24000, rate, true);
    EXPECT_FALSE(a.takeSuggestion(0.0));
    a.measure(x.data(), x.data(), 24000, rate, true);
    EXPECT_EQ(a.progress(), 1.0f);
    // Taking the suggestion ends the measurement, so the assistant is inactive afterwards and a
    // second take finds nothing.
    EXPECT_TRUE(a.takeSuggestion(0.0));
    EXPECT_FALSE(a.active());
    EXPECT_FALSE(a.takeSuggestion(0.0));  // taken once

    a.begin(0);
    for (int i = 0; i < 16; ++i) a.measure(x.data(), x.data(), 24000, rate, true);
    // The sixteen calls have already completed the measurement, so cancelling must also discard a
    // finished suggestion that nobody has taken.
    a.cancel();
    EXPECT_FALSE(a.takeSuggestion(0.0));
    EXPECT_EQ(a.progress(), 0.0f);
}

TEST(VoiceAssistant, MeasuresTheBandsOfRealTones) {
    for (const double rate : {44100.0, 48000.0}) {
        // A steady tone has almost no level range (blocks hold partial periods): Boost is about
        // s x 25 and there is nothing to clear.
        const auto low = measureSignal(sine(200.0, 0.1, 8.5, rate), 512, rate, 2).suggestion;
        ASSERT_TRUE(low) << rate;
        // At 48000 Hz a 512-sample block holds about 2.13 periods of 200 Hz, so block levels
        // differ slightly and Boost may rise a little above 25.
        EXPECT_GE(low->boost, 25.0) << rate;
        EXPECT_LE(low->boost, 26.0) << rate;
        EXPECT_EQ(low->clearVoice, 0.0) << rate;
        ASSERT_TRUE(low->tone) << rate;
        EXPECT_GT(low->toneAmount, 0.0) << "a low voice is brightened, at " << rate;

        // 5000 Hz has to count towards the high band, which turns the tone negative where 200 Hz
        // made it positive.
        const auto high = measureSignal(sine(5000.0, 0.1, 8.5, rate), 512, rate, 2).suggestion;
        ASSERT_TRUE(high && high->tone) << rate;
        EXPECT_LT(high->toneAmount, 0.0) << "a bright voice is darkened, at " << rate;
    }
}
