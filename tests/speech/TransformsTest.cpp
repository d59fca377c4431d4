// Offline transforms on generated signals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include "Denormals.h"
#include "speech/Spectral.h"
#include "speech/Transforms.h"

using df::Array2;
using df::Array3;
using df::Complex;

namespace {

// Checks the offline transforms (STFT, FFT, ERB bands, normalisation, resampling) on small
// generated signals against values worked out by hand or against the input itself. Seeded noise
// from this helper feeds the STFT and FFT tests, and the same seed gives the same samples again.
// The STFT tests pass a DFState along whose memory carries over between calls unless the reset
// flag is set. Bad shapes and rates are expected to surface as TransformError with a fixed kind.
Array2<float> noiseSignal(size_t channels, size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    Array2<float> x(channels, n);
    for (float& v : x.data) v = dist(rng);
    return x;
}

}  // namespace

TEST(SpeechStft, FramesAndAlignment) {
    const auto input = noiseSignal(1, 960, 1);
    auto state = df::DFState::defaults();
    const auto spec = df::stft(input, state, true);
    // 960 samples are two hops of 480. The frame of the first hop is dropped and a zero frame ends
    // the result, so the count stays at two.
    ASSERT_EQ(spec.frames, 2u);
    ASSERT_EQ(spec.bins, 481u);
    for (const Complex& c : spec.row(0, 1)) ASSERT_EQ(c, Complex{});

    // The first frame is the analysis of the second chunk after the first.
    auto reference = df::DFState::defaults();
    std::vector<Complex> scratch(481), second(481);
    // With the reset, the second run must not see what the first left in the memory; without it,
    // the third starts from the second's leftovers and differs.
    reference.analysis(input.row(0).first(480), scratch);
    reference.analysis(input.row(0).subspan(480, 480), second);
    for (size_t k = 0; k < 481; ++k) ASSERT_EQ(spec.row(0, 0)[k], second[k]) << k;
}

TEST(SpeechStft, ResetFlag) {
    // A window that is no whole number of hops keeps earlier samples in the analysis memory.
    const auto input = noiseSignal(1, 4800, 2);
    df::DFState state(48000, 960, 400, 32, 2);
    const auto a = df::stft(input, state, true);
    const auto b = df::stft(input, state, true);
    EXPECT_EQ(a.data, b.data);
    const auto c = df::stft(input, state, false);
    EXPECT_NE(a.data, c.data);
}

TEST(SpeechStft, InverseLinesUpWithTheInput) {
    // stft drops its padding frame, which takes back the hop of delay of analysis and synthesis;
    // only the first hop (half a window) and the last (an all-zero frame) are partial.
    const auto input = noiseSignal(2, 48000, 3);
    auto state = df::DFState::defaults();
    auto spec = df::stft(input, state, true);
    const auto out = df::istft(spec, state, true);
    ASSERT_EQ(out.cols, 48000u);
    // One maximum over both channels gives a single check with the worst error.
    double err = 0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 480; i < 48000 - 480; ++i)
            err = std::max(err, double(std::fabs(out.at(c, i) - input.at(c, i))));
    EXPECT_LT(err, 1e-5);
}

TEST(SpeechFft, RoundTripAndShapeErrors) {
    df::RealFft plan(64);
    auto x = noiseSignal(3, 64, 4);
    // The result is compared with this copy, so the check holds even if the transform overwrites
    // x.
    const auto original = x;
    std::vector<float> scratch;
    auto spec = df::fft(x, plan, scratch);
    EXPECT_EQ(spec.cols, 33u);
    auto back = df::ifft(spec, plan, scratch);
    // The inverse is unnormalised: a round trip multiplies by the length, 64.
    for (size_t i = 0; i < back.data.size(); ++i) ASSERT_NEAR(back.data[i] / 64.0f, original.data[i], 1e-5);

    // The output has the 31 bins that fit 60 samples, so the mismatch is with the plan, which
    // wants 64 samples and gives 33 bins.
    auto wrong = noiseSignal(1, 60, 5);
    Array2<Complex> out(1, 31);
    try {
        df::fft_with_output(wrong, plan, scratch, out);
        FAIL();
    } catch (const df::TransformError& e) {
        EXPECT_EQ(e.kind(), df::TransformError::Kind::DfError);
        EXPECT_TRUE(std::string(e.what()).starts_with("DF error: Error in fft(): ")) << e.what();
    }
}

TEST(SpeechErb, BandPowersInDb) {
    // The widths add up to the 8 bins. Each band is the mean power over its bins: (1 + 0) / 2 =
    // 0.5 in the first, 25 in the last.
    const std::vector<size_t> widths = {2, 2, 4};
    Array3<Complex> spec(1, 2, 8);
    for (size_t k = 0; k < 4; ++k) spec.row(0, 0)[4 + k] = Complex(3.0f, 4.0f);  // power 25 in band 2
    spec.row(0, 0)[0] = Complex(1.0f, 0.0f);                                     // band 0: mean power 0.5
    const auto db = df::erb(spec, true, widths);
    EXPECT_NEAR(db.row(0, 0)[0], 10 * std::log10(0.5), 1e-4);
    // A band without power reads -100 dB, not minus infinity.
    EXPECT_NEAR(db.row(0, 0)[1], -100.0f, 1e-4);
    EXPECT_NEAR(db.row(0, 0)[2], 10 * std::log10(25.0), 1e-4);
    const auto linear = df::erb(spec, false, widths);
    EXPECT_NEAR(linear.row(0, 0)[2], 25.0f, 1e-4);

    Array3<float> bins(1, 1, 8), bands(1, 1, 3);
    // The inverse copies a band's value to each of its bins. Compressing then takes plain means
    // without squaring, so 25 comes back as 25 and not 625.
    df::erb_inv_with_output(linear, bins, widths);
    EXPECT_EQ(std::vector<float>(bins.data.begin(), bins.data.end()),
              (std::vector<float>{0.5f, 0.5f, 0, 0, 25, 25, 25, 25}));
    df::erb_compr_with_output(bins, bands, widths);
    EXPECT_EQ(bands.data, (std::vector<float>{0.5f, 0, 25}));
}

TEST(SpeechNorms, InitialStatesAndUpdates) {
    Array3<float> features(1, 1, 32);
    const auto state = df::erb_norm(features, std::nullopt, 0.9f);
    // Starting from -60 .. -90 dB, one update with x = 0 moves the state by 10 %.
    EXPECT_NEAR(state.at(0, 0), -54.0f, 1e-4);
    // The last of the 32 bands starts at -90, and -90 * 0.9 = -81.
    EXPECT_NEAR(state.at(0, 31), -81.0f, 1e-4);

    speech_test::FlushDenormals ftz;
    // At 0.99 per frame, a state of 1 falls below the smallest normal float after some 8,700
    // frames. 100000 frames go far past that, where a state flushed to zero could turn a division
    // into NaN.
    Array3<Complex> cplx(1, 100000, 4);  // long digital silence
    const auto unit = df::unit_norm(cplx, std::nullopt, 0.99f);
    for (const Complex& c : cplx.data) ASSERT_TRUE(std::isfinite(c.real()));
    EXPECT_GE(unit.at(0, 0), 0.0f);
}

TEST(SpeechRfftfreqs, HalfTheSampleRate) {
    const auto f = df::rfftfreqs(481, 48000);
    ASSERT_EQ(f.size(), 481u);
    // 24000 Hz spread over 480 steps is 50 Hz a bin, with bin 480 at half the sample rate.
    for (size_t i = 0; i < 481; ++i) ASSERT_FLOAT_EQ(f[i], 50.0f * float(i));
}

TEST(SpeechResample, ImpossibleRatesAreErrors) {
    const Array2<float> in(1, 480);
    // 48000 and 47999 share no factor, so the last ratio cannot be reduced, and it is paired with
    // a huge chunk.
    for (auto [from, to, chunk] : {std::tuple<size_t, size_t, size_t>{0, 16000, 2048},
                                   {48000, 0, 2048},
                                   {48000, 16000, 0},
                                   {48000, 47999, size_t(1) << 40}}) {
        try {
            df::resample(in, from, to, chunk);
            // ADD_FAILURE does not return, so the remaining cases still run.
            ADD_FAILURE() << from << "->" << to << " chunk " << chunk << " was accepted";
        } catch (const df::TransformError& e) {
            EXPECT_EQ(e.kind(), df::TransformError::Kind::ResampleError);
            EXPECT_STREQ(e.what(), "Resample Error");
        }
    }
}

TEST(SpeechResample, LengthsAndASineKeepsFrequencyAndLevel) {
    struct Case {
        size_t from, to, n;
    } cases[] = {{48000, 16000, 480}, {48000, 16000, 48000}, {16000, 48000, 16000}, {44100, 48000, 44100}};
    for (const auto& c : cases) {
        const double freq = 440.0;
        Array2<float> in(2, c.n);
        for (size_t i = 0; i < c.n; ++i)
            in.at(0, i) = in.at(1, i) = float(0.5 * std::sin(2 * M_PI * freq * double(i) / double(c.from)));
        const auto out = df::resample(in, c.from, c.to);
        // Integer division rounded up: 480 samples from 48000 to 16000 give 160.
        const size_t expected = (c.n * c.to + c.from - 1) / c.from;
        ASSERT_EQ(out.cols, expected) << c.from << "->" << c.to;
        // The 480-sample case checks the length only.
        if (c.n < 10000) continue;
        // Away from the ends, the output is the same sine at the new rate, in time.
        double err = 0;
        for (size_t i = expected / 4; i < 3 * expected / 4; ++i)
            err = std::max(err, std::fabs(double(out.at(1, i)) -
                                          0.5 * std::sin(2 * M_PI * freq * double(i) / double(c.to))));
        // At 48 kHz a shift of one sample would already give an error near 0.029, so this bound
        // also catches a wrong delay.
        EXPECT_LT(err, 5e-3) << c.from << "->" << c.to;
    }
}
