// Spectral state: band layout, analysis/synthesis alignment, features and normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "Denormals.h"
#include "speech/DFState.h"
#include "speech/Spectral.h"

using df::Complex;

namespace {

// Band layout, transform, features, band gains, post filter and smoothing factor are each checked
// on their own, without a model, mostly against values worked out by hand. Transform tests push
// seeded noise or a sine through a state whose overlap memory links one hop to the next, so hops
// must follow in order. Feature tests first initialise the running means, which every feature call
// then updates and uses for normalising. Many of the functions work in place, so inputs are
// rebuilt or copied where they are needed again.
std::vector<float> noise(size_t n, unsigned seed, float amplitude = 0.3f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    return x;
}

}  // namespace

TEST(SpeechErbFilterbank, DefaultLayout) {
    const auto widths = df::erb_fb(48000, 960, 32, 2);
    // Thirteen low bands are held at the minimum of 2 bins and the other 19 widen with frequency:
    // 26 + 455 = 481 bins, which is 960 / 2 + 1.
    std::vector<size_t> expected(13, 2);
    for (size_t w : {5, 5, 7, 7, 8, 10, 12, 13, 15, 18, 20, 24, 28, 31, 37, 42, 50, 56, 67})
        expected.push_back(w);
    EXPECT_EQ(widths, expected);
    EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), size_t{0}), 481u);
    std::vector<size_t> starts;
    size_t start = 0;
    // The start is stored before the width is added, so each band begins where the previous one
    // ended; band 13 starts at 13 · 2 = 26.
    for (size_t w : widths) starts.push_back(start), start += w;
    const std::vector<size_t> expectedStarts = {0,   2,   4,   6,   8,   10,  12,  14,  16,  18, 20,
                                                22,  24,  26,  31,  36,  43,  50,  58,  68,  80, 93,
                                                108, 126, 146, 170, 198, 229, 266, 308, 358, 414};
    EXPECT_EQ(starts, expectedStarts);
}

TEST(SpeechErbFilterbank, WidthsAlwaysCoverTheSpectrum) {
    // An FFT of 320 has 320 / 2 + 1 = 161 bins, and the widths must add up to that even for a
    // single band.
    for (size_t bands : {1, 8, 24, 48}) {
        const auto w = df::erb_fb(16000, 320, bands, 1);
        EXPECT_EQ(std::accumulate(w.begin(), w.end(), size_t{0}), 161u) << bands;
    }
}

TEST(SpeechDFState, AnalysisThenSynthesisDelaysByFftMinusHop) {
    struct Case {
        size_t fft, hop;
    } cases[] = {{960, 480}, {960, 240}, {512, 256}};
    for (const auto& c : cases) {
        df::DFState state(48000, c.fft, c.hop, 16, 2);
        const size_t hops = 40;
        const auto input = noise(hops * c.hop, 7);
        std::vector<float> output(input.size());
        for (size_t h = 0; h < hops; ++h)
            state.process_frame({input.data() + h * c.hop, c.hop}, {output.data() + h * c.hop, c.hop});
        // This gives 480, 720 and 256 samples for the three cases. The delay is never shorter than
        // a hop, which is why the first output hop must be silent.
        const size_t delay = c.fft - c.hop;
        for (size_t i = 0; i < c.hop; ++i) ASSERT_NEAR(output[i], 0.0f, 1e-7) << "first hop is silent";
        double maxErr = 0.0;
        // Starting at a full FFT length leaves the start-up out and keeps i - delay from going
        // below zero.
        for (size_t i = c.fft; i < output.size(); ++i)
            maxErr = std::max(maxErr, double(std::fabs(output[i] - input[i - delay])));
        EXPECT_LT(maxErr, 1e-5) << c.fft << "/" << c.hop;
    }
}

TEST(SpeechDFState, WindowIsPowerComplementary) {
    const auto s = df::DFState::defaults();
    // If such a window is applied before and after the transform at half overlap, the two squared
    // halves add up to 1 and the signal returns at its own level.
    for (size_t i = 0; i < 480; ++i)
        EXPECT_NEAR(s.window[i] * s.window[i] + s.window[i + 480] * s.window[i + 480], 1.0, 1e-6);
    EXPECT_FLOAT_EQ(s.window_norm, 1.0f / 960.0f);
}

TEST(SpeechDFState, SineLandsInItsBin) {
    auto state = df::DFState::defaults();
    std::vector<Complex> spectrum(481);
    std::vector<float> hop(480);
    const double freq = 1000.0;  // bin 20 at 50 Hz per bin
    // The window spans two hops, so the first frame is still half empty; by the third it holds
    // nothing but the sine. The time index runs on across hops to keep the phase continuous.
    for (int h = 0; h < 3; ++h) {
        for (size_t i = 0; i < 480; ++i)
            hop[i] = float(std::sin(2 * M_PI * freq * double(h * 480 + i) / 48000.0));
        state.analysis(hop, spectrum);
    }
    size_t peak = 0;
    for (size_t k = 0; k < spectrum.size(); ++k)
        if (std::abs(spectrum[k]) > std::abs(spectrum[peak])) peak = k;
    EXPECT_EQ(peak, 20u);
}

TEST(SpeechFeatures, ZeroSpectrumErbFeatures) {
    auto state = df::DFState::defaults();
    state.init_norm_states(96);
    EXPECT_FLOAT_EQ(state.mean_norm_state.front(), -60.0f);
    EXPECT_FLOAT_EQ(state.mean_norm_state.back(), -90.0f);
    EXPECT_FLOAT_EQ(state.unit_norm_state.front(), 0.001f);
    EXPECT_NEAR(state.unit_norm_state.back(), 0.0001f, 1e-9);
    std::vector<Complex> spectrum(481);
    std::vector<float> erb(32);
    state.feat_erb(spectrum, 0.99f, erb);
    // 10·log10(1e-10) = -100 dB; state -60·0.99 - 100·0.01 = -60.4; (-100 + 60.4)/40 = -0.99.
    EXPECT_NEAR(state.mean_norm_state[0], -60.4f, 1e-4);
    // The state is updated before it is subtracted; with the old state the result would be (-100 +
    // 60) / 40 = -1.
    EXPECT_NEAR(erb[0], -0.99f, 1e-5);
}

// With one entry there is no span between first and last value, and a step divided by n - 1 would
// divide by zero.
TEST(SpeechFeatures, SingleBandAndBinStatesHoldTheFirstValue) {
    EXPECT_EQ(df::initial_mean_norm_state(1), std::vector<float>{-60.0f});
    EXPECT_EQ(df::initial_unit_norm_state(1), std::vector<float>{0.001f});
}

TEST(SpeechFeatures, LongDigitalSilenceStaysFinite) {
    speech_test::FlushDenormals ftz;  // the running magnitude then really reaches zero
    auto state = df::DFState::defaults();
    state.init_norm_states(96);
    std::vector<Complex> spectrum(481), cplx(96);
    std::vector<float> erb(32), planar(192, 0.0f);
    // Decaying by 0.99 per frame, a start value of 0.001 drops below the smallest normal float
    // within about 8000 frames and is then flushed to zero. From there on a plain division would
    // be 0 / 0, so the loop runs far beyond that point.
    for (int frame = 0; frame < 100000; ++frame) {
        state.feat_erb(spectrum, 0.99f, erb);
        state.feat_cplx(std::span<const Complex>(spectrum).first(96), 0.99f, cplx);
        state.feat_cplx_t(std::span<const Complex>(spectrum).first(96), 0.99f, planar);
    }
    for (const Complex& c : cplx) ASSERT_TRUE(std::isfinite(c.real()) && std::isfinite(c.imag()));
    for (float v : erb) ASSERT_TRUE(std::isfinite(v));
    for (float v : planar) ASSERT_TRUE(std::isfinite(v));
    // A signal after the silence is normalised to a finite value as well.
    spectrum[3] = Complex(0.5f, -0.5f);
    state.feat_cplx(std::span<const Complex>(spectrum).first(96), 0.99f, cplx);
    EXPECT_TRUE(std::isfinite(std::abs(cplx[3])));
    // From a state of zero the mean becomes 0.01 · 0.707 = 0.00707, and 0.707 / sqrt(0.00707) is
    // about 8.4.
    EXPECT_GT(std::abs(cplx[3]), 1.0f);
}

TEST(SpeechFeatures, UnitNormalisationTracksTheMagnitude) {
    std::vector<float> state = {1.0f};
    std::vector<Complex> x(1);
    for (int i = 0; i < 2000; ++i) {
        // The value is set again on each pass because the call overwrites it with its normalised
        // form. After 2000 passes the starting error of 3 has shrunk by 0.99^2000 to almost
        // nothing.
        x[0] = Complex(0.0f, 4.0f);
        df::band_unit_norm(x, state, 0.99f);
    }
    EXPECT_NEAR(state[0], 4.0f, 1e-3);
    EXPECT_NEAR(std::abs(x[0]), 2.0f, 1e-3);  // 4 / sqrt(4)
}

TEST(SpeechBandGains, ConstantAcrossEachBand) {
    const std::vector<size_t> widths = {2, 3, 4};
    std::vector<Complex> spectrum(9, Complex(1.0f, 1.0f));
    // Fewer gains than bands is allowed: the last four bins have no gain and keep their value.
    const std::vector<float> gains = {0.5f, 2.0f};  // third band untouched
    df::apply_interp_band_gain(spectrum, gains, widths);
    const float expected[] = {0.5f, 0.5f, 2, 2, 2, 1, 1, 1, 1};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(spectrum[i], Complex(expected[i], expected[i])) << i;

    std::vector<float> values = {1, 3, 1, 2, 3, 4, 4, 4, 4}, compressed(3);
    df::band_compr(compressed, values, widths);
    // Each band becomes the mean of its bins: (1 + 3) / 2 = 2, (1 + 2 + 3) / 3 = 2 and 16 / 4 = 4.
    // Spreading the means back then gives every bin of a band the same value.
    EXPECT_EQ(compressed, (std::vector<float>{2, 2, 4}));
    std::vector<float> bins(9, -1.0f);
    df::interp_band_gain(bins, compressed, widths);
    EXPECT_EQ(bins, (std::vector<float>{2, 2, 2, 2, 2, 4, 4, 4, 4}));
}

TEST(SpeechBandSummaries, CorrelationAndMagnitudeMean) {
    const std::vector<size_t> widths = {1, 3};
    const std::vector<Complex> a = {{1, 2}, {1, 0}, {0, 1}, {2, 2}}, b = {{3, 1}, {4, 0}, {0, -2}, {1, 1}};
    std::vector<float> corr(2);
    df::compute_band_corr(corr, a, b, widths);
    EXPECT_FLOAT_EQ(corr[0], 1 * 3 + 2 * 1);
    // Each bin adds re · re + im · im, here 4, -2 and 4, and the sum is divided by the band's
    // width, giving 2.
    EXPECT_FLOAT_EQ(corr[1], (4.0f - 2.0f + 4.0f) / 3.0f);

    std::vector<float> state = {1.0f, 0.0f}, out(2);
    const std::vector<Complex> x = {{3, 4}, {0, 2}};
    df::band_mean_norm_freq(x, state, 0.5f, out);
    EXPECT_FLOAT_EQ(state[0], 3.0f);  // 1·0.5 + 5·0.5
    EXPECT_FLOAT_EQ(out[0], 2.0f);    // |x| - mean
    // The state becomes 0 · 0.5 + 2 · 0.5 = 1, and 2 - 1 = 1.
    EXPECT_FLOAT_EQ(out[1], 1.0f);
}

TEST(SpeechPostFilter, Cases) {
    std::vector<Complex> noisy(481), enhanced(481);
    for (size_t i = 0; i < 481; ++i) {
        noisy[i] = Complex(1.0f, 0.5f);
        // Odd bins equal the noisy ones, so their ratio is 1; even bins have a ratio of 0.3 and
        // are the ones the filter lowers.
        enhanced[i] = i % 2 ? noisy[i] : noisy[i] * 0.3f;
    }
    auto same = enhanced;
    df::post_filter(noisy, same, 0.0f);
    EXPECT_EQ(same, enhanced) << "beta 0 changes nothing";

    auto filtered = enhanced;
    df::post_filter(noisy, filtered, 0.02f);
    // Bin 480 is even and so has the weak ratio of 0.3; it would change if the filter reached it.
    EXPECT_EQ(filtered[480], enhanced[480]) << "the Nyquist bin is never filtered";
    for (size_t i = 1; i < 480; i += 2)
        ASSERT_NEAR(std::abs(filtered[i] - enhanced[i]), 0.0f, 1e-6) << "g = 1 keeps the bin";
    for (size_t i = 0; i < 480; i += 2)
        ASSERT_LT(std::abs(filtered[i]), std::abs(enhanced[i])) << "weak bins are attenuated";
}

TEST(SpeechNormAlpha, RoundsToTheFewestDecimalsBelowOne) {
    // One hop is 480 / 48000 = 0.01 s, and exp(-0.01) at three decimals is 0.990, already below 1.
    EXPECT_FLOAT_EQ(df::calc_norm_alpha(48000, 480, 1.0f), 0.99f);
    EXPECT_FLOAT_EQ(df::calc_norm_alpha(48000, 480, 25.0f),
                    0.9996f);  // exp(-0.0004) rounds to 1.000 at 3 decimals
}

TEST(SpeechNormAlpha, TerminatesForEveryInput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An infinite or huge tau makes the exponential exactly 1, which no number of decimals rounds
    // below 1, so a search for more decimals needs its own end. NaN fails every comparison, a
    // negative tau gives a value above 1, and a tau of 0 divides by zero; all must still end in
    // the range from 0 up to but not including 1.
    for (float tau : {inf, 1e30f, nan, -1.0f, 0.0f, -inf}) {
        const float a = df::calc_norm_alpha(48000, 480, tau);
        EXPECT_TRUE(std::isfinite(a)) << tau;
        EXPECT_LT(a, 1.0f) << tau;
        EXPECT_GE(a, 0.0f) << tau;
    }
}
