// The plug-in's whole process call, through the VST3 interface of the built bundle, never
// allocates, frees, locks, sleeps or waits: parameter changes, host bypass, 32- and 64-bit
// buffers, mono and stereo, blocks from 1 frame to past the prepared maximum.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/realtime/RealtimeGuard.h"
#include "tools/host/PluginHost.h"

namespace {

constexpr int kMaxBlock = 4096;

struct Switch {
    vst3::ParamID id;
    double plain;
};

// Every section and module on, at moderate amounts.
const Switch kEverythingOn[] = {
    {0, 40},  {1, 60},  {2, 30},  {3, 0.4}, {4, 50},  {5, 50}, {6, 50}, {26, 60}, {27, 60}, {28, 60},
    {29, 60}, {30, 60}, {31, 50}, {32, 50}, {33, 50}, {43, 1}, {44, 1}, {45, 1},  {48, 1},  {49, 1},
    {50, 1},  {51, 1},  {52, 1},  {53, 1},  {56, 1},  {57, 1}, {62, 1}, {63, 1},  {64, 1},  {66, 1},
    {67, 1},  {68, 1},  {69, 1},  {70, 1},  {71, 1},  {72, 1}, {73, 1}, {74, 1},  {76, 40},
};

}  // namespace

TEST(PluginRealtime, ProcessCallNeverAllocatesLocksOrWaits) {
    std::string error;
    host::ManualRunLoop runLoop;
    host::HostApplication app(&runLoop);
    auto module = host::Module::load(std::string(ORVANE_BINARY_DIR) + "/OrvaneIntegratedPOC.vst3", error);
    ASSERT_TRUE(module) << error;

    for (int channels : {1, 2}) {
        for (bool use64 : {false, true}) {
            auto plugin = host::Plugin::create(*module, &app, error);
            ASSERT_TRUE(plugin) << error;
            ASSERT_TRUE(plugin->setChannels(channels));
            ASSERT_TRUE(plugin->setup(48000.0, 1024, false, use64));
            ASSERT_TRUE(plugin->setActive(true));
            ASSERT_TRUE(plugin->setProcessing(true));

            host::ParameterChanges everything, bypassOn, bypassOff;
            for (const Switch& s : kEverythingOn)
                everything.set(s.id, plugin->controller()->plainParamToNormalized(s.id, s.plain));
            bypassOn.set(65536, 1.0);
            bypassOff.set(65536, 0.0);

            std::vector<float> f[4];
            std::vector<double> d[4];
            for (int c = 0; c < 4; ++c) {
                f[c].assign(kMaxBlock, 0.0f);
                d[c].assign(kMaxBlock, 0.0);
            }
            float* fin[2] = {f[0].data(), f[1].data()};
            float* fout[2] = {f[2].data(), f[3].data()};
            double* din[2] = {d[0].data(), d[1].data()};
            double* dout[2] = {d[2].data(), d[3].data()};
            vst3::ProcessContext context{};
            context.state = vst3::ProcessContext::kPlaying;
            context.sampleRate = 48000.0;

            std::mt19937 rng(11);
            std::uniform_int_distribution<int> size(1, kMaxBlock);
            std::normal_distribution<double> noise(0.0, 0.1);
            long phase = 0;
            rtguard::reset();
            for (int block = 0; block < 300; ++block) {
                const int n = block < 4 ? (block == 0 ? 1 : kMaxBlock) : size(rng);
                for (int i = 0; i < n; ++i, ++phase) {
                    const double x = 0.3 * std::sin(0.02 * phase) + noise(rng);
                    f[0][i] = static_cast<float>(x);
                    f[1][i] = static_cast<float>(-x);
                    d[0][i] = x;
                    d[1][i] = -x;
                }
                // The block after set-up takes the parameters as they stand; the changes come with
                // the next one, so the linking rules run under the guard.
                host::ParameterChanges* changes =
                    block == 1 ? &everything
                               : (block == 100 ? &bypassOn : (block == 120 ? &bypassOff : nullptr));
                context.projectTimeSamples = phase - n;
                vst3::tresult r;
                {
                    rtguard::Section watch;
                    r = use64 ? plugin->process(din, dout, n, changes, &context)
                              : plugin->process(fin, fout, n, changes, &context);
                }
                ASSERT_EQ(r, vst3::kResultOk);
            }
            const rtguard::Counts c = rtguard::counts();
            EXPECT_EQ(c.total(), 0u) << "channels " << channels << (use64 ? " 64-bit" : " 32-bit")
                                     << ": first offending call " << (c.first ? c.first : "?");
        }
    }
}
