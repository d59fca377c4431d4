// The voice assistant's measurement runs in the plug-in's audio callback: a whole measurement,
// with the host-call trace on, never allocates, frees, locks, sleeps or waits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "shell/OrvaneIntegratedPOC.h"
#include "tests/realtime/RealtimeGuard.h"
#include "tests/shell/OneBlock.h"

// Builds the plug-in with its trace on, starts an assistant measurement, then plays noise for just
// over nine seconds with each audio block inside a guard section. Set-up and activation come
// before beginAssistant, and the counts are cleared after all three, so the total belongs to the
// blocks alone. Guard state is kept per thread, so reset, sections and the final reading stay on
// this thread.
TEST(AssistantRealtime, AWholeMeasurementWithTheTraceOnNeverAllocatesLocksOrWaits) {
    char folder[] = "/tmp/orvane-rt-assistant-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::setenv("TMPDIR", folder, 1);
    ::setenv("ORVANE_HOST_TRACE", "1", 1);
    auto* plug = new orvane::OrvaneIntegratedPOC(kit::InstanceInfo{});
    ::unsetenv("ORVANE_HOST_TRACE");
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(plug->trace().on());

    constexpr int kBlock = 512;
    constexpr double kRate = 48000.0;
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, kBlock, kRate};
    ASSERT_EQ(plug->setupProcessing(setup), vst3::kResultOk);
    ASSERT_EQ(plug->setActive(true), vst3::kResultOk);
    plug->beginAssistant(2);

    shelltest::OneBlock block(kBlock);
    vst3::ProcessContext context{};
    context.state = vst3::ProcessContext::kPlaying;
    context.sampleRate = kRate;
    block.setContext(&context);

    std::mt19937 rng(2);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    rtguard::reset();
    // 9 s at 48 kHz is 432000 frames, so b runs from 0 to 843: 844 blocks, 432128 frames.
    for (int b = 0; b * kBlock < 9 * kRate; ++b) {
        for (int i = 0; i < kBlock; ++i) block.left[i] = block.right[i] = noise(rng);
        context.projectTimeSamples = static_cast<vst3::TSamples>(b) * kBlock;
        {
            rtguard::Section watch;
            ASSERT_EQ(block.run(*plug), vst3::kResultOk);
        }
        if (b % 2 == 1) plug->OnIdle();  // the idle timer, about every 20 ms, outside the watch
    }
    const rtguard::Counts c = rtguard::counts();
    EXPECT_EQ(c.total(), 0u) << "first offending call " << (c.first ? c.first : "?");
    EXPECT_FALSE(plug->assistantActive()) << "the measurement finished and its suggestion was applied";
    EXPECT_GT(plug->param(orvane::Param::Boost)->Value(), 0.0);
    // The instance is let go before the folder it was given as TMPDIR is deleted.
    plug->release();
    std::filesystem::remove_all(folder);
}
