// The engine's process call never allocates, frees, locks, sleeps or waits, with every module
// switched on, in every listen value, mono and stereo, at block sizes from 1 to 4096 frames and one of 8192.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/ListenModes.h"
#include "tests/demusic/DeMusicFixtures.h"
#include "tests/engine/EngineHarness.h"
#include "tests/realtime/RealtimeGuard.h"

namespace {

constexpr int kMaxBlock = 4096;
constexpr int kLargestBlock = 8192;  // once, beyond what hosts usually send

void expectClean(const rtguard::Counts& c, const char* what) {
    EXPECT_EQ(c.total(), 0u) << what << ": first offending call " << (c.first ? c.first : "?")
                             << " (allocations " << c.allocations << ", frees " << c.frees << ", locks "
                             << c.locks << ", sleeps " << c.sleeps << ", waits " << c.waits << ")";
}

}  // namespace

TEST(RealtimeGuard, SeesAllocationLockAndSleepOnlyInsideASection) {
    rtguard::reset();
    {
        void* volatile p = std::malloc(64);
        std::free(p);
    }
    EXPECT_EQ(rtguard::counts().total(), 0u);
    {
        rtguard::Section watch;
        void* volatile p = std::malloc(64);
        std::free(p);
        auto q = std::make_unique<int>(3);
        std::mutex m;
        m.lock();
        m.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
    const rtguard::Counts c = rtguard::counts();
    EXPECT_GE(c.allocations, 2u);
    EXPECT_GE(c.frees, 2u);
    EXPECT_GE(c.locks, 1u);
    EXPECT_GE(c.sleeps, 1u);
}

TEST(EngineRealtime, ProcessNeverAllocatesLocksOrWaits) {
    for (double rate : {44100.0, 48000.0}) {
        auto engine = std::make_unique<orvane::Engine>();
        // With the unity model the worker really runs and processed blocks come back.
        const std::string unity = std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/unity.tar.gz";
        engine->prepare(rate, kMaxBlock, std::filesystem::exists(unity) ? unity : "/nonexistent/model.tar.gz",
                        100.0f);
        engine->activate();
        engine->preview();  // every block also records for the leveler preview
        for (int wait = 0; wait < 500 && std::filesystem::exists(unity) && !engine->status().cleanReady;
             ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        std::vector<double> inL(kLargestBlock), inR(kLargestBlock), outL(kLargestBlock), outR(kLargestBlock);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> sample(-0.8, 0.8);
        std::uniform_int_distribution<int> size(1, kMaxBlock);
        orvane::Controls c = enginetest::everythingOn();

        rtguard::reset();
        double position = 0.0;
        for (int block = 0; block < 400; ++block) {
            int n = block < 3 ? (block == 0 ? 1 : block == 1 ? kLargestBlock : 0) : size(rng);
            if (block % 17 == 0) n = 1;
            for (int i = 0; i < n; ++i) {
                inL[i] = sample(rng);
                inR[i] = sample(rng);
            }
            c.listen = block % 23 < 21 ? block % 23 : 0;  // every listen value, normal most often
            c.fxListen = c.listen == 0 ? block % 4 : 0;
            c.bypass = block % 11 == 5;
            orvane::BlockTime time;
            time.sourceSeconds = position / rate;
            time.valid = block % 13 != 0;
            time.jumped = block % 97 == 50;
            const bool mono = block % 2 == 1;
            {
                rtguard::Section watch;
                if (mono)
                    engine->process(inL.data(), inL.data(), outL.data(), outL.data(), n, c, time);
                else
                    engine->process(inL.data(), inR.data(), outL.data(), outR.data(), n, c, time);
            }
            position += n;
            const rtguard::Counts seen = rtguard::counts();
            if (seen.total() != 0) {
                ADD_FAILURE() << "block " << block << " of " << n << " frames, listen " << c.listen
                              << (mono ? ", mono" : ", stereo") << " at " << rate << " Hz";
                expectClean(seen, "Engine::process");
                return;
            }
        }
        expectClean(rtguard::counts(), "Engine::process");
    }
}

// With a stem loaded and matched, observing the input and removing the music stay real-time
// safe: the lock check on every block, a capture when the lock is lost, and the subtraction.
TEST(EngineRealtime, DeMusicWithAMatchedStemNeverAllocatesLocksOrWaits) {
    using namespace demusic_test;
    Sandbox box;
    const double rate = 44100.0;
    const Tones programme(3);
    const std::vector<float> mix = sample(programme, 48000.0, 10.0);  // longer than the blocks below
    ASSERT_TRUE(orvane::stemfile::write(box.home / "stem.ovdm", 48000, mix, mix));
    Sandbox::rendererStem(box.home / "stem.ovdm");

    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare(rate, kMaxBlock, "/nonexistent/model.tar.gz", 100.0f);
    engine->activate();
    orvane::DeMusicFile& music = engine->deMusic();
    music.request(box.source());
    ASSERT_EQ(settledStatus(music), orvane::kDeMusicLoaded);

    orvane::Controls c = enginetest::everythingOn();
    c.demusic = 100.0f;
    std::vector<double> inL(kMaxBlock), inR(kMaxBlock), outL(kMaxBlock), outR(kMaxBlock);
    rtguard::reset();
    bool matched = false;
    std::int64_t position = 0;
    for (int block = 0; block < 600; ++block) {
        const int n = 64 + (block * 37) % 1000;
        // The programme from its start; for a while in the middle, other audio that breaks the lock.
        const bool other = block >= 300 && block < 310;
        for (int i = 0; i < n; ++i) {
            const double t = double(position + i) / rate;
            inL[i] = other ? 0.3 * std::sin(t * 900.0) : programme.l(t);
            inR[i] = other ? 0.3 * std::cos(t * 700.0) : programme.r(t);
        }
        c.listen = block % 50 == 7 ? orvane::kListenMusic : orvane::kListenNormal;
        orvane::BlockTime time;
        time.sourceSeconds = double(position) / rate;
        {
            rtguard::Section watch;
            music.observe(inL.data(), inR.data(), n, rate, time.sourceSeconds, true);
            engine->process(inL.data(), inR.data(), outL.data(), outR.data(), n, c, time);
        }
        matched = matched || music.locked.load();
        position += n;
        // Give the worker time to fit a capture, as a real-time host's blocks would.
        if (music.capturePending.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(matched);
    EXPECT_TRUE(music.locked.load());  // matched again after the other audio
    expectClean(rtguard::counts(), "DeMusicFile::observe and Engine::process with a matched stem");
}
