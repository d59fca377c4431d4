// Davev Eruzo with its worker racing the audio side: random host block sizes, random model
// delays, the audio side running ahead by a random number of blocks (late blocks and dropped
// input), the model switched off and on. With the unity model every sample must equal the dry
// path, whatever was dropped or late.

#include "tests/clean/CleanTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

using orvane::CleanEngine;
using namespace clean_test;

namespace {

// The speech library's denoiser, its frames now and then late by up to 3 ms.
class LateFrames final : public orvane::StereoDenoiser {
public:
    explicit LateFrames(std::unique_ptr<orvane::StereoDenoiser> model) : model(std::move(model)) {}
    std::size_t frameLength() const override { return model->frameLength(); }
    void processFrames(const float* inL, float* outL, const float* inR, float* outR) override {
        if (random() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        model->processFrames(inL, outL, inR, outR);
    }

private:
    std::unique_ptr<orvane::StereoDenoiser> model;
    std::minstd_rand random{99};
};

class LateLibrary final : public orvane::DenoiserLibrary {
public:
    std::unique_ptr<orvane::StereoDenoiser> open(const std::string& path, float limitDb) override {
        auto model = orvane::speechLibrary().open(path, limitDb);
        return model ? std::make_unique<LateFrames>(std::move(model)) : nullptr;
    }
};

TEST(CleanThreadedTest, OutputEqualsTheDryPathWhateverTheWorkerTiming) {
    constexpr std::size_t kFrames = 480 * 400;
    constexpr double kTolerance = 1e-4;
    const Stereo in = noise(kFrames, 11);
    std::mt19937 random(2024);

    LateLibrary late;
    auto engine = std::make_unique<CleanEngine>();
    engine->setDenoiserLibrary(late);
    prepare(*engine, 48000.0, ORVANE_CLEAN_UNITY_MODEL, true);
    engine->amount = 1.0f;
    engine->enabled = true;

    bool modelOn = true;
    std::uint64_t lead = 4;  // blocks the audio side may run ahead of the worker
    std::size_t wetSamples = 0;
    std::size_t n = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (n < kFrames) {
        // Mostly on time, sometimes late (past the 8-block play lag), sometimes so far ahead
        // that the input queue overflows.
        if (random() % 16 == 0) {
            const unsigned pick = random() % 20;
            lead = pick < 15 ? 2 + random() % 5 : pick < 18 ? 9 + random() % 4 : 36 + random() % 10;
        }
        // Switched off for a while, or only for one host block (the worker sees it while the
        // audio side plays on with the blocks processed before).
        if (random() % 60 == 0) modelOn = !modelOn;
        engine->enabled = modelOn && random() % 80 != 0;
        if (random() % 20 == 0) engine->amount = 0.3f + 0.7f * static_cast<float>(random() % 100) / 100.0f;
        while (engine->blockCount > engine->processedCount + lead && !engine->failed &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));

        const std::size_t block = std::min<std::size_t>(1 + random() % 1024, kFrames - n);
        for (std::size_t i = 0; i < block; ++i, ++n) {
            float L = in.L[n], R = in.R[n], dryL = 0.0f, dryR = 0.0f;
            step(*engine, L, R, dryL, dryR, false);
            ASSERT_NEAR(L, dryL, kTolerance) << "sample " << n;
            ASSERT_NEAR(R, dryR, kTolerance) << "sample " << n;
            if (engine->wet > 0.25f) ++wetSamples;
        }
    }
    ASSERT_FALSE(engine->failed);
    // The processed path really played for a good part of the run.
    EXPECT_GT(wetSamples, kFrames / 10);
}

}  // namespace
