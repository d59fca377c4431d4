// Handles on several threads at once: each enhances its own channel correctly while they share
// only the process-wide logger, installed once by whichever creation comes first.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "speech/df.h"
#include "tests/support/Signals.h"

TEST(SpeechThreads, ConcurrentHandlesStayIndependent) {
    const std::string unity = std::string(ORVANE_SOURCE_DIR) + "/tests/data/models/unity.tar.gz";
    constexpr int kThreads = 4;
    std::vector<double> deviation(kThreads, 1.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            DFState* st = df_create(unity.c_str(), t % 2 ? "warn" : nullptr, 36.0f);
            if (st == nullptr) return;
            const auto in = testsignals::testSignal(60 * 480, unsigned(t + 1));
            std::vector<float> out(in.size());
            for (size_t h = 0; h < 60; ++h) {
                df_process_frame(st, in.data() + h * 480, out.data() + h * 480);
                df_set_post_filter_beta(st, -1.0f);  // logs a warning from every thread with a level
                while (char* msg = df_next_log_msg(st)) df_free_log_msg(msg);
            }
            deviation[size_t(t)] = testsignals::maxDeviation(out, in, 1440, 4 * 480);
            df_free(st);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_LT(deviation[size_t(t)], 2e-6) << t;
}
