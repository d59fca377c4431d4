// The plug-in's whole process call, through the VST3 interface of the built bundle, never
// allocates, frees, locks, sleeps or waits: parameter changes, host bypass, 32- and 64-bit
// buffers, mono and stereo, blocks from 1 frame to past the prepared maximum.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/Parameters.h"
#include "platform/kit/HostBypass.h"
#include "tests/realtime/RealtimeGuard.h"
#include "tools/host/PluginHost.h"

namespace {

// Length of each test buffer and upper bound of the random block sizes, so no block can run past
// the buffers.
constexpr int kMaxBlock = 4096;

// One parameter and its value in plain units; it is converted to the normalized range only when
// the changes are built.
struct Setting {
    orvane::Param param;
    double plain;
};

// Every section and module on, at moderate amounts.
using P = orvane::Param;
const Setting kEverythingOn[] = {
    {P::Boost, 40},       {P::ClearVoice, 60}, {P::Tone, 30},     {P::Timbre, 0.4},    {P::Dereverb, 50},
    {P::Deess, 50},       {P::Declip, 50},     {P::Dehum, 60},    {P::Declick, 60},    {P::Wind, 60},
    {P::Debreath, 60},    {P::Deplosive, 60},  {P::FxReverb, 50}, {P::FxStereo, 50},   {P::FxDelay, 50},
    {P::LevelerOn, 1},    {P::ShapeOn, 1},     {P::CleanupOn, 1}, {P::LowCutOn, 1},    {P::HighCutOn, 1},
    {P::DehumOn, 1},      {P::DeclickOn, 1},   {P::WindOn, 1},    {P::UpwardOn, 1},    {P::DebreathOn, 1},
    {P::DeplosiveOn, 1},  {P::GateOn, 1},      {P::ExpandOn, 1},  {P::SidechainOn, 1}, {P::WarmthOn, 1},
    {P::ClearVoiceOn, 1}, {P::DereverbOn, 1},  {P::DeessOn, 1},   {P::DeclipOn, 1},    {P::FxOn, 1},
    {P::FxReverbOn, 1},   {P::FxStereoOn, 1},  {P::FxDelayOn, 1}, {P::Demusic, 40},
};

// Plays 300 blocks of changing sizes with every module on, automation and host bypass, each
// process call watched by the guard.
void playUnderGuard(const std::vector<int>& channelCounts, const std::vector<bool>& sampleSizes) {
    // These outlive the plug-ins made from them: the application keeps a pointer to the run loop,
    // and both are declared before the module so that they are destroyed after it.
    std::string error;
    host::ManualRunLoop runLoop;
    host::HostApplication app(&runLoop);
    auto module = host::Module::load(std::string(ORVANE_BINARY_DIR) + "/OrvaneIntegratedPOC.vst3", error);
    ASSERT_TRUE(module) << error;

    for (int channels : channelCounts) {
        // false runs 32-bit buffers, true 64-bit; each pairing with a channel count gets a fresh
        // plug-in.
        for (bool use64 : sampleSizes) {
            auto plugin = host::Plugin::create(*module, &app, error);
            ASSERT_TRUE(plugin) << error;
            ASSERT_TRUE(plugin->setChannels(channels));
            // Prepared for 1024 frames while blocks reach 4096, so many calls exceed the prepared
            // size by up to four times.
            ASSERT_TRUE(plugin->setup(48000.0, 1024, false, use64));
            ASSERT_TRUE(plugin->setActive(true));
            ASSERT_TRUE(plugin->setProcessing(true));

            host::ParameterChanges everything, bypassOn, bypassOff;
            for (const Setting& s : kEverythingOn) {
                // The host-side id is the parameter's index, and the controller does the
                // conversion because parameter changes carry normalized values.
                const auto id = static_cast<vst3::ParamID>(orvane::indexOf(s.param));
                everything.set(id, plugin->controller()->plainParamToNormalized(id, s.plain));
            }
            bypassOn.set(kit::kHostBypassParamId, 1.0);
            bypassOff.set(kit::kHostBypassParamId, 0.0);

            // Buffers 0 and 1 are the inputs, 2 and 3 the outputs. Both sample formats are filled
            // on every block, and use64 picks which set is passed.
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
            // Cleared after set-up and buffer allocation, so the counts below cover this
            // configuration's 300 blocks and nothing earlier.
            rtguard::reset();
            for (int block = 0; block < 300; ++block) {
                // Block 0 has 1 frame, blocks 1 to 3 have 4096, and later ones a random size. The
                // full set of parameter changes therefore arrives with a block of the largest
                // size, and bypass holds from block 100 up to block 120.
                const int n = block < 4 ? (block == 0 ? 1 : kMaxBlock) : size(rng);
                // phase carries on across blocks, so the tone has no break where block sizes
                // change. The right channel is the left inverted, which keeps the two inputs
                // different.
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
                // phase has already moved past this block, so n is taken off to get its first
                // frame: after blocks of 1 and 4096 frames phase is 4097, and block 1 starts at 1.
                context.projectTimeSamples = phase - n;
                vst3::tresult r;
                {
                    rtguard::Section watch;
                    r = use64 ? plugin->process(din, dout, n, changes, &context)
                              : plugin->process(fin, fout, n, changes, &context);
                }
                // Checked after the section has closed, so the assertion's own work is not
                // counted.
                ASSERT_EQ(r, vst3::kResultOk);
            }
            const rtguard::Counts c = rtguard::counts();
            EXPECT_EQ(c.total(), 0u) << "channels " << channels << (use64 ? " 64-bit" : " 32-bit")
                                     << ": first offending call " << (c.first ? c.first : "?");
        }
    }
}

}  // namespace

TEST(PluginRealtime, ProcessCallNeverAllocatesLocksOrWaits) { playUnderGuard({1, 2}, {false, true}); }

TEST(PluginRealtime, RecordingTheHostCallTraceNeverAllocatesLocksOrWaits) {
    char folder[] = "/tmp/orvane-rt-trace-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::setenv("TMPDIR", folder, 1);
    ::setenv("ORVANE_HOST_TRACE", "1", 1);
    // One channel count and one sample size make a single instance, hence the single file expected
    // below. A fatal assertion in there returns from the helper alone, so the variables are still
    // unset afterwards.
    playUnderGuard({2}, {false});
    ::unsetenv("ORVANE_HOST_TRACE");
    ::unsetenv("TMPDIR");
    // The trace was on: the instance wrote its file.
    std::size_t files = 0;
    // Adds 1 for each entry that is not empty; an empty file does not count as a recorded trace.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.file_size() > 0;
    std::filesystem::remove_all(folder);
    EXPECT_EQ(files, 1u);
}
