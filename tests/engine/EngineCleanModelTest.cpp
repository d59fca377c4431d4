// The chain with a working Davev Eruzo model: the unity model returns its input, so the processed
// path must line up with the reported latency just as the dry path does.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/engine/EngineHarness.h"

using namespace enginetest;
using namespace orvane;

namespace {

const std::string kUnityModel = std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/unity.tar.gz";

Stereo sine(std::size_t n, double hz, double rate, double amplitude) {
    Stereo s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s.left[i] = amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate);
        s.right[i] = -0.5 * s.left[i];
    }
    return s;
}

// Level of (out - input delayed by the latency) relative to the input, in dB, over the tail.
double residualDb(const Stereo& in, const Stereo& out, std::size_t latency, std::size_t from) {
    double err = 0.0, ref = 0.0;
    for (std::size_t i = from; i < out.size(); ++i) {
        const double e = out.left[i] - in.left[i - latency];
        err += e * e;
        ref += in.left[i - latency] * in.left[i - latency];
    }
    return 10.0 * std::log10(std::max(err, 1e-30) / ref);
}

class CleanModelAtRate : public ::testing::TestWithParam<double> {};

}  // namespace

TEST_P(CleanModelAtRate, ProcessedPathLinesUpWithTheReportedLatency) {
    if (!std::filesystem::exists(kUnityModel)) GTEST_SKIP() << "no unity model archive";
    const double rate = GetParam();
    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare(rate, kMaxBlock, kUnityModel, 100.0f);
    engine->activate();

    orvane::Controls c;
    c.cleanup_on = true;
    c.clear_voice_on = true;
    c.clear_voice = 100.0f;
    const std::size_t latency = std::size_t(engine->latency().total());
    const Stereo in = sine(latency + std::size_t(1.0 * rate), 200.0, rate, 0.3);
    const Stereo out = run(*engine, in, c, 512, true);  // offline: waits for the worker

    ASSERT_TRUE(engine->status().cleanReady);
    EXPECT_FLOAT_EQ(engine->status().cleanWet, 1.0f);  // the model's output is what is heard
    // Every rate lines up to the sample: a whole sample off would leave about -31 dB of this
    // 200 Hz tone, a fraction of one still -40 dB.
    const double residual = residualDb(in, out, latency, latency + std::size_t(0.5 * rate));
    EXPECT_LT(residual, -80.0);
    RecordProperty("residual_db", std::to_string(residual));
}

INSTANTIATE_TEST_SUITE_P(Rates, CleanModelAtRate,
                         ::testing::Values(8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0),
                         [](const auto& info) { return std::to_string(int(info.param)); });
