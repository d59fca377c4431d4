// Hostile audio and host calls through the VST3 entry points: absurd and non-finite samples,
// reactivation, sample rates out of range.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/Parameters.h"
#include "tests/integration/HostFixture.h"

using namespace vst3;
using testhost::PluginTest;

namespace {

constexpr int kBlock = 512;
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every switch on (the plug-in's own bypass aside) and every repair and effect at 60 %.
void everythingOn(IEditController* controller, host::ParameterChanges& changes) {
    using orvane::Param;
    for (const orvane::ParameterSpec& p : orvane::kParameters)
        if (p.isSwitch() && p.param != Param::Bypass)
            changes.set(static_cast<ParamID>(orvane::indexOf(p.param)), 1.0);
    for (Param p : {Param::Boost, Param::ClearVoice, Param::Tone, Param::Timbre, Param::Dereverb,
                    Param::Deess, Param::Declip, Param::Dehum, Param::Declick, Param::Wind, Param::Debreath,
                    Param::Deplosive, Param::FxReverb, Param::FxStereo, Param::FxDelay}) {
        const auto id = static_cast<ParamID>(orvane::indexOf(p));
        changes.set(id, controller->plainParamToNormalized(id, 60.0));
    }
}

// A voice-like test signal: a buzzy tone with a syllable envelope and a little noise.
std::vector<float> voice(size_t n, double rate, unsigned seed) {
    std::vector<float> x(n);
    unsigned s = seed;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double env = 0.5 + 0.5 * std::sin(2.0 * M_PI * 3.0 * t);
        double buzz = 0.0;
        for (int h = 1; h <= 8; ++h) buzz += std::sin(2.0 * M_PI * 140.0 * h * t) / h;
        s = s * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(s >> 8) / 16777216.0 - 0.5) * 0.01;
        x[i] = static_cast<float>(0.12 * env * buzz + noise);
    }
    return x;
}

double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return 10.0 * std::log10(sum / double(to - from) + 1e-30);
}

struct Burst {
    const char* name;
    std::vector<float> samples;  // written into the signal from the burst's start
};

std::vector<Burst> bursts() {
    std::vector<float> growth;  // an upstream filter running away through 1e38 to Inf and back
    for (float v = 1.0f; std::isfinite(v); v *= 1e4f) growth.push_back(v);
    for (int k = 0; k < 6; ++k) growth.push_back(k & 1 ? -kInf : kInf);
    for (float v = 1e38f; v > 1.0f; v /= 1e4f) growth.push_back(-v);
    return {
        {"two samples at +-3.4e38", {3.4e38f, -3.4e38f}},
        {"ten samples of 1e38", std::vector<float>(10, 1e38f)},
        {"an Inf burst", growth},
    };
}

}  // namespace

// Plays a stereo signal through a fresh instance, everything on or at the defaults. Offline, so
// that Davev Eruzo's worker is waited for: in real time a block it hasn't finished plays dry, and
// a test handing over blocks faster than real time would compare two different mixes.
static std::vector<std::vector<float>> playFresh(host::Module& module, host::HostApplication& app,
                                                 double rate, bool allOn, std::vector<float> x[2]) {
    std::string error;
    auto p = host::Plugin::create(module, &app, error);
    EXPECT_TRUE(p) << error;
    if (!p || !p->setChannels(2) || !p->setup(rate, kBlock, true, false) || !p->setActive(true)) return {};
    host::ParameterChanges first;
    if (allOn) everythingOn(p->controller(), first);
    const size_t n = x[0].size();
    std::vector<std::vector<float>> y(2, std::vector<float>(n));
    for (size_t pos = 0; pos < n; pos += kBlock) {
        const int len = static_cast<int>(std::min<size_t>(kBlock, n - pos));
        float* ip[2] = {x[0].data() + pos, x[1].data() + pos};
        float* op[2] = {y[0].data() + pos, y[1].data() + pos};
        EXPECT_EQ(p->process(ip, op, len, pos == 0 ? &first : nullptr), kResultOk);
    }
    return y;
}

// Two huge samples once made the chain output NaN for good. Now the output stays finite and the
// voice comes back at the level it has without the burst. One test per rate and setting, so
// that they run side by side.
class Bursts : public PluginTest, public testing::WithParamInterface<std::tuple<double, bool>> {};

TEST_P(Bursts, LeaveTheOutputFiniteAndTheVoiceRecovers) {
    const auto [rate, allOn] = GetParam();
    const size_t n = static_cast<size_t>(4.5 * rate);
    const size_t burstAt = static_cast<size_t>(0.5 * rate);
    const size_t from = n - static_cast<size_t>(0.5 * rate);  // the last half second
    std::vector<float> x[2] = {voice(n, rate, 1), voice(n, rate, 2)};
    const auto clean = playFresh(*module, app, rate, allOn, x);
    ASSERT_EQ(clean.size(), 2u);
    for (const Burst& burst : bursts()) {
        SCOPED_TRACE(burst.name);
        std::vector<float> hit[2] = {x[0], x[1]};
        for (int c = 0; c < 2; ++c)
            for (size_t k = 0; k < burst.samples.size(); ++k)
                hit[c][burstAt + k] = (c ? -1.0f : 1.0f) * burst.samples[k];
        const auto out = playFresh(*module, app, rate, allOn, hit);
        ASSERT_EQ(out.size(), 2u);
        for (int c = 0; c < 2; ++c) {
            for (size_t i = 0; i < n; ++i)
                ASSERT_TRUE(std::isfinite(out[c][i])) << "channel " << c << ", " << i;
            EXPECT_NEAR(rmsDb(out[c], from, n), rmsDb(clean[c], from, n), 1.0) << "channel " << c;
            EXPECT_GT(rmsDb(out[c], from, n), -40.0) << "channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndSettings, Bursts,
                         testing::Combine(testing::Values(44100.0, 48000.0), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<double, bool>>& info) {
                             return std::to_string(static_cast<int>(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "EveryModuleOn" : "Defaults");
                         });

// Deactivating and activating again clears every state even at an unchanged rate: what plays
// next is what a freshly prepared instance plays. Offline, so that Davev Eruzo's worker (running
// the bundle's model) is waited for and both runs are comparable sample for sample.
TEST_F(PluginTest, ReactivationPlaysLikeAFreshInstance) {
    const double rate = 48000.0;
    const size_t n = static_cast<size_t>(1.5 * rate);
    const std::vector<float> loud[2] = {voice(n, rate, 3), voice(n, rate, 4)};
    const std::vector<float> next[2] = {voice(n, rate, 5), voice(n, rate, 6)};
    auto play = [&](host::Plugin& p, const std::vector<float>* x, host::ParameterChanges* first) {
        std::vector<std::vector<float>> y(2, std::vector<float>(n));
        std::vector<float> in[2] = {x[0], x[1]};
        for (size_t pos = 0; pos < n; pos += kBlock) {
            const int len = static_cast<int>(std::min<size_t>(kBlock, n - pos));
            float* ip[2] = {in[0].data() + pos, in[1].data() + pos};
            float* op[2] = {y[0].data() + pos, y[1].data() + pos};
            EXPECT_EQ(p.process(ip, op, len, pos == 0 ? first : nullptr), kResultOk);
        }
        return y;
    };
    host::ParameterChanges all;
    everythingOn(plugin->controller(), all);
    ASSERT_TRUE(plugin->setChannels(2));
    ASSERT_TRUE(plugin->setup(rate, kBlock, true, false));
    ASSERT_TRUE(plugin->setActive(true));
    play(*plugin, loud, &all);
    runLoop.tick();  // the linked values reach the parameters, and so the saved state
    ASSERT_TRUE(plugin->setActive(false));
    ASSERT_TRUE(plugin->setActive(true));
    const auto again = play(*plugin, next, nullptr);

    std::vector<uint8_t> state;
    ASSERT_TRUE(plugin->getState(state));
    std::string error;
    auto fresh = host::Plugin::create(*module, &app, error);
    ASSERT_TRUE(fresh) << error;
    ASSERT_TRUE(fresh->setState(state));
    ASSERT_TRUE(fresh->setChannels(2));
    ASSERT_TRUE(fresh->setup(rate, kBlock, true, false));
    ASSERT_TRUE(fresh->setActive(true));
    const auto expected = play(*fresh, next, nullptr);
    double worst = 0.0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < n; ++i)
            worst = std::max(worst, double(std::fabs(again[c][i] - expected[c][i])));
    EXPECT_LT(worst, 1e-6);  // -120 dB: nothing of the loud signal before is left
}

TEST_F(PluginTest, SampleRatesFrom8kTo768kHzAreAcceptedAndNoOthers) {
    struct Case {
        double rate;
        bool accepted;
    } cases[] = {{7999.0, false},       {8000.0, true},   {768000.0, true}, {768001.0, false},
                 {4e8, false},          {2e9, false},     {0.0, false},     {-48000.0, false},
                 {std::nan(""), false}, {INFINITY, false}};
    ASSERT_TRUE(plugin->setChannels(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ProcessSetup setup{kRealtime, kSample32, kBlock, c.rate};
        const tresult r = plugin->processor()->setupProcessing(setup);
        if (!c.accepted) {
            EXPECT_EQ(r, kResultFalse);
            continue;
        }
        ASSERT_EQ(r, kResultOk);
        ASSERT_TRUE(plugin->setActive(true));
        std::vector<float> x = voice(kBlock, c.rate, 7), y(kBlock, 1.0f);
        float* ip[1] = {x.data()};
        float* op[1] = {y.data()};
        ASSERT_EQ(plugin->process(ip, op, kBlock), kResultOk);
        for (float v : y) ASSERT_TRUE(std::isfinite(v));
        EXPECT_LE(plugin->processor()->getTailSamples(), static_cast<uint32>(8 * c.rate));
        ASSERT_TRUE(plugin->setActive(false));
    }
}
