// The audio side of Davev Eruzo never allocates, frees, locks, sleeps or waits while the worker
// runs the unity model and its processed blocks play.

#include "tests/clean/CleanTestSupport.h"
#include "tests/realtime/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

using orvane::CleanEngine;

TEST(CleanRealtime, ProcessWithTheWorkerRunningNeverAllocatesLocksOrWaits) {
    for (double rate : {48000.0, 44100.0}) {
        auto engine = std::make_unique<CleanEngine>();
        clean_test::prepare(*engine, rate, ORVANE_CLEAN_UNITY_MODEL, true);
        engine->amount = 1.0f;
        engine->enabled = true;
        for (int wait = 0; wait < 500 && !engine->ready; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(engine->ready);

        const clean_test::Stereo in = clean_test::noise(static_cast<std::size_t>(engine->hop) * 200);
        std::mt19937 random(5);
        std::size_t wetSamples = 0;
        rtguard::reset();
        for (std::size_t n = 0; n < in.L.size();) {
            // Between host blocks the worker gets time to keep up, as it would in real time.
            while (engine->blockCount > engine->processedCount + 3)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            const std::size_t block = std::min<std::size_t>(1 + random() % 1024, in.L.size() - n);
            rtguard::Section watch;
            for (std::size_t end = n + block; n < end; ++n) {
                float L = in.L[n], R = in.R[n], dryL = 0.0f, dryR = 0.0f;
                clean_test::step(*engine, L, R, dryL, dryR, n % 5000 < 200);
                if (engine->wet > 0.5f) ++wetSamples;
            }
        }
        const rtguard::Counts seen = rtguard::counts();
        EXPECT_EQ(seen.total(), 0u) << "first offending call " << (seen.first ? seen.first : "?");
        EXPECT_GT(wetSamples, in.L.size() / 2);  // the processed path really played
    }
}
