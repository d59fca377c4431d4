// Davev Eruzo with the real speech library and generated model archives.

#include "engine/Denoiser.h"
#include "speech/df.h"
#include "tests/clean/CleanTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

using orvane::CleanEngine;
using namespace clean_test;

namespace {

constexpr std::size_t kBlocks = 60;
constexpr std::size_t kSettledBlock = 30;
// The unity model passes its input through a real analysis and synthesis in single precision.
constexpr double kUnityTolerance = 1e-4;

std::unique_ptr<CleanEngine> start(double sampleRate, const std::string& modelPath, float amount) {
    auto engine = std::make_unique<CleanEngine>();
    prepare(*engine, sampleRate, modelPath, false);
    engine->amount = amount;
    engine->enabled = true;
    engine->offline = true;
    engine->startWorker();
    return engine;
}

class UnityAmountTest : public ::testing::TestWithParam<float> {};

TEST_P(UnityAmountTest, At48kHzTheOutputIsTheDryPathAfterTheFadeIn) {
    const float amount = GetParam();
    auto engine = start(48000.0, ORVANE_CLEAN_UNITY_MODEL, amount);
    const Stereo in = noise(480 * kBlocks);
    const Rendered r = render(*engine, in);
    ASSERT_TRUE(engine->ready);
    EXPECT_FLOAT_EQ(r.wet.back(), amount);
    EXPECT_EQ(r.dry.L, delayed(in.L, 5280));
    EXPECT_LT(maxAbsDifference(r.out.L, r.dry.L), kUnityTolerance);
    EXPECT_LT(maxAbsDifference(r.out.R, r.dry.R), kUnityTolerance);
}

INSTANTIATE_TEST_SUITE_P(Amounts, UnityAmountTest, ::testing::Values(0.2f, 0.75f, 1.0f));

TEST(CleanModelTest, At44100HzTheResampledPathLinesUpWithTheDryPath) {
    auto engine = start(44100.0, ORVANE_CLEAN_UNITY_MODEL, 1.0f);
    const Rendered r = render(*engine, sine(1000.0, 44100.0, 441 * kBlocks));
    ASSERT_TRUE(engine->ready);
    EXPECT_FLOAT_EQ(r.wet.back(), 1.0f);
    EXPECT_LT(residualDb(r.out.L, r.dry.L, 441 * kSettledBlock), -40.0);
    EXPECT_LT(residualDb(r.out.R, r.dry.R, 441 * kSettledBlock), -40.0);
}

TEST(CleanModelTest, ARealNetworkChangesTheSignal) {
    auto engine = start(48000.0, ORVANE_CLEAN_TINY_MODEL, 1.0f);
    const Rendered r = render(*engine, noise(480 * kBlocks));
    ASSERT_TRUE(engine->ready);
    for (float v : r.out.L) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(residualDb(r.out.L, r.dry.L, 480 * kSettledBlock), -20.0);
}

class ShippedModelTest : public ::testing::TestWithParam<double> {};

// The trained model from resources/ loads, runs, and holds noise without speech far down.
TEST_P(ShippedModelTest, LoadsAndHoldsNoiseWithoutSpeechDown) {
    const double rate = GetParam();
    const std::size_t block = static_cast<std::size_t>(rate / 100.0);
    auto engine = start(rate, ORVANE_CLEAN_SHIPPED_MODEL, 1.0f);
    Stereo in = noise(block * 150, 11);
    for (auto* ch : {&in.L, &in.R})
        for (float& v : *ch) v *= 0.05f;
    const Rendered r = render(*engine, in);
    ASSERT_TRUE(engine->ready);
    ASSERT_FALSE(engine->failed);
    EXPECT_FLOAT_EQ(r.wet.back(), 1.0f);
    const std::vector<float> silence(r.out.L.size(), 0.0f);
    for (const auto* ch : {&r.out.L, &r.out.R}) {
        for (float v : *ch) ASSERT_TRUE(std::isfinite(v));
        // Output relative to the dry path: the residual against silence is the output's own level.
        EXPECT_LT(residualDb(*ch, silence, block * 90) - residualDb(r.dry.L, silence, block * 90), -20.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ShippedModelTest, ::testing::Values(48000.0, 44100.0));

// A voice-like signal: a 140 Hz buzz with a syllable envelope.
Stereo buzz(double rate, std::size_t frames) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2.0 * kPi * 140.0 * h * t) / h;
        v *= 0.12 * (0.5 + 0.5 * std::sin(2.0 * kPi * 3.0 * t));
        s.L[n] = static_cast<float>(v);
        s.R[n] = static_cast<float>(0.7 * v);
    }
    return s;
}

double levelDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
    return testsignals::dB(testsignals::rms(x, from, to));
}

// One absurd sample (the chain lets finite ones through up to 1e6) must not change what the model
// hears for long: two seconds after it the voice comes out as it does without it.
TEST_P(ShippedModelTest, OneHugeSampleIsForgottenWithinTwoSeconds) {
    const double rate = GetParam();
    const std::size_t n = static_cast<std::size_t>(4.0 * rate);
    const std::size_t hitAt = static_cast<std::size_t>(0.5 * rate);
    const Stereo in = buzz(rate, n);
    Stereo hit = in;
    hit.L[hitAt] = 1e6f;
    hit.R[hitAt] = -1e6f;
    auto plain = start(rate, ORVANE_CLEAN_SHIPPED_MODEL, 1.0f);
    const Rendered a = render(*plain, in);
    auto struck = start(rate, ORVANE_CLEAN_SHIPPED_MODEL, 1.0f);
    const Rendered b = render(*struck, hit);
    ASSERT_TRUE(plain->ready && struck->ready);
    // From 2.5 s on (the module's own delay is 0.11 s), in half-second windows.
    const std::size_t half = static_cast<std::size_t>(0.5 * rate);
    for (std::size_t from = 5 * half; from + half <= n; from += half) {
        EXPECT_NEAR(levelDb(b.out.L, from, from + half), levelDb(a.out.L, from, from + half), 0.2) << from;
        EXPECT_NEAR(levelDb(b.out.R, from, from + half), levelDb(a.out.R, from, from + half), 0.2) << from;
    }
}

class StereoDenoiserTest : public ::testing::TestWithParam<const char*> {};

// The worker's stereo denoiser runs both channels through each network at once; every frame of
// each channel is bit for bit what a handle of the library run on that channel alone gives.
TEST_P(StereoDenoiserTest, EachChannelIsExactlyAHandleOfItsOwn) {
    constexpr std::size_t kHops = 40;
    auto stereo = orvane::speechLibrary().open(GetParam(), 30.0f);
    ASSERT_NE(stereo, nullptr);
    const std::size_t hop = stereo->frameLength();
    DFState* alone[2] = {df_create(GetParam(), nullptr, 30.0f), df_create(GetParam(), nullptr, 30.0f)};
    ASSERT_NE(alone[0], nullptr);
    ASSERT_NE(alone[1], nullptr);
    // different content per channel: a tone over noise on the left, louder noise on the right
    Stereo in = noise(hop * kHops, 5);
    const Stereo tone = sine(440.0, 48000.0, hop * kHops);
    for (std::size_t n = 0; n < in.L.size(); ++n) in.L[n] = 0.1f * in.L[n] + tone.L[n];
    std::vector<float> paired[2] = {std::vector<float>(hop), std::vector<float>(hop)};
    std::vector<float> own[2] = {std::vector<float>(hop), std::vector<float>(hop)};
    double energy = 0.0;
    for (std::size_t h = 0; h < kHops; ++h) {
        const float* frame[2] = {in.L.data() + h * hop, in.R.data() + h * hop};
        stereo->processFrames(frame[0], paired[0].data(), frame[1], paired[1].data());
        for (int c = 0; c < 2; ++c) {
            df_process_frame(alone[c], frame[c], own[c].data());
            ASSERT_EQ(std::memcmp(paired[c].data(), own[c].data(), hop * sizeof(float)), 0)
                << "hop " << h << " channel " << c;
            for (float v : own[c]) energy += double(v) * double(v);
        }
    }
    EXPECT_GT(energy, 1.0);  // the frames compared carry sound, not the start's silence
    for (DFState* st : alone) df_free(st);
}

INSTANTIATE_TEST_SUITE_P(Models, StereoDenoiserTest,
                         ::testing::Values(ORVANE_CLEAN_TINY_MODEL, ORVANE_CLEAN_SHIPPED_MODEL));

enum class Archive { Missing, Garbage, Truncated, Folder };

class BrokenArchiveTest : public ::testing::TestWithParam<Archive> {};

TEST_P(BrokenArchiveTest, LeavesTheModuleFailedAndTheDelayedDrySignal) {
    TempFolder folder;
    std::ifstream unity(ORVANE_CLEAN_UNITY_MODEL, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(unity)), std::istreambuf_iterator<char>());
    std::string path;
    switch (GetParam()) {
        case Archive::Missing: path = (folder.path / "missing.tar.gz").string(); break;
        case Archive::Garbage: path = folder.file("garbage.tar.gz", std::string(4096, '\x5a')); break;
        case Archive::Truncated:
            path = folder.file("truncated.tar.gz", bytes.substr(0, bytes.size() / 2));
            break;
        case Archive::Folder: path = folder.path.string(); break;
    }
    auto engine = start(48000.0, path, 1.0f);
    const Stereo in = noise(480 * kBlocks);
    const Rendered r = render(*engine, in);
    EXPECT_TRUE(engine->failed);
    EXPECT_FALSE(engine->ready);
    EXPECT_DOUBLE_EQ(engine->delaySamples(), 5280.0);
    EXPECT_EQ(r.out.L, delayed(in.L, 5280));
    EXPECT_EQ(r.out.R, delayed(in.R, 5280));
}

INSTANTIATE_TEST_SUITE_P(Archives, BrokenArchiveTest,
                         ::testing::Values(Archive::Missing, Archive::Garbage, Archive::Truncated,
                                           Archive::Folder));

}  // namespace
