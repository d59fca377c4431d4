// The chain as a transparent path at every rate, measured against the dry signal: with every
// module off the output is the input delayed by exactly the reported latency and flat to
// 0.45 of the rate; with Davev Eruzo running the unity model at full amount, its resampling to
// and from the model's 48 kHz keeps the voice band flat too.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/FFT.h"
#include "tests/engine/EngineHarness.h"

using namespace enginetest;

namespace {

const std::string kUnityModel = std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/unity.tar.gz";
constexpr int kResponseLength = 8192;

orvane::Controls everythingOff() {
    orvane::Controls c;
    for (orvane::Param p : orvane::kSettingSwitches) c.on(p) = false;
    return c;
}

struct Response {
    std::size_t peak = 0;  // where the impulse came out
    double worstDb = 0.0;  // largest deviation of the magnitude from the dry signal's
    double worstAtHz = 0.0;
};

// Sends an impulse (after `settle` seconds, for fades and smoothers) and measures the output
// around the reported latency against the impulse itself, up to topHz.
Response measure(orvane::Engine& engine, const orvane::Controls& c, double settle, double topHz,
                 bool offline) {
    const double sr = engine.status().sampleRate;
    const std::size_t latency = std::size_t(engine.latency().total());
    const std::size_t at = std::size_t(settle * sr);
    Stereo in(at + latency + kResponseLength);
    in.left[at] = 0.5;
    in.right[at] = 0.5;
    const Stereo out = run(engine, in, c, 512, offline);

    Response r;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out.left[i]) > std::fabs(out.left[r.peak])) r.peak = i;
    // The response window starts half a window before the expected position, so a filter's
    // spread either side of it is inside.
    const std::size_t start = at + latency - kResponseLength / 2;
    orvane::FFT fft(kResponseLength);
    for (int k = 0; k < kResponseLength; ++k)
        fft.buffer[std::size_t(k)] = out.left[start + std::size_t(k)] / 0.5;
    fft.transform(false);
    for (int k = 1; k <= kResponseLength / 2; ++k) {
        const double f = double(k) * sr / kResponseLength;
        if (f > topHz) break;
        const double db = 20.0 * std::log10(std::abs(fft.buffer[std::size_t(k)]));
        if (std::fabs(db) > std::fabs(r.worstDb)) {
            r.worstDb = db;
            r.worstAtHz = f;
        }
    }
    return r;
}

class FlatAtRate : public ::testing::TestWithParam<double> {};

}  // namespace

TEST_P(FlatAtRate, EveryModuleOffIsTheDrySignalDelayedByTheLatency) {
    const double sr = GetParam();
    auto engine = preparedEngine(sr);
    const Response r = measure(*engine, everythingOff(), 0.3, 0.45 * sr, false);
    EXPECT_EQ(r.peak, std::size_t(0.3 * sr) + std::size_t(engine->latency().total()));
    EXPECT_LT(std::fabs(r.worstDb), 0.05) << "at " << r.worstAtHz << " Hz";
}

TEST_P(FlatAtRate, TheUnityModelAtFullAmountKeepsTheVoiceBandFlat) {
    if (!std::filesystem::exists(kUnityModel)) GTEST_SKIP() << "no unity model archive";
    const double sr = GetParam();
    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare(sr, kMaxBlock, kUnityModel, 0.0f);
    engine->activate();
    orvane::Controls c = everythingOff();
    c.cleanup_on = true;
    c.clear_voice_on = true;
    c.clear_voice = 100.0f;
    const Response r =
        measure(*engine, c, 0.5, std::min(20000.0, 0.45 * sr), true);  // offline: every block processed
    ASSERT_TRUE(engine->status().cleanReady);
    EXPECT_FLOAT_EQ(engine->status().cleanWet, 1.0f);  // what is heard is the model's path
    EXPECT_EQ(r.peak, std::size_t(0.5 * sr) + std::size_t(engine->latency().total()));
    EXPECT_LT(std::fabs(r.worstDb), 0.1) << "at " << r.worstAtHz << " Hz";
    RecordProperty("worst_db", std::to_string(r.worstDb));
}

INSTANTIATE_TEST_SUITE_P(Rates, FlatAtRate, ::testing::Values(8000.0, 22050.0, 44100.0, 48000.0, 88200.0),
                         [](const auto& info) { return std::to_string(int(info.param)); });
