/*
 * Tests the formant shifter by feeding it one frame at a time and collecting the signal, the dry
 * pair and two extra outputs. When the shift is off or practically zero, the output must be the
 * input delayed by the reported latency, sample for sample. With the shift active, correlation
 * confirms that same latency, and synthetic vowels show that the spectral envelope moves while the
 * harmonics keep their frequencies. The vowel measurements subtract the latency from the output
 * window's start, so they rely on the delay being right.
 */
#include "engine/modules/FormantShift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

namespace {

using namespace testsignals;
using orvane::FormantShift;

struct Outputs {
    std::vector<float> left, right, dryLeft, dryRight, outA, outB;
};

// Each frame goes through local copies that the module overwrites in place, so the inputs stay
// intact for comparison. The dry pair starts equal to the signal here. The module keeps its state
// between frames, so callers prepare a fresh one for each run.
Outputs runTimbre(FormantShift& module, const std::vector<float>& inL, const std::vector<float>& inR,
                  float timbre, bool on) {
    Outputs o;
    for (size_t i = 0; i < inL.size(); ++i) {
        float L = inL[i], R = inR[i], dL = inL[i], dR = inR[i], a = 0.0f, b = 0.0f;
        testsignals::runFrame(module, {on, timbre}, L, R, dL, dR, &a, &b);
        o.left.push_back(L);
        o.right.push_back(R);
        o.dryLeft.push_back(dL);
        o.dryRight.push_back(dR);
        o.outA.push_back(a);
        o.outB.push_back(b);
    }
    return o;
}

struct PassCase {
    double sampleRate;
    float timbre;
    bool on;
};

class TimbrePassThrough : public ::testing::TestWithParam<PassCase> {};

// Equality is exact, so any processing or rounding on this path fails. The case with the shift on
// at 0.0005 semitones requires such a tiny amount to be treated as zero.
TEST_P(TimbrePassThrough, OutputIsTheInputDelayedByLatency) {
    const PassCase c = GetParam();
    auto module = std::make_unique<FormantShift>();
    module->prepare(c.sampleRate, 64);
    const size_t latency = size_t(module->latency);
    ASSERT_GT(latency, size_t(FormantShift::kBlockSamples));
    // The 6000 samples beyond the latency ensure that real noise is compared, not just the leading
    // zeros. Different seeds for left and right expose swapped channels.
    const auto inL = whiteNoise(latency + 6000, 3, 0.3f), inR = whiteNoise(latency + 6000, 4, 0.3f);
    const Outputs o = runTimbre(*module, inL, inR, c.timbre, c.on);
    for (size_t i = 0; i < inL.size(); ++i) {
        const float L = i >= latency ? inL[i - latency] : 0.0f, R = i >= latency ? inR[i - latency] : 0.0f;
        ASSERT_EQ(o.left[i], L) << i;
        ASSERT_EQ(o.right[i], R) << i;
        ASSERT_EQ(o.dryLeft[i], L) << i;
        ASSERT_EQ(o.dryRight[i], R) << i;
        ASSERT_EQ(o.outA[i], L) << i;
        ASSERT_EQ(o.outB[i], R) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(OffOrZero, TimbrePassThrough,
                         ::testing::Values(PassCase{44100.0, 1.0f, false}, PassCase{48000.0, 0.0f, true},
                                           PassCase{48000.0, 0.0005f, true}, PassCase{96000.0, -1.0f, false}),
                         [](const auto& info) {
                             // GoogleTest names must be unique and may hold only letters, digits
                             // and underscores, hence the word Minus for the sign and an integer
                             // for the amount: 0.0005 at 48 kHz becomes Rate48000OnTimbre5.
                             const PassCase& c = info.param;
                             // Timbre in 1/10000 semitone.
                             return "Rate" + std::to_string(int(c.sampleRate)) + (c.on ? "On" : "Off") +
                                    "Timbre" + (c.timbre < 0 ? "Minus" : "") +
                                    std::to_string(int(std::lround(std::fabs(c.timbre) * 10000)));
                         });

class TimbreDelay : public ::testing::TestWithParam<double> {};

// With the shift active, the cross-correlation of output and input peaks at the reported latency.
TEST_P(TimbreDelay, MeasuredDelayEqualsTheReportedLatency) {
    const double rate = GetParam();
    for (float timbre : {1.0f, -1.0f}) {
        auto module = std::make_unique<FormantShift>();
        module->prepare(rate, 64);
        const int latency = module->latency;
        const size_t n = size_t(latency) + size_t(0.5 * rate);
        const auto in = whiteNoise(n, 9, 0.2f);
        const Outputs o = runTimbre(*module, in, in, timbre, true);
        // The start also keeps i - lag from going below zero: with lags up to twice the latency,
        // the smallest index is 0.2 * rate - latency. This holds while the latency is at most 0.2
        // s, or 9600 samples at 48 kHz.
        const size_t from = size_t(latency) + size_t(0.2 * rate);  // past the 30 ms mix fade
        int bestLag = -1;
        double best = -1.0;
        for (int lag = 0; lag <= 2 * latency; ++lag) {
            double sum = 0.0;
            for (size_t i = from; i < n; ++i) sum += double(o.left[i]) * in[i - size_t(lag)];
            // The magnitude is compared, so an inverted output would still reveal its delay.
            if (std::fabs(sum) > best) best = std::fabs(sum), bestLag = lag;
        }
        EXPECT_EQ(bestLag, latency) << "rate " << rate << " timbre " << timbre;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TimbreDelay, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const auto& info) { return "Rate" + std::to_string(int(info.param)); });

struct VowelCase {
    double sampleRate;
    float semitones;
    double peakDbfs;
};

class TimbreVowel : public ::testing::TestWithParam<VowelCase> {};

// The formants move by the factor (at least half of the ideal shift, in the right direction)
// while the harmonics stay at their frequencies, at a loud and at a quiet level.
TEST_P(TimbreVowel, FormantsMoveAndHarmonicsStay) {
    const VowelCase c = GetParam();
    const Vowel vowel;
    const size_t n = size_t(1.6 * c.sampleRate);
    const auto in = vowel.render(n, c.sampleRate, c.peakDbfs);
    auto module = std::make_unique<FormantShift>();
    module->prepare(c.sampleRate, 64);
    const Outputs o = runTimbre(*module, in, in, c.semitones, true);

    const size_t window = size_t(0.5 * c.sampleRate);
    // Measuring the last 0.5 s leaves the module time to settle, and starting the input window
    // earlier by the latency compares the same stretch of the vowel.
    const size_t outStart = n - window, inStart = outStart - size_t(module->latency);
    const double factor = std::exp2(c.semitones / 12.0);
    for (double formant : vowel.formantHz) {
        const double before = formantPeakHz(in, inStart, window, vowel.f0, formant, c.sampleRate);
        const double after = formantPeakHz(o.left, outStart, window, vowel.f0, formant, c.sampleRate);
        // One semitone up is a factor of about 1.0595, so a formant measured at 500 Hz should move
        // by 29.7 Hz and must move by more than half of that. Downwards both differences are
        // negative, so the ratio stays positive; a move the wrong way makes it negative and fails.
        const double ideal = before * (factor - 1.0);
        EXPECT_GT((after - before) / ideal, 0.5)
            << "formant " << formant << " moved " << after - before << " Hz, ideal " << ideal;
    }

    // Harmonics stay put: almost all output energy lies within 6 Hz of multiples of f0.
    constexpr int kFft = 65536;
    // The render must be at least 65536 samples long or the unsigned start index wraps around. At
    // 44.1 kHz, 1.6 s gives 70560 samples, which just fits.
    const auto spectrum = powerSpectrum(o.left, n - kFft, kFft);
    double total = 0.0, harmonic = 0.0;
    for (size_t k = 1; k < spectrum.size(); ++k) {
        const double f = double(k) * c.sampleRate / kFft;
        total += spectrum[k];
        // With f0 at 120 Hz, energy at 364 Hz counts as harmonic, being 4 Hz from 360, while
        // energy at 370 Hz does not.
        if (std::fabs(f - vowel.f0 * std::round(f / vowel.f0)) <= 6.0) harmonic += spectrum[k];
    }
    EXPECT_GT(harmonic / total, 0.99);
}

INSTANTIATE_TEST_SUITE_P(Levels, TimbreVowel,
                         ::testing::Values(VowelCase{48000.0, 1.0f, -6.0}, VowelCase{48000.0, -1.0f, -6.0},
                                           VowelCase{48000.0, 1.0f, -46.0}, VowelCase{48000.0, -1.0f, -46.0},
                                           VowelCase{44100.0, 1.0f, -6.0}, VowelCase{96000.0, -1.0f, -46.0}),
                         [](const auto& info) {
                             const VowelCase& c = info.param;
                             return "Rate" + std::to_string(int(c.sampleRate)) +
                                    (c.semitones > 0 ? "Up" : "Down") + "AtMinus" +
                                    std::to_string(int(-c.peakDbfs)) + "dBFS";
                         });

// Per harmonic, the change in level follows the ideal envelope ratio E(f / factor) / E(f) far
// better than leaving the vowel alone would, for a low and for a high voice (whose harmonics
// are too far apart for a fixed smoothing of the spectrum).
TEST(TimbreVowelHarmonics, LevelsFollowTheWarpedEnvelopeForLowAndHighVoices) {
    constexpr double kRate = 48000.0;
    for (double f0 : {120.0, 220.0, 280.0}) {
        for (float semitones : {1.0f, -1.0f}) {
            Vowel vowel;
            vowel.f0 = f0;
            const size_t n = size_t(1.6 * kRate), window = size_t(0.5 * kRate);
            const auto in = vowel.render(n, kRate, -6.0);
            auto module = std::make_unique<FormantShift>();
            module->prepare(kRate, 64);
            const Outputs o = runTimbre(*module, in, in, semitones, true);
            const size_t outStart = n - window, inStart = outStart - size_t(module->latency);
            const double factor = std::exp2(semitones / 12.0);
            double error = 0.0, ideal = 0.0;
            int count = 0;
            for (int h = 1; h * f0 < 4500.0; ++h, ++count) {
                const double f = h * f0;
                const double measured = 20.0 * std::log10(amplitudeAt(o.left, outStart, window, f, kRate) /
                                                          amplitudeAt(in, inStart, window, f, kRate));
                // Moving the envelope up by the factor brings to f the level that used to sit at f
                // / factor. For one semitone up, the harmonic at 1000 Hz should take the
                // envelope's value from about 944 Hz.
                const double wanted = 20.0 * std::log10(vowel.envelope(f / factor) / vowel.envelope(f));
                error += (measured - wanted) * (measured - wanted);
                ideal += wanted * wanted;
            }
            // An untouched vowel would measure 0 dB change at each harmonic, making the error
            // equal to the ideal change, a ratio of 1. The bound of 0.7 therefore demands a real
            // improvement over doing nothing.
            EXPECT_LT(std::sqrt(error / count), 0.7 * std::sqrt(ideal / count))
                << "f0 " << f0 << " semitones " << semitones;
        }
    }
}

}  // namespace
