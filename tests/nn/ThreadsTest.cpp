// One plan shared by runners on several threads: each thread gets exactly the frames a lone runner
// gives for its inputs.
#include "ModelNetworksFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

// The expected frames are computed one after another before any thread starts. Each thread's
// inputs get a new lone runner, so every sequence begins from the initial state, as the threaded
// runners do.
TEST(SharedPlan, RunnersOnSeveralThreadsMatchALoneRunner) {
    constexpr int kThreads = 4;
    constexpr int kFrames = 25;
    nn::test::LoadedModel m("tiny.tar.gz");
    const auto plan = m.plans["df_dec.onnx"];
    // per thread: its input frames and the outputs a lone runner gives for them
    std::vector<std::vector<std::vector<std::vector<float>>>> inputs(kThreads);
    std::vector<std::vector<std::vector<float>>> expected(kThreads);
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    int64_t outSize = 1;
    for (auto x : plan->outputShape(0)) outSize *= x;
    for (int t = 0; t < kThreads; ++t) {
        nn::Runner lone(plan);
        for (int f = 0; f < kFrames; ++f) {
            std::vector<std::vector<float>> frame;
            std::vector<const float*> ptrs;
            for (size_t i = 0; i < plan->inputCount(); ++i) {
                int64_t n = 1;
                for (auto x : plan->inputShape(i)) n *= x;
                frame.emplace_back(size_t(n));
                for (auto& v : frame.back()) v = d(rng);
                // The pointer stays valid when `frame` grows, because moving a vector keeps its
                // heap buffer.
                ptrs.push_back(frame.back().data());
            }
            lone.run(ptrs.data());
            // Copied, since the next run of the same runner produces new output.
            expected[size_t(t)].emplace_back(lone.output(0), lone.output(0) + outSize);
            inputs[size_t(t)].push_back(std::move(frame));
        }
    }
    // Each thread increments only its own element, so plain ints need no lock. Mismatches are
    // counted and judged after the join, outside the threads.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The runner is built inside the thread, so constructing runners from the shared plan
            // may overlap as well as running them.
            nn::Runner r(plan);
            for (int f = 0; f < kFrames; ++f) {
                std::vector<const float*> ptrs;
                for (const auto& v : inputs[size_t(t)][size_t(f)]) ptrs.push_back(v.data());
                r.run(ptrs.data());
                for (int64_t j = 0; j < outSize; ++j)
                    if (r.output(0)[j] != expected[size_t(t)][size_t(f)][size_t(j)]) ++mismatches[size_t(t)];
            }
        });
    // Joining first makes the threads' counts visible here and keeps the captured locals alive
    // until the last thread is done.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

}  // namespace
