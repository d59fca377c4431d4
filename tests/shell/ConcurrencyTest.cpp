// The audio thread runs blocks while the main thread restores states, applies favourites, makes
// editor gestures and runs the idle timer. Run under TSan in CI; here it also checks that a
// favourite applied during playback is what the parameters hold afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "shell/OrvaneIntegratedPOC.h"
#include "tests/shell/OneBlock.h"
#include "tools/host/HostObjects.h"

using namespace orvane;

namespace {
struct Release {
    void operator()(OrvaneIntegratedPOC* p) const { p->release(); }
};
}  // namespace

TEST(ShellConcurrency, PlaybackBesideRestoresFavouritesAndIdleTicks) {
    std::unique_ptr<OrvaneIntegratedPOC, Release> plug(new OrvaneIntegratedPOC(kit::InstanceInfo{}));
    host::RecordingComponentHandler handler;
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, 256, 48000.0};
    ASSERT_EQ(plug->setupProcessing(setup), vst3::kResultOk);
    ASSERT_EQ(plug->setActive(1), vst3::kResultOk);

    std::vector<uint8_t> state;
    {
        host::MemoryStream s;
        ASSERT_EQ(plug->getState(&s), vst3::kResultOk);
        state = s.bytes();
    }

    std::atomic<bool> done{false};
    std::thread audio([&] {
        shelltest::OneBlock block(256);
        long n = 0;
        while (!done.load()) {
            for (int i = 0; i < 256; ++i, ++n)
                block.left[i] = block.right[i] = 0.1f * std::sin(0.01f * static_cast<float>(n));
            block.run(*plug);
        }
    });

    FavoriteValues favourite;
    for (std::size_t k = 0; k < favourite.size(); ++k)
        favourite[k] = spec(kFavoriteParameters[k]).defaultValue;
    favourite[favoriteSlot(Param::Boost)] = 50.0;
    favourite[favoriteSlot(Param::Threshold)] = -10.0;
    for (int round = 0; round < 40; ++round) {
        host::MemoryStream s(state);
        plug->setState(&s);
        plug->setUIParameter(Param::Boost, 20.0 + round);
        plug->setUIParameter(Param::WindOn, round % 2);
        plug->OnIdle();
        plug->applyFavorite(favourite);
        plug->listen.exchange(round % 21);
        for (int k = 0; k < 3; ++k) {
            plug->OnIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    plug->listen.exchange(0);
    // Let a few blocks run, then a few ticks: the favourite stands.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int k = 0; k < 5; ++k) {
        plug->OnIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(plug->param(Param::Threshold)->Value(), -10.0);
    EXPECT_EQ(plug->param(Param::Boost)->Value(), 50.0);
}
