/*
 * Checks that a wind reducer takes out low-frequency noise that differs between the channels,
 * keeps a tone lying within it, and acts as a plain 2048-sample delay when off or at zero amount.
 * Synthetic scenes go through runModule, which returns the working and the dry outputs. The
 * spectral tests compare the last 32768 output samples with the input shifted by that delay, so
 * both spectra cover the same sound. A module is prepared once before its first run, and a further
 * run carries on from the state it has reached.
 */
#include "engine/modules/DeWind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

namespace {

using namespace testsignals;
using orvane::DeWind;

constexpr double kRate = 48000.0;

struct PassCase {
    bool on;
    float amount;
};

class DeWindPassThrough : public ::testing::TestWithParam<PassCase> {};

TEST_P(DeWindPassThrough, OutputAndDryAreTheInputDelayedBy2048) {
    auto module = std::make_unique<DeWind>();
    module->prepare(kRate, 64);
    // Different seeds per channel make a left/right swap visible.
    const auto inL = whiteNoise(12000, 1, 0.3f), inR = whiteNoise(12000, 2, 0.3f);
    const ModuleRun r = runModule(*module, {GetParam().on, GetParam().amount}, inL, inR);
    for (size_t i = 0; i < inL.size(); ++i) {
        // The first 2048 outputs must be zero, then input sample 0 appears at index 2048. The
        // comparison is exact, so even the rounding of a transform and its inverse would fail
        // here.
        const float expectL = i >= 2048 ? inL[i - 2048] : 0.0f, expectR = i >= 2048 ? inR[i - 2048] : 0.0f;
        ASSERT_EQ(r.left[i], expectL) << i;
        ASSERT_EQ(r.right[i], expectR) << i;
        ASSERT_EQ(r.dryLeft[i], expectL) << i;
        ASSERT_EQ(r.dryRight[i], expectR) << i;
    }

    // Nothing removed: the removed-signal listen is silent.
    for (float v : r.removedLeft()) ASSERT_EQ(v, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(OffOrZero, DeWindPassThrough,
                         ::testing::Values(PassCase{false, 1.0f}, PassCase{true, 0.0f},
                                           PassCase{false, 0.0f}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique; the cases become OffAmount100,
                             // OnAmount0 and OffAmount0.
                             return std::string(info.param.on ? "On" : "Off") + "Amount" +
                                    std::to_string(int(info.param.amount * 100));
                         });

struct WindScene {
    std::vector<float> left, right;
};

// Wind: independent noise per channel low-passed at 150 Hz, a 200 Hz tone and a faint hiss.
WindScene windScene(size_t n, float toneAmplitude) {
    WindScene s;
    s.left = whiteNoise(n, 11, 0.5f);
    s.right = whiteNoise(n, 12, 0.5f);
    lowPass(s.left, 150.0, kRate);
    lowPass(s.right, 150.0, kRate);
    // The hiss gives the bands far above the wind some energy, so that a ratio of output to input
    // means something there.
    auto hissL = whiteNoise(n, 13, 0.01f), hissR = whiteNoise(n, 14, 0.01f);
    for (size_t i = 0; i < n; ++i) {
        // The tone is identical in both channels while the noises are independent, so it is the
        // part the channels share. An amplitude of 0 leaves wind and hiss only.
        const float tone =
            toneAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 200.0 * double(i) / kRate));
        s.left[i] += tone + hissL[i];
        s.right[i] += tone + hissR[i];
    }
    return s;
}

struct Measured {
    double estimate;
    std::vector<double> in, out;  // power spectra of the delayed input and the output, settled part
};

// At 48 kHz this gives bins about 1.46 Hz apart, fine enough to measure the narrow 197 to 203 Hz
// band around the tone.
constexpr int kMeasureFft = 32768;

Measured measureWind(float toneAmplitude) {
    constexpr size_t kSamples = size_t(4 * kRate);
    const WindScene scene = windScene(kSamples, toneAmplitude);
    auto module = std::make_unique<DeWind>();
    module->prepare(kRate, 64);
    const ModuleRun r = runModule(*module, {true, 1.0f}, scene.left, scene.right);
    // Of 192000 samples the first 159232, about 3.3 s, are left for the estimate and the gains to
    // settle.
    const size_t start = kSamples - kMeasureFft;
    // Output sample i corresponds to input sample i - 2048, so the input slice starts 2048 samples
    // earlier than the output slice.
    const std::vector<float> delayed(scene.left.begin() + std::ptrdiff_t(start - 2048),
                                     scene.left.begin() + std::ptrdiff_t(kSamples - 2048));
    const std::vector<float> out(r.left.begin() + std::ptrdiff_t(start), r.left.end());
    return {module->windEstimate(), powerSpectrum(delayed, 0, kMeasureFft),
            powerSpectrum(out, 0, kMeasureFft)};
}

// The root turns a power ratio into an amplitude ratio: a band at 0.0001 of its input power gives
// 0.01. The band must hold some input energy, or the division has no meaning.
double amplitudeGain(const Measured& m, double lowHz, double highHz) {
    return std::sqrt(bandPower(m.out, kMeasureFft, kRate, lowHz, highHz) /
                     bandPower(m.in, kMeasureFft, kRate, lowHz, highHz));
}

TEST(DeWind, LowersWindBelow150HzAndLeavesBinsAbove800HzUntouched) {
    const Measured m = measureWind(0.0f);
    EXPECT_GT(m.estimate, 0.95);
    // Below 70 Hz no bin is spared as tonal: the wind settles at about exp(-4.6) = 0.01.
    EXPECT_NEAR(amplitudeGain(m, 25, 70), 0.01, 0.006);
    // Up to 150 Hz noise bins that happen to stand out are partly spared; the band still drops a lot.
    EXPECT_LT(amplitudeGain(m, 25, 150), 0.2);
    EXPECT_NEAR(powerDb(bandPower(m.out, kMeasureFft, kRate, 900, 20000) /
                        bandPower(m.in, kMeasureFft, kRate, 900, 20000)),
                0.0, 0.01);
}

TEST(DeWind, A200HzToneSurvivesWhileTheWindAroundItIsRemoved) {
    const Measured m = measureWind(0.1f);
    EXPECT_GT(m.estimate, 0.6);
    // Within 1 dB means an amplitude ratio between about 0.89 and 1.12. The band is narrow, so the
    // tone outweighs the wind left in it.
    EXPECT_NEAR(20.0 * std::log10(amplitudeGain(m, 197, 203)), 0.0, 1.0);
    EXPECT_LT(amplitudeGain(m, 25, 150), 0.1);
}

TEST(DeWind, SilenceGivesNoWindAndTheEstimateDecays) {
    auto module = std::make_unique<DeWind>();
    module->prepare(kRate, 64);
    const WindScene scene = windScene(size_t(kRate), 0.0f);
    runModule(*module, {true, 1.0f}, scene.left, scene.right);
    const float windy = module->windEstimate();
    // The decay is judged as a ratio to this value, so it has to be well above zero first.
    ASSERT_GT(windy, 0.5f);
    // 0.3 s of silence: the estimate decays with the 0.3 s release, to about 1/e.
    const std::vector<float> silence(size_t(0.3 * kRate), 0.0f);
    // The same module runs on without another prepare, so it starts from the windy estimate. With
    // 0.3 s of silence and a 0.3 s release the ratio should be near exp(-1) = 0.37.
    runModule(*module, {true, 1.0f}, silence, silence);
    EXPECT_NEAR(module->windEstimate() / windy, std::exp(-1.0), 0.12);
}

TEST(DeWind, RecoversFiniteOutputAfterNonFiniteInput) {
    auto module = std::make_unique<DeWind>();
    module->prepare(kRate, 64);
    WindScene scene = windScene(size_t(3 * kRate), 0.0f);
    const size_t burst = size_t(kRate);
    // Only the left channel is spoiled, with infinities at even and NaN at odd indices. Both
    // outputs are checked afterwards.
    for (size_t i = burst; i < burst + 64; ++i) scene.left[i] = (i % 2) ? NAN : INFINITY;
    const ModuleRun r = runModule(*module, {true, 1.0f}, scene.left, scene.right);
    // Checking starts 4608 samples after the burst, which leaves room for the delay and for
    // overlapping frames that still contain bad samples.
    for (size_t i = burst + 64 + 2 * 2048 + 512; i < r.left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(r.left[i])) << i;
        ASSERT_TRUE(std::isfinite(r.right[i])) << i;
    }
    // A NaN kept in the estimate would fail here too, since every ordered comparison with NaN is
    // false.
    EXPECT_GT(module->windEstimate(), 0.9f);
}

// The detector listens to the dry pair only: wind in the dry pair lowers the working signal's low
// band even when that signal is clean, and wind in the working signal alone is left in place.
TEST(DeWind, DetectsWindInTheDryPairAndFiltersTheWorkingSignal) {
    constexpr size_t kSamples = size_t(3 * kRate);
    const WindScene wind = windScene(kSamples, 0.0f);
    std::vector<float> voice = Vowel{}.render(kSamples, kRate, -12.0);
    const std::vector<float> floor = whiteNoise(kSamples, 21, 0.01f);  // gives 25-70 Hz something to lower
    for (size_t i = 0; i < kSamples; ++i) voice[i] += floor[i];
    const size_t start = kSamples - kMeasureFft;
    // The delay moves the slice back: 2048 for the input and 0 for the output, so both describe
    // the same sound.
    const auto spectrumOf = [&](const std::vector<float>& x, size_t delay) {
        return powerSpectrum(x, start - delay, kMeasureFft);
    };
    for (const bool windInDry : {true, false}) {
        SCOPED_TRACE(windInDry ? "wind in the dry pair" : "wind in the working signal");
        // One branch is a temporary, so the conditional yields a WindScene by value, copying wind
        // in the other case. Binding it to a const reference keeps it alive for the whole
        // iteration, which the pointers passed to runModule rely on.
        const WindScene& dry = windInDry ? wind : WindScene{voice, voice};
        const std::vector<float>& working = windInDry ? voice : wind.left;
        auto module = std::make_unique<DeWind>();
        module->prepare(kRate, 64);
        const ModuleRun r = runModule(*module, {true, 1.0f}, working, working, &dry.left, &dry.right);
        const Measured m{module->windEstimate(), spectrumOf(working, 2048), spectrumOf(r.left, 0)};
        if (windInDry) {
            EXPECT_GT(m.estimate, 0.9);
            EXPECT_LT(amplitudeGain(m, 25, 70), 0.05);
        } else {
            // Here the two dry channels are the same signal, and the estimate has to stay at
            // exactly zero rather than merely small.
            EXPECT_EQ(m.estimate, 0.0);
            EXPECT_NEAR(20.0 * std::log10(amplitudeGain(m, 25, 150)), 0.0, 0.01);
        }
        EXPECT_NEAR(powerDb(bandPower(m.out, kMeasureFft, kRate, 900, 20000) /
                            bandPower(m.in, kMeasureFft, kRate, 900, 20000)),
                    0.0, 0.01);
        for (size_t i = 2048; i < kSamples; ++i) {  // the dry pair only rides along
            ASSERT_EQ(r.dryLeft[i], dry.left[i - 2048]) << i;
            ASSERT_EQ(r.dryRight[i], dry.right[i - 2048]) << i;
        }
    }
}

}  // namespace
