// The streaming runtime on the unity model (networks that report a fixed local SNR of 20 dB,
// ERB gains of 1 and a deep filter that passes the time-aligned spectrum): the stage decisions,
// the attenuation mix and the silence rules, measured against the dry signal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ModelArchive.h"
#include "speech/DfParams.h"
#include "speech/DfRuntime.h"
#include "speech/Error.h"
#include "tests/support/Signals.h"

using namespace speech_test;
using namespace testsignals;

namespace {

// Each test builds a runtime from a model archive, feeds it hop by hop through the process helper
// and compares the output with the dry input shifted by a known lag. Because the model's answers
// are fixed, the thresholds, the attenuation limit and the post filter alone decide what comes
// out, and the expected gain can be worked out by hand. A runtime keeps spectra and a count of
// quiet frames between hops, so a new one is built for each configuration. Later tests use
// variants of the archive that change a filter tap, a band gain or the networks' own lookahead.
constexpr size_t kHop = 480;
// With an FFT of 960 and a lookahead of 2 this is 480 + 2 · 480 = 1440 samples, or 30 ms at 48
// kHz.
constexpr size_t kLag = 1440;  // (fft - hop) + conv_lookahead · hop
constexpr float kUnityLsnrDb = 20.0f;
const float k36DbFactor = std::pow(10.0f, -36.0f / 20.0f);

df::DfRuntime unityRuntime(df::RuntimeParams params = {}) {
    return df::DfRuntime(df::DfParams::from_file(ORVANE_SOURCE_DIR "/tests/data/models/unity.tar.gz"),
                         params);
}

// The position of the fixed 20 dB against these limits picks the stages: under minDb the gains are
// zero, over maxErbDb there are no gains, and over maxDfDb there are no deep filter coefficients.
df::RuntimeParams withThresholds(float minDb, float maxErbDb, float maxDfDb, float attenDb = 100.0f) {
    df::RuntimeParams p;
    p.lsnr_min_db = minDb;
    p.lsnr_max_erb_db = maxErbDb;
    p.lsnr_max_df_db = maxDfDb;
    p.atten_lim_db = attenDb;
    return p;
}

// The output is as long as the input, while lsnr holds one value per whole hop.
struct Processed {
    std::vector<float> out;
    std::vector<float> lsnr;
};

// Only whole hops are processed, and a remainder stays zero in the output: 1000 samples give two
// hops and 40 trailing zeros. The runtime's state carries on from earlier calls, and the step of
// one hop fits a single channel only.
Processed process(df::DfRuntime& rt, const std::vector<float>& in) {
    Processed r{std::vector<float>(in.size()), {}};
    for (size_t h = 0; h + kHop <= in.size(); h += kHop)
        r.lsnr.push_back(rt.process(in.data() + h, r.out.data() + h));
    return r;
}

}  // namespace

TEST(SpeechRuntime, ConstructionState) {
    auto rt = unityRuntime();
    EXPECT_EQ(rt.hop_size(), kHop);
    EXPECT_EQ(rt.lookahead(), 2u);
    // The enhanced history is longer than the noisy one by the lookahead, so changing either model
    // setting changes this sum.
    EXPECT_EQ(rt.enhanced_history_size(), 7u);  // df_order 5 + conv_lookahead 2
    EXPECT_EQ(rt.noisy_history_size(), 5u);
    EXPECT_EQ(rt.quiet_frames(), 0u);
    // One hop lasts 0.01 s, and exp(-0.01) = 0.99005 is rounded to 0.99.
    EXPECT_FLOAT_EQ(rt.norm_alpha(), 0.99f);  // from norm_tau 1
    EXPECT_FALSE(rt.atten_lim().has_value());
    EXPECT_EQ(rt.erb_output_name(), "reduce_mask_max");

    df::RuntimeParams none;
    none.reduce_mask = df::ReduceMask::none;
    EXPECT_EQ(unityRuntime(none).erb_output_name(), "m");
}

// Outcome table: the unity model reports 20 dB; moving the thresholds around it selects each case.
TEST(SpeechRuntime, StageDecisionsAndAttenuationMix) {
    // For example, limits (25, 35, 35) put 20 dB below the minimum, which gives zero gains and no
    // coefficients; (-15, 35, 15) gives gains but no coefficients; (-15, 15, 15) gives neither. A
    // 36 dB limit shows only where the gains are zero: elsewhere the enhanced and noisy spectra
    // agree, and mixing them changes nothing. The sign of the limit does not matter, and 120 dB
    // counts as no limit.
    struct Case {
        const char* name;
        df::RuntimeParams params;
        bool gains, zeroGains, coefs;
        double outputGain;  // output = gain · input delayed by the lag
    } cases[] = {
        {"both stages", withThresholds(-15, 35, 35), true, false, true, 1.0},
        {"both stages, 36 dB", withThresholds(-15, 35, 35, 36), true, false, true, 1.0},
        {"erb only", withThresholds(-15, 35, 15), true, false, false, 1.0},
        {"above erb maximum", withThresholds(-15, 15, 15), false, false, false, 1.0},
        {"above erb maximum, 36 dB", withThresholds(-15, 15, 15, 36), false, false, false, 1.0},
        {"below minimum, 36 dB", withThresholds(25, 35, 35, 36), true, true, false, k36DbFactor},
        {"below minimum, -36 dB", withThresholds(25, 35, 35, -36), true, true, false, k36DbFactor},
        {"below minimum, no limit", withThresholds(25, 35, 35, 120), true, true, false, 0.0},
    };
    const auto in = testSignal(100 * kHop);
    for (const auto& c : cases) {
        // A new runtime per case keeps the history of one configuration out of the next.
        auto rt = unityRuntime(c.params);
        const Processed r = process(rt, in);
        for (float l : r.lsnr) {
            ASSERT_FLOAT_EQ(l, kUnityLsnrDb) << c.name;
        }
        // The comparison starts at sample 1920, beyond the lag of 1440, so the start-up of the
        // overlap and history buffers is left out.
        EXPECT_LT(maxDeviation(r.out, in, kLag, 4 * kHop, c.outputGain), 2e-6) << c.name;
        // An output that should be zero has no best lag to look for.
        if (c.outputGain > 0) {
            EXPECT_EQ(bestLag(r.out, in, 3000), kLag) << c.name;
        }

        // Absent and zero gains are different results: below the minimum the gains are present and
        // all 0, above the ERB maximum there are none.
        const df::RawResult raw = rt.process_raw();
        EXPECT_EQ(raw.gains.has_value(), c.gains) << c.name;
        EXPECT_EQ(raw.coefs.has_value(), c.coefs) << c.name;
        if (raw.gains) {
            ASSERT_EQ(raw.gains->size(), 16u) << c.name;
            for (float g : *raw.gains) ASSERT_FLOAT_EQ(g, c.zeroGains ? 0.0f : 1.0f) << c.name;
        }
    }
}

// A limit of 0 dB is a factor of 10^0 = 1, the dry signal alone. The samples then come back bit
// for bit and undelayed, and the reported value is 35 instead of the model's 20, so no network
// result is behind it.
TEST(SpeechRuntime, NoReductionOutputsTheInputWithoutLag) {
    df::RuntimeParams p;
    p.atten_lim_db = 0.0f;
    auto rt = unityRuntime(p);
    EXPECT_EQ(rt.atten_lim(), 1.0f);
    const auto in = testSignal(20 * kHop);
    const Processed r = process(rt, in);
    for (float l : r.lsnr) ASSERT_EQ(l, 35.0f);
    EXPECT_EQ(r.out, in);
}

TEST(SpeechRuntime, SilenceWithoutGainsTurnsToZerosOnTheFourthHop) {
    auto rt = unityRuntime(withThresholds(-15, 15, 15));  // 20 dB > 15: never any gains
    std::vector<float> silent(kHop, 0.0f), out(kHop, 1.0f);
    // A silent hop that also gets no gains raises the count by 2, so three hops reach 6 and the
    // fourth takes the silence path.
    const size_t expectedCount[] = {2, 4, 6};
    for (size_t h = 0; h < 3; ++h) {
        EXPECT_EQ(rt.process(silent.data(), out.data()), kUnityLsnrDb);
        EXPECT_EQ(rt.quiet_frames(), expectedCount[h]);
    }
    for (int h = 0; h < 5; ++h) {
        // The buffer is refilled with ones so that the zeros must have been written by this very
        // call.
        std::fill(out.begin(), out.end(), 1.0f);
        EXPECT_EQ(rt.process(silent.data(), out.data()), -15.0f);
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
    const auto signal = testSignal(kHop);
    EXPECT_EQ(rt.process(signal.data(), out.data()), kUnityLsnrDb);
    // The signal ends the silence, yet the count is 1 and not 0 because this hop again has no
    // gains.
    EXPECT_EQ(rt.quiet_frames(), 1u);
}

TEST(SpeechRuntime, SilenceWithGainsIsProcessedLikeAnyHop) {
    auto rt = unityRuntime();
    std::vector<float> silent(kHop, 0.0f), out(kHop);
    for (int h = 0; h < 20; ++h) {
        EXPECT_EQ(rt.process(silent.data(), out.data()), kUnityLsnrDb);
        // Gains bring the count back to 0 on each hop, so 20 silent hops never reach the silence
        // path.
        EXPECT_EQ(rt.quiet_frames(), 0u);
    }
}

TEST(SpeechRuntime, NoReductionCountsSilentHopsUntilTheSixth) {
    df::RuntimeParams p;
    // The factor, about 0.99988, is not exactly 1 but is still treated as no reduction. Silent
    // hops count once each here, not twice, so five report 35 and the sixth reports -15.
    p.atten_lim_db = 0.001f;
    auto rt = unityRuntime(p);
    std::vector<float> silent(kHop, 0.0f), out(kHop, 1.0f);
    for (int h = 0; h < 5; ++h) EXPECT_EQ(rt.process(silent.data(), out.data()), 35.0f);
    EXPECT_EQ(rt.process(silent.data(), out.data()), -15.0f);
}

TEST(SpeechRuntime, NonFiniteSamplesAreTakenAsZero) {
    auto rt = unityRuntime();
    auto in = testSignal(60 * kHop);
    // The reference has zeros at the same positions, so the comparison also proves that the
    // neighbouring samples are kept.
    auto dry = in;
    const float inf = std::numeric_limits<float>::infinity();
    const size_t bad[] = {5000, 5001, 9000, 12345};
    in[bad[0]] = std::numeric_limits<float>::quiet_NaN();
    in[bad[1]] = inf;
    in[bad[2]] = -inf;
    in[bad[3]] = std::numeric_limits<float>::signaling_NaN();
    for (size_t i : bad) dry[i] = 0.0f;
    const Processed r = process(rt, in);
    // This check is needed beside the deviation: a running std::max(worst, x) keeps worst when x
    // is NaN, so a NaN could go unnoticed there.
    for (float v : r.out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(maxDeviation(r.out, dry, kLag, 4 * kHop), 2e-6);
}

TEST(SpeechRuntime, SettersAndSpectrumViews) {
    auto rt = unityRuntime();
    rt.set_pf_beta(0.02f);
    EXPECT_TRUE(rt.post_filter_enabled());
    rt.set_pf_beta(0.0f);
    EXPECT_FALSE(rt.post_filter_enabled());
    // The setter turns a negative value into 0 and the filter off, whereas with_post_filter aborts
    // on one.
    rt.set_pf_beta(-0.5f);
    EXPECT_FALSE(rt.post_filter_enabled());
    EXPECT_EQ(rt.post_filter_beta(), 0.0f);
    rt.set_pf_beta(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(rt.post_filter_enabled());

    rt.set_atten_lim(36.0f);
    EXPECT_FLOAT_EQ(*rt.atten_lim(), 0.015848933f);
    rt.set_atten_lim(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(*rt.atten_lim(), 0.015848933f) << "a non-finite limit is rejected";
    rt.set_atten_lim(std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(*rt.atten_lim(), 0.015848933f);
    // The magnitude counts, and 100 dB removes the limit altogether instead of storing a tiny
    // factor.
    rt.set_atten_lim(-100.0f);
    EXPECT_FALSE(rt.atten_lim().has_value());

    const auto in = testSignal(10 * kHop);
    process(rt, in);
    // Both accessors show the same storage, so a write through one is read back through the other.
    rt.get_mut_spec_enh()[7] = df::Complex(3.0f, -2.0f);
    EXPECT_EQ(rt.get_spec_enh()[7], df::Complex(3.0f, -2.0f));
    // The noisy reference is the analysis of hop h - lookahead: the two hops before the last one.
    df::DFState reference(48000, 960, 480, 16, 2);
    std::vector<df::Complex> spec(481);
    // The last processed hop is 9, and 9 - 2 = 7 is the last one analysed here. The hops go in
    // order because each analysis overlaps the one before it.
    for (size_t h = 0; h < 8; ++h)
        reference.analysis(std::span<const float>(in).subspan(h * kHop, kHop), spec);
    const auto noisy = rt.get_spec_noisy();
    for (size_t k = 0; k < 481; ++k) ASSERT_EQ(noisy[k], spec[k]) << k;
}

TEST(SpeechRuntime, PostFilterLeavesAnUnchangedSpectrumAlone) {
    // With gains of 1 the enhanced and noisy spectra agree, so g = 1 and the filter passes them.
    auto rt = unityRuntime();
    // With g = 1 the sine term is sin²(π/2) = 1, so the factor is (1 + β) / (1 + β) = 1 for
    // whatever β is set.
    rt.set_pf_beta(0.02f);
    const auto in = testSignal(40 * kHop);
    const Processed r = process(rt, in);
    EXPECT_LT(maxDeviation(r.out, in, kLag, 4 * kHop), 2e-6);
}

TEST(SpeechRuntime, TwoChannelsWithMeanMaskShareOneRowOfGains) {
    df::RuntimeParams p;
    p.channels = 2;
    p.reduce_mask = df::ReduceMask::mean;
    auto rt = unityRuntime(p);
    EXPECT_EQ(rt.erb_output_name(), "reduce_mask_div_ch");
    // Different seeds make the channels differ, so swapped or mixed channels would show up as a
    // deviation.
    const auto left = testSignal(40 * kHop, 1), right = testSignal(40 * kHop, 2);
    std::vector<float> in(2 * kHop), out(2 * kHop), outLeft, outRight;
    for (size_t h = 0; h < 40; ++h) {
        std::copy_n(left.begin() + long(h * kHop), kHop, in.begin());
        // Channels lie one after the other in the buffer, not interleaved: left in samples 0 to
        // 479, right in 480 to 959.
        std::copy_n(right.begin() + long(h * kHop), kHop, in.begin() + long(kHop));
        rt.process(in.data(), out.data());
        outLeft.insert(outLeft.end(), out.begin(), out.begin() + long(kHop));
        outRight.insert(outRight.end(), out.begin() + long(kHop), out.end());
    }
    EXPECT_LT(maxDeviation(outLeft, left, kLag, 4 * kHop), 2e-6);
    EXPECT_LT(maxDeviation(outRight, right, kLag, 4 * kHop), 2e-6);
    const df::RawResult raw = rt.process_raw();
    ASSERT_TRUE(raw.gains.has_value());
    EXPECT_EQ(raw.gain_rows, 1u);
    for (float g : *raw.gains) EXPECT_FLOAT_EQ(g, 1.0f);  // (1 + 1) · 0.5
}

TEST(SpeechRuntimeDeathTest, NegativePostFilterBetaInSettingsIsAProgrammingError) {
    EXPECT_FLOAT_EQ(df::RuntimeParams{}.with_post_filter(0.02f).post_filter_beta, 0.02f);
    EXPECT_TRUE(df::RuntimeParams{}.with_post_filter(0.02f).post_filter_enabled);
    EXPECT_FALSE(df::RuntimeParams{}.with_post_filter(0.0f).post_filter_enabled);
    EXPECT_DEATH(df::RuntimeParams{}.with_post_filter(-0.1f), "assertion failed: beta >= 0.");
}

namespace {

// The name is joined to the model directory, and the default parameters keep the attenuation limit
// off.
df::DfRuntime variantRuntime(const char* archive, df::RuntimeParams params = {}) {
    return df::DfRuntime(
        df::DfParams::from_file(std::string(ORVANE_SOURCE_DIR "/tests/data/models/") + archive), params);
}

}  // namespace

// The deep filter reads tap t from the t-th oldest noisy spectrum: with tap 0 the bins it filters
// (below 800 Hz) lag two hops more than the rest, which stage 1 takes from hop h - conv_lookahead.
TEST(SpeechRuntime, DeepFilterTapZeroReadsTheOldestSpectrum) {
    auto low = variantRuntime("unity-tap0.tar.gz");
    const auto lowTone = sine(100 * kHop, 220.0, 0.1);
    const Processed l = process(low, lowTone);
    EXPECT_EQ(bestLag(l.out, lowTone, 4000), kLag + 2 * kHop);
    // Two hops are 4.4 periods of 220 Hz, so a wrong delay gives a large deviation. The comparison
    // starts at 3840, beyond the longer lag of 2400.
    EXPECT_LT(maxDeviation(l.out, lowTone, kLag + 2 * kHop, 8 * kHop), 1e-3);

    auto high = variantRuntime("unity-tap0.tar.gz");
    const auto highTone = sine(100 * kHop, 3400.0, 0.1);
    const Processed h = process(high, highTone);
    // Two hops are exactly 68 periods of 3400 Hz, so the deviation alone would be the same at
    // either lag; the lag search is what tells them apart.
    EXPECT_EQ(bestLag(h.out, highTone, 4000), kLag);
    EXPECT_LT(maxDeviation(h.out, highTone, kLag, 8 * kHop), 1e-3);
}

// ERB band 9 (2900-3950 Hz) has a gain of 0.25, every other band 1: a 3400 Hz sine comes out at a
// quarter of its level, a 220 Hz sine unchanged, whether the deep filter runs on the low bins or not;
// the post filter then lowers the attenuated band by (1 + β) / (1 + β / sin²(π·g/2)).
TEST(SpeechRuntime, BandGainScalesItsBandsSine) {
    const auto low = sine(120 * kHop, 220.0, 0.1), high = sine(120 * kHop, 3400.0, 0.1);
    const auto in = mix(low, 1.0, high, 1.0);
    const double beta = 0.02, g = 0.25;
    const double s = std::sin(M_PI * g / 2);
    // For g = 0.25, s² is about 0.1464 and the factor 1.02 / 1.1366, about 0.897, so the high tone
    // ends at about 0.224 of its level.
    const double postFilter = (1 + beta) / (1 + beta / (s * s));
    struct Case {
        const char* name;
        df::RuntimeParams params;
        float beta;
        double highGain;
    } cases[] = {
        {"both stages", withThresholds(-15, 35, 35), 0.0f, g},
        {"stage 1 alone", withThresholds(-15, 35, 15), 0.0f, g},
        {"stage 1 alone with the post filter", withThresholds(-15, 35, 15), float(beta), g * postFilter},
    };
    for (const auto& c : cases) {
        auto rt = variantRuntime("unity-band-gain.tar.gz", c.params);
        rt.set_pf_beta(c.beta);
        const Processed r = process(rt, in);
        EXPECT_LT(maxDeviation(r.out, mix(low, 1.0, high, c.highGain), kLag, 8 * kHop), 1e-3) << c.name;
        const df::RawResult raw = rt.process_raw();
        ASSERT_TRUE(raw.gains.has_value());
        // Band 9 still reports 0.25 with the post filter on, since that filter changes the
        // spectrum and not the gains.
        for (size_t b = 0; b < raw.gains->size(); ++b)
            EXPECT_FLOAT_EQ((*raw.gains)[b], b == 9 ? 0.25f : 1.0f);
    }
}

// The encoder graph of unity-lookahead looks ahead two frames itself, which conv_lookahead 2 expects;
// told conv_lookahead 1, the same networks would misalign the gains, and the runtime refuses them.
TEST(SpeechRuntime, NetworksLookingAheadOtherThanTheConfigurationAreRefused) {
    auto rt = variantRuntime("unity-lookahead.tar.gz");
    // All of the lookahead sits in the encoder. The total lag below stays at kLag, so these two
    // frames are not added on top of the configured ones.
    EXPECT_EQ(rt.plans().encoder->outputDelay(), 2);
    EXPECT_EQ(rt.plans().erb_decoder->outputDelay(), 0);
    const auto in = testSignal(60 * kHop);
    EXPECT_LT(maxDeviation(process(rt, in).out, in, kLag, 4 * kHop), 2e-6);

    auto entries = readArchive(ORVANE_SOURCE_DIR "/tests/data/models/unity-lookahead.tar.gz");
    for (auto& e : entries)
        if (e.path == "config.ini") {
            const auto at = e.content.find("conv_lookahead = 2");
            ASSERT_NE(at, std::string::npos);
            // The count 18 is the length of the replaced text; both texts are equally long, and
            // the search above must have succeeded for the position to be valid.
            e.content.replace(at, 18, "conv_lookahead = 1");
        }
    try {
        const df::DfRuntime refused(df::DfParams::from_bytes(makeArchive(entries)), df::RuntimeParams{});
        // Reached only if nothing was thrown. The try block is used because the message must name
        // both the networks' value and the configured one.
        ADD_FAILURE() << "accepted";
    } catch (const df::Error& e) {
        EXPECT_NE(e.describe().find("the networks look ahead 2 frames"), std::string::npos) << e.describe();
        EXPECT_NE(e.describe().find("conv_lookahead = 1"), std::string::npos) << e.describe();
    }
}
