// A jump of the host's playhead: the chain's delay lines still hold audio from before the jump, so
// the plug-in outputs silence for exactly its latency, until the first sample recorded after the
// jump comes out. Offline renders are never muted, and an empty block is no jump.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/integration/HostFixture.h"

using testhost::PluginTest;

namespace {

constexpr int kBlock = 512;

struct Played {
    std::vector<float> out;
    std::size_t jumpAt = 0;  // output index of the first sample after the jump
};

// Plays a steady tone in blocks while the playhead advances; at block `jumpBlock` it jumps ahead.
// An empty block is sent before block `emptyBefore`.
Played play(host::Plugin& plugin, double rate, int blocks, int jumpBlock, int emptyBefore) {
    Played p;
    std::vector<float> in(kBlock), out(kBlock);
    float* ip[2] = {in.data(), in.data()};
    float* op[2] = {out.data(), out.data()};
    vst3::ProcessContext context{};
    context.sampleRate = rate;
    context.state = vst3::ProcessContext::kPlaying;
    long long position = 0;
    std::size_t written = 0;
    for (int b = 0; b < blocks; ++b) {
        if (b == jumpBlock) {
            position += 480000;
            p.jumpAt = written;
        }
        if (b == emptyBefore) {
            context.projectTimeSamples = position;
            EXPECT_EQ(plugin.process(ip, op, 0, nullptr, &context), vst3::kResultOk);
        }
        for (int i = 0; i < kBlock; ++i)
            in[std::size_t(i)] =
                float(0.25 * std::sin(2 * M_PI * 440.0 * double(written + std::size_t(i)) / rate));
        context.projectTimeSamples = position;
        EXPECT_EQ(plugin.process(ip, op, kBlock, nullptr, &context), vst3::kResultOk);
        p.out.insert(p.out.end(), out.begin(), out.end());
        position += kBlock;
        written += kBlock;
    }
    return p;
}

std::size_t zerosFrom(const std::vector<float>& x, std::size_t from) {
    std::size_t n = 0;
    while (from + n < x.size() && x[from + n] == 0.0f) ++n;
    return n;
}

}  // namespace

TEST_F(PluginTest, APlayheadJumpMutesExactlyTheLatency) {
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        SetUp();
        ASSERT_TRUE(plugin->setChannels(2));
        ASSERT_TRUE(plugin->setup(rate, kBlock, false, false));
        ASSERT_TRUE(plugin->setActive(true));
        ASSERT_TRUE(plugin->setProcessing(true));
        const std::size_t latency = plugin->processor()->getLatencySamples();
        const int blocks = int(4 * latency / kBlock) + 8;
        const Played p = play(*plugin, rate, blocks, blocks / 2, blocks / 4);
        // The tone plays without a gap up to the jump, across the empty block too.
        for (std::size_t i = latency + 1; i < p.jumpAt; ++i) ASSERT_NE(p.out[i], 0.0f) << i;
        // Then silence of exactly the latency, and the tone again.
        EXPECT_EQ(zerosFrom(p.out, p.jumpAt), latency);
        TearDown();
    }
}

TEST_F(PluginTest, OfflineRendersAreNeverMutedByAJump) {
    ASSERT_TRUE(plugin->setChannels(2));
    ASSERT_TRUE(plugin->setup(48000.0, kBlock, true, false));
    ASSERT_TRUE(plugin->setActive(true));
    ASSERT_TRUE(plugin->setProcessing(true));
    const std::size_t latency = plugin->processor()->getLatencySamples();
    const int blocks = int(4 * latency / kBlock) + 8;
    const Played p = play(*plugin, 48000.0, blocks, blocks / 2, blocks / 4);
    for (std::size_t i = latency + 1; i < p.out.size(); ++i) ASSERT_NE(p.out[i], 0.0f) << i;
}
