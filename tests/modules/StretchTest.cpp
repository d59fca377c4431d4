/*
 * Drives FormantShifter with noise, a synthetic vowel and broken input, and checks its latency,
 * its output and its recovery. Most tests configure a shifter for a sample rate and send one
 * signal to both channels through runBlocks, which sets the factor before each block; the checks
 * then read the left channel. The split-computation test repeats that schedule by hand with
 * smaller calls, so that its output can be compared sample for sample with a runBlocks reference.
 */
#include "platform/stretch/FormantShifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/Signals.h"

namespace {

using namespace testsignals;
using stretch::FormantShifter;

constexpr int kBlock = 128;

// Passes two channels and two lengths in samples, 0.12 s and 0.03 s of the given rate. They are
// not the analysis frame and hop: at 48 kHz the first is about 5760, while the rate test expects a
// frame of 2048.
void configureFor(FormantShifter& shifter, double sampleRate) {
    const float sr = static_cast<float>(sampleRate);
    shifter.configure(2, static_cast<int>(0.12f * sr), static_cast<int>(0.03f * sr));
}

// Runs both channels through the shifter in 128-sample blocks; factorAt(block) sets the factor.
template <typename FactorAt>
std::vector<float> runBlocks(FormantShifter& shifter, const std::vector<float>& in, FactorAt factorAt) {
    std::vector<float> out(in.size()), right(in.size());
    // Only whole blocks are processed, so a shorter tail stays at its initial zero. The checks
    // therefore stop at i + kBlock <= size: with 300 samples, 256 are processed and indices up to
    // 172 are compared.
    for (size_t start = 0; start + kBlock <= in.size(); start += kBlock) {
        shifter.setFormantFactor(factorAt(start / kBlock), false);
        const float* inputs[2] = {in.data() + start, in.data() + start};
        float* outputs[2] = {out.data() + start, right.data() + start};
        shifter.process(inputs, kBlock, outputs, kBlock);
    }
    return out;
}

struct RateCase {
    double sampleRate;
    int frame;
};

class ShifterRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ShifterRates, LatencyIsFixedPerConfigurationAndFactorOneIsAPureDelay) {
    FormantShifter shifter;
    configureFor(shifter, GetParam().sampleRate);
    EXPECT_EQ(shifter.frameSamples(), GetParam().frame);
    EXPECT_EQ(shifter.hopSamples(), GetParam().frame / 4);
    const int latency = shifter.inputLatency() + shifter.outputLatency();
    // The factors run from an octave down to an octave up; a latency that moved with the factor
    // would shift the output in time while it glides.
    for (float factor : {0.5f, 0.9439f, 1.0595f, 2.0f}) {
        shifter.setFormantFactor(factor, false);
        EXPECT_EQ(shifter.inputLatency() + shifter.outputLatency(), latency);
    }

    shifter.reset();
    const auto in = whiteNoise(size_t(latency) + 20 * kBlock * 8, 21, 0.3f);
    const auto out = runBlocks(shifter, in, [](size_t) { return 1.0f; });
    double worst = 0.0;
    for (size_t i = 0; i + kBlock <= in.size(); ++i) {
        // The first latency samples must be silent; after them each output sample is the input
        // from latency samples earlier.
        const float expected = i >= size_t(latency) ? in[i - size_t(latency)] : 0.0f;
        worst = std::max(worst, double(std::fabs(out[i] - expected)));
    }
    EXPECT_LT(worst, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Rates, ShifterRates,
                         ::testing::Values(RateCase{44100.0, 2048}, RateCase{48000.0, 2048},
                                           RateCase{96000.0, 4096}),
                         [](const auto& info) {
                             // Test names may not contain a dot, so the rate is cast to int first:
                             // Rate44100, not Rate44100.000000.
                             return "Rate" + std::to_string(int(info.param.sampleRate));
                         });

// A factor that glides over its whole range adds no clicks: nothing appears above the vowel's
// highest harmonic, no more than with a fixed factor.
TEST(FormantShifter, GlidingFactorDoesNotClick) {
    constexpr double kRate = 48000.0;
    const Vowel vowel;
    const size_t n = size_t(2.0 * kRate);
    const auto in = vowel.render(n, kRate, -6.0);
    const size_t blocks = n / kBlock;

    // Share of the output power from 6.5 kHz upwards. The vowel stops at 5 kHz, so power up there
    // comes from the processing. The window ends one block before the end of the signal, which
    // leaves out the start-up.
    auto highShare = [&](const std::vector<float>& out) {
        constexpr int kFft = 65536;
        const auto p = powerSpectrum(out, n - kFft - kBlock, kFft);
        return bandPower(p, kFft, kRate, 6500.0, 24000.0) / bandPower(p, kFft, kRate, 0.0, 24000.0);
    };
    FormantShifter fixed;
    configureFor(fixed, kRate);
    const double steady = highShare(runBlocks(fixed, in, [](size_t) { return 1.0595f; }));

    FormantShifter gliding;
    configureFor(gliding, kRate);
    // Down and up across 0.94 .. 1.06 four times, one step per block.
    const double glide = highShare(runBlocks(gliding, in, [&](size_t b) {
        // phase runs from 0 to 4 and tri folds it into a triangle: phase 0 gives 0, 1 gives 1, 2
        // gives 0 and 3 gives 1. The factor then moves between 2^(-1/12), about 0.944, and
        // 2^(1/12), about 1.059.
        const double phase = double(b) / double(blocks) * 4.0;
        const double tri = std::fabs(phase - 2.0 * std::floor(phase / 2.0 + 0.5));  // 0 .. 1
        return static_cast<float>(std::exp2((2.0 * tri - 1.0) / 12.0));
    }));
    EXPECT_LT(powerDb(glide), -100.0);
    // The fixed-factor run is the yardstick: gliding may raise the high share by less than 6 dB
    // over it.
    EXPECT_LT(powerDb(glide / steady), 6.0);
}

TEST(FormantShifter, RecoversAfterNonFiniteInput) {
    FormantShifter shifter;
    configureFor(shifter, 48000.0);
    auto in = whiteNoise(48000, 5, 0.2f);
    for (size_t i = 10000; i < 10050; ++i) in[i] = (i % 2) ? NAN : INFINITY;
    const auto out = runBlocks(shifter, in, [](size_t) { return 1.0595f; });
    // Allows two frames after the last bad sample for it to leave the overlapping frames; with a
    // 2048-sample frame checking starts at 14146.
    const size_t clean = 10050 + size_t(2 * shifter.frameSamples());
    for (size_t i = clean; i + kBlock <= out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
}

TEST(FormantShifter, MismatchedBlockSizesProcessTheCommonPartAndSilenceTheRest) {
    FormantShifter shifter;
    configureFor(shifter, 48000.0);
    // The outputs start at 9 so that a sample process() failed to write would show up.
    std::vector<float> in(64, 0.5f), out(kBlock, 9.0f), right(kBlock, 9.0f);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {out.data(), right.data()};
    shifter.process(inputs, 64, outputs, kBlock);
    for (float v : out) EXPECT_EQ(v, 0.0f);  // still inside the latency, then silence
    for (float v : right) EXPECT_EQ(v, 0.0f);
}

// Split computation gives the same output, three quarters of a hop later, whatever the call
// sizes: the frame's work moves, its arithmetic does not.
TEST(FormantShifter, SplitComputationIsTheSameOutputDelayedByItsReportedLatency) {
    for (double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const float sr = static_cast<float>(rate);
        FormantShifter whole, split;
        whole.configure(2, static_cast<int>(0.12f * sr), static_cast<int>(0.03f * sr), false);
        split.configure(2, static_cast<int>(0.12f * sr), static_cast<int>(0.03f * sr), true);
        const int extra = split.outputLatency() - whole.outputLatency();
        // With a hop of 512 samples this is 384.
        EXPECT_EQ(extra, 3 * split.hopSamples() / 4);
        EXPECT_EQ(split.inputLatency(), whole.inputLatency());

        // A vowel, a silent stretch and noise; the factor steps every block and is 1 for a while.
        const size_t n = size_t(0.8 * rate);
        std::vector<float> in = Vowel{}.render(n, rate, -6.0);
        const auto noise = whiteNoise(n, 9, 0.1f);
        for (size_t i = n / 3; i < n / 2; ++i) in[i] = 0.0f;
        // The noise is added on top of the vowel, so the second half holds both.
        for (size_t i = n / 2; i < n; ++i) in[i] += noise[i];
        const auto factorAt = [&](size_t block) {
            return block % 40 < 8 ? 1.0f
                                  : static_cast<float>(std::exp2(std::sin(0.05 * double(block)) / 12.0));
        };
        const std::vector<float> reference = runBlocks(whole, in, factorAt);

        std::vector<float> out(in.size()), right(in.size());
        // The sizes must add up to kBlock, or the calls would drift away from the factor schedule
        // used for the reference.
        const size_t chunks[] = {1, 50, 77};  // each 128-sample block in uneven calls
        for (size_t start = 0; start + kBlock <= in.size(); start += kBlock) {
            split.setFormantFactor(factorAt(start / kBlock), false);
            size_t at = start;
            for (size_t c : chunks) {
                const float* inputs[2] = {in.data() + at, in.data() + at};
                float* outputs[2] = {out.data() + at, right.data() + at};
                split.process(inputs, int(c), outputs, int(c));
                at += c;
            }
        }
        // Equality is exact, with no tolerance, because both modes must do the same arithmetic in
        // the same order.
        for (size_t i = 0; i + size_t(extra) + kBlock <= in.size(); ++i)
            ASSERT_EQ(out[i + size_t(extra)], reference[i]) << i;
        for (size_t i = 0; i < size_t(extra); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    }
}

}  // namespace
