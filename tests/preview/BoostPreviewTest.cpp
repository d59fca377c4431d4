// Leveler preview: request/result hand-over with the worker, continued versus fresh renders,
// generations across engine preparations, the delta view, and the editor's try-lock fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "engine/BoostPreview.h"
#include "engine/Engine.h"
#include "tests/engine/EngineHarness.h"

namespace {

using orvane::BoostPreview;
using orvane::PreviewRequest;
using orvane::PreviewResult;
using namespace std::chrono_literals;

constexpr double kRate = 48000.0;

// Speech-like test material: bursts of a 180 Hz tone under a slow envelope, at `level`.
float material(std::uint64_t i, float level) {
    const double t = static_cast<double>(i) / kRate;
    const double envelope = 0.5 + 0.5 * std::sin(2.0 * M_PI * 1.3 * t);
    return level * static_cast<float>(envelope * std::sin(2.0 * M_PI * 180.0 * t));
}

// Plays the audio thread: records `frames` frames in blocks of 480 and publishes each block.
void play(BoostPreview& p, std::uint64_t from, std::uint64_t frames, float level) {
    for (std::uint64_t i = from; i < from + frames; ++i) {
        const float v = material(i, level);
        p.record(v, 0.5f * v, v, 0.5f * v);
        if ((i + 1) % 480 == 0) p.publish();
    }
    p.publish();
}

PreviewRequest leveling(double windowSeconds, int bucketSamples = 480) {
    PreviewRequest r;
    r.settings.threshold = -30.0f;
    r.settings.ratio = 4.0f;
    r.settings.makeup = 6.0f;
    r.settings.limiter_section_active = true;
    r.sampleRate = kRate;
    r.windowSeconds = windowSeconds;
    r.bucketSamples = bucketSamples;
    return r;
}

// Posts and waits for the result that covers `endBucket` (the editor's fetch, polled).
std::unique_ptr<PreviewResult> renderUpTo(BoostPreview& p, const PreviewRequest& r, std::uint64_t endBucket) {
    p.post(r);
    auto out = std::make_unique<PreviewResult>();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (p.tryFetch(*out) && out->endBucket == endBucket) return out;
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no result up to bucket " << endBucket;
    return out;
}

bool sameBuckets(const PreviewResult& a, const PreviewResult& b) {
    return std::memcmp(a.peakIn, b.peakIn, sizeof a.peakIn) == 0 &&
           std::memcmp(a.peakOut, b.peakOut, sizeof a.peakOut) == 0 &&
           std::memcmp(a.powerIn, b.powerIn, sizeof a.powerIn) == 0 &&
           std::memcmp(a.powerOut, b.powerOut, sizeof a.powerOut) == 0 && a.endBucket == b.endBucket;
}

TEST(BoostPreview, SameSettingsComparesEveryFieldByValue) {
    orvane::LevelerSettings a, b;
    EXPECT_TRUE(BoostPreview::sameSettings(a, a));
    b.warmth = a.warmth + 1.0f;
    EXPECT_FALSE(BoostPreview::sameSettings(a, b));
    b = a;
    b.limiter_section_active = !a.limiter_section_active;
    EXPECT_FALSE(BoostPreview::sameSettings(a, b));
    a.knee = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(BoostPreview::sameSettings(a, a));
}

TEST(BoostPreview, TwoContinuedRendersEqualOneFreshRenderBitForBit) {
    const PreviewRequest r = leveling(60.0);  // the window holds everything: the fresh render starts at 0
    auto continued = std::make_unique<BoostPreview>();
    play(*continued, 0, 96000, 0.8f);
    renderUpTo(*continued, r, 200);
    // Overwrite what was already rendered: a render that continues never reads it again.
    for (std::uint64_t i = 0; i < 96000; ++i) continued->ring[i].L.store(0.0f, std::memory_order_relaxed);
    play(*continued, 96000, 48000, 0.8f);
    const auto second = renderUpTo(*continued, r, 300);

    auto fresh = std::make_unique<BoostPreview>();
    play(*fresh, 0, 144000, 0.8f);
    const auto once = renderUpTo(*fresh, r, 300);

    EXPECT_TRUE(sameBuckets(*second, *once));
    EXPECT_GT(once->peakOut[250], 0.0f);
}

// Steady 1 kHz tone at 0.5: every bucket of 480 frames holds whole periods.
void playTone(BoostPreview& p, std::uint64_t from, std::uint64_t frames) {
    for (std::uint64_t i = from; i < from + frames; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i % 48) / 48.0));
        p.record(v, v, v, v);
    }
    p.publish();
}

// Power of the window's first bucket relative to the next one. A fresh render starts with a
// freshly prepared limiter whose first 5 ms (half a bucket) are silent, for the signal and the
// dry pair alike; a continued one runs on without a gap.
float firstBucketShare(const PreviewResult& r, std::uint64_t firstBucket) {
    return r.powerIn[firstBucket & 4095] / r.powerIn[(firstBucket + 1) & 4095];
}

TEST(BoostPreview, ContinuesOnlyWithinTheWindowAndWithTheSameSettings) {
    auto p = std::make_unique<BoostPreview>();
    PreviewRequest r = leveling(1.0);  // 100 buckets of 480
    r.settings.bypass = true;          // only the limiter's delay shapes the output
    playTone(*p, 0, 96000);
    auto res = renderUpTo(*p, r, 200);
    EXPECT_NEAR(firstBucketShare(*res, 100), 0.5f, 0.05f);  // fresh

    playTone(*p, 96000, 24000);  // half a window later: continued
    res = renderUpTo(*p, r, 250);
    EXPECT_NEAR(firstBucketShare(*res, 200), 1.0f, 0.05f);

    playTone(*p, 120000, 96000);  // two windows later: too far, fresh again
    res = renderUpTo(*p, r, 450);
    EXPECT_NEAR(firstBucketShare(*res, 350), 0.5f, 0.05f);

    PreviewRequest warmer = r;
    warmer.settings.warmth += 1.0f;
    playTone(*p, 216000, 4800);
    res = renderUpTo(*p, warmer, 460);
    EXPECT_NEAR(firstBucketShare(*res, 360), 0.5f, 0.05f);
}

TEST(BoostPreview, BucketCountFollowsTheWindow) {
    auto p = std::make_unique<BoostPreview>();
    play(*p, 0, 960000, 0.5f);  // 20 s
    PreviewRequest r = leveling(8.0, 266);
    auto res = renderUpTo(*p, r, 960000 / 266);
    int filled = 0;
    for (float v : res->peakIn) filled += v > 0.0f;
    EXPECT_EQ(filled, 1443);  // trunc(8 x 48000 / 266)

    r.windowSeconds = 0.0;
    res = renderUpTo(*p, r, 960000 / 266);
    filled = 0;
    for (float v : res->peakIn) filled += v > 0.0f;
    EXPECT_EQ(filled, 1);
}

TEST(BoostPreview, DeltaViewShowsOutputMinusInput) {
    auto p = std::make_unique<BoostPreview>();
    for (int i = 0; i < 96000; ++i) {
        const float v = (i % 480) < 240 ? 1.0f : -1.0f;  // full-scale square: detector at 0 dB
        p->record(v, v, 0.25f * v, 0.25f * v);
    }
    p->publish();
    PreviewRequest r = leveling(1.0);
    r.settings.threshold = -20.0f;
    r.settings.knee = 0.0f;
    r.settings.makeup = 0.0f;
    r.settings.delta_listen = true;
    r.settings.limiter_section_active = false;  // as in the delta listen mode
    auto res = renderUpTo(*p, r, 200);
    // Settled at -15 dB, so the difference has a peak of 1 - 10^(-15/20); the input is the leveler's.
    EXPECT_NEAR(res->peakOut[199], 1.0f - std::pow(10.0f, -0.75f), 1e-3f);
    EXPECT_FLOAT_EQ(res->peakIn[199], 1.0f);

    r.settings.bypass = true;
    res = renderUpTo(*p, r, 200);
    EXPECT_EQ(res->peakOut[199], 0.0f);
}

TEST(BoostPreview, PrepareDuringARenderNeverYieldsAStaleResult) {
    auto p = std::make_unique<BoostPreview>();
    const PreviewRequest r = leveling(4.0);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        play(*p, 0, 192000, 0.9f);  // old recording: loud
        p->post(r);
        std::this_thread::sleep_for(std::chrono::microseconds(round * 1500));
        p->prepare();
        const std::uint64_t generation = p->currentGeneration();
        play(*p, 0, 48000, 0.01f);  // new recording: quiet
        p->post(r);
        PreviewResult got;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        bool complete = false;
        while (!complete && std::chrono::steady_clock::now() < deadline) {
            if (p->tryFetch(got)) {
                ASSERT_EQ(got.generation, generation);
                ASSERT_LE(got.endBucket, 100u);
                for (float v : got.peakIn) ASSERT_LE(v, 0.01f);
                complete = got.endBucket == 100;
            }
            std::this_thread::sleep_for(200us);
        }
        EXPECT_TRUE(complete);
    }
}

TEST(BoostPreview, FirstResultAfterPrepareCoversOnlyTheNewRecording) {
    auto p = std::make_unique<BoostPreview>();
    const PreviewRequest r = leveling(8.0);
    play(*p, 0, 96000, 0.5f);
    const auto before = renderUpTo(*p, r, 200);
    p->prepare();
    EXPECT_NE(p->currentGeneration(), before->generation);
    PreviewResult none;
    EXPECT_FALSE(p->tryFetch(none));  // nothing fresh yet
    play(*p, 0, 4800, 0.5f);
    const auto after = renderUpTo(*p, r, 10);
    EXPECT_EQ(after->generation, p->currentGeneration());
    int filled = 0;
    for (float v : after->peakIn) filled += v > 0.0f;
    EXPECT_LE(filled, 10);
}

TEST(BoostPreview, FetchOnlyTryLocks) {
    auto p = std::make_unique<BoostPreview>();
    play(*p, 0, 48000, 0.5f);
    renderUpTo(*p, leveling(1.0), 100);
    p->post(leveling(1.0));
    std::this_thread::sleep_for(50ms);  // a result is waiting
    std::unique_lock<std::mutex> held(p->mutex);
    auto fetch = std::async(std::launch::async, [&] {
        PreviewResult out;
        return p->tryFetch(out);
    });
    ASSERT_EQ(fetch.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(fetch.get());
    held.unlock();
    PreviewResult out;
    bool fetched = false;
    for (int i = 0; i < 5000 && !fetched; ++i) {
        fetched = p->tryFetch(out);
        if (!fetched) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(fetched);
}

}  // namespace

namespace {

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

// An engine costs no preview until the editor asks for one: no worker and no ring before; after,
// every block records what enters the leveler.
TEST(EnginePreview, IsMadeWhenFirstAskedForAndThenRecordsEveryBlock) {
    auto engine = std::make_unique<orvane::Engine>();
    engine->prepare(kRate, 512, "/nonexistent/model.tar.gz", 100.0f);
    const int before = threadCount();
    enginetest::Stereo in{std::size_t(kRate)};
    std::fill(in.left.begin(), in.left.end(), 0.5);
    std::fill(in.right.begin(), in.right.end(), 0.5);
    enginetest::run(*engine, in, orvane::Controls{});
    EXPECT_EQ(threadCount(), before);  // no preview worker (and Davev Eruzo's is not activated)

    BoostPreview& preview = engine->preview();
    EXPECT_GE(threadCount(), before + 1);  // its worker (a sanitizer may add a thread of its own)
    EXPECT_EQ(&engine->preview(), &preview);
    EXPECT_EQ(preview.published.load(), 0u);  // nothing recorded before it existed
    enginetest::run(*engine, in, orvane::Controls{});
    EXPECT_EQ(preview.published.load(), std::uint64_t(kRate));

    PreviewRequest r;
    r.sampleRate = kRate;
    r.windowSeconds = 0.5;
    preview.post(r);
    PreviewResult result;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!preview.tryFetch(result) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(result.endBucket, 0u);
    // The second's audio entered the leveler whole: the input, by then past the chain's latency.
    const std::uint64_t last = (result.endBucket - 1) % PreviewResult::kBuckets;
    EXPECT_FLOAT_EQ(result.peakIn[last], 0.5f);
}
