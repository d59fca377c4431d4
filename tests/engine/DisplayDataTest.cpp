// The display data the audio thread publishes: history points, scope rings, meter records,
// levels.

#include <gtest/gtest.h>

#include "engine/ListenModes.h"
#include "tests/engine/EngineHarness.h"

using namespace enginetest;
using namespace orvane;
using orvane::Controls;
using orvane::MeterFrame;

namespace {

// What the editor does: consume every waiting meter record.
std::vector<MeterFrame> readMeter(orvane::Engine& engine) {
    const orvane::DisplayData& e = engine.display();
    std::vector<MeterFrame> frames;
    int read = e.meterRead.load(std::memory_order_relaxed);
    const int write = e.meterWrite.load(std::memory_order_acquire);
    while (read != write) {
        frames.push_back(e.meterRing[read]);
        read = (read + 1) % orvane::DisplayData::kMeterSlots;
    }
    e.meterRead.store(read, std::memory_order_release);
    return frames;
}

Stereo constant(std::size_t n, double value) {
    Stereo s(n);
    std::fill(s.left.begin(), s.left.end(), value);
    std::fill(s.right.begin(), s.right.end(), value);
    return s;
}

}  // namespace

TEST(DisplayData, OneSecondAt48kHzGives180PointsWithTheRemainderCarried) {
    auto engine = preparedEngine(48000.0);
    EXPECT_EQ(engine->display().pointLength, 266);
    run(*engine, noise(48000, 0.1), Controls{}, 333);  // block size unrelated to the point length
    EXPECT_EQ(engine->display().historyCount.load(), 180u);
    EXPECT_EQ(engine->display().pointPhase, 48000 - 180 * 266);
    EXPECT_EQ(engine->display().scopeCount.load(), 48000u);
}

TEST(DisplayData, PointLengthFollowsTheRate) {
    for (auto [rate, length] : {std::pair{8000.0, 44}, {44100.0, 245}, {96000.0, 533}, {100.0, 1}}) {
        auto engine = preparedEngine(rate);
        EXPECT_EQ(engine->display().pointLength, length) << rate;
    }
}

TEST(DisplayData, PointsCarryPeaksPowerAndSourceTime) {
    const double sr = 48000.0;
    auto engine = preparedEngine(sr);
    Controls c;
    c.listen = kListenInput;
    const int latency = engine->latency().total();
    run(*engine, constant(std::size_t(latency) + 4 * 266, 0.5), c);  // settle past the latency
    const std::uint64_t before = engine->display().historyCount.load();

    // One block whose point closes at a known index.
    orvane::BlockTime time;
    time.sourceSeconds = 10.0;
    const int closing = 266 - engine->display().pointPhase - 1;  // index in the block of the closing sample
    const Stereo in = constant(512, 0.5);
    Stereo out(512);
    engine->process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), 512, c, time);
    ASSERT_GE(engine->display().historyCount.load(), before + 1);
    const std::size_t k = before % orvane::DisplayData::kRingSize;
    EXPECT_FLOAT_EQ(engine->display().historyPeakIn[k].load(), 0.5f);
    EXPECT_FLOAT_EQ(engine->display().historyPeakOut[k].load(), 0.5f);
    EXPECT_NEAR(engine->display().historyPowerIn[k].load(), 0.25f, 1e-6);
    EXPECT_DOUBLE_EQ(engine->display().historyTime[k].load(), (closing - latency) / sr + 10.0);
    EXPECT_FLOAT_EQ(engine->display().inputLevel.load(), 0.5f);
    EXPECT_FLOAT_EQ(engine->display().scopePreL[(engine->display().scopeCount.load() - 1) % 65536].load(),
                    0.5f);
}

TEST(DisplayData, FullMeterRingMergesBlocksInsteadOfDroppingThem) {
    auto engine = preparedEngine(48000.0);
    Controls c;
    c.listen = kListenInput;
    const int latency = engine->latency().total();
    const int blocks = 300;
    Stereo in = constant(std::size_t(blocks) * 512, 0.1);
    // A loud burst entering in block 260: it reaches the output well before block 300.
    ASSERT_LT(260 * 512 + latency + 16, blocks * 512);
    for (int i = 0; i < 16; ++i) in.left[260 * 512 + i] = 0.9;
    run(*engine, in, c);

    std::vector<MeterFrame> frames = readMeter(*engine);
    ASSERT_EQ(frames.size(), 255u);  // one slot always stays free
    for (const MeterFrame& f : frames) EXPECT_LE(f.maxAbs[0], 0.1f + 1e-6f);

    // The next block delivers the accumulator: the 45 merged blocks plus this one.
    const Stereo quiet(64);
    Stereo out(64);
    engine->process(quiet.left.data(), quiet.right.data(), out.left.data(), out.right.data(), 64, c,
                    orvane::BlockTime{});
    frames = readMeter(*engine);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FLOAT_EQ(frames[0].maxAbs[0], 0.9f);  // output left saw the burst
    EXPECT_FLOAT_EQ(frames[0].maxAbs[2], 0.9f);  // so did the dry left lane
    EXPECT_FLOAT_EQ(frames[0].maxAbs[1], 0.1f);
}

TEST(DisplayData, EmptyBlockPushesARecordAndZeroLevelerLevels) {
    auto engine = preparedEngine(48000.0);
    run(*engine, constant(std::size_t(engine->latency().total()) + 512, 0.3), Controls{});
    readMeter(*engine);
    EXPECT_GT(engine->display().levelerInLevel.load(), 0.0f);
    engine->process(nullptr, nullptr, nullptr, nullptr, 0, Controls{}, orvane::BlockTime{});
    EXPECT_EQ(readMeter(*engine).size(), 1u);
    EXPECT_EQ(engine->display().levelerInLevel.load(), 0.0f);
    EXPECT_EQ(engine->display().levelerOutLevel.load(), 0.0f);
    EXPECT_EQ(engine->display().inputLevel.load(), 0.0f);
}

TEST(DisplayData, PrepareClearsRingsButKeepsPendingMeterRecords) {
    auto engine = preparedEngine(48000.0);
    run(*engine, constant(std::size_t(engine->latency().total()) + 4096, 0.4), Controls{});
    ASSERT_GT(engine->display().historyCount.load(), 0u);
    ASSERT_GT(engine->display().levelerInputPeak.load(), 0.0f);
    const int pending = engine->display().meterWrite.load();
    engine->prepare(44100.0, kMaxBlock, "", 100.0f);
    EXPECT_EQ(engine->display().historyCount.load(), 0u);
    EXPECT_EQ(engine->display().scopeCount.load(), 0u);
    EXPECT_EQ(engine->display().historyPeakIn[0].load(), 0.0f);
    EXPECT_EQ(engine->display().levelerInputPeak.load(), 0.0f);
    EXPECT_EQ(engine->display().inputLevel.load(), 0.0f);
    EXPECT_EQ(engine->display().meterWrite.load(), pending);
    EXPECT_EQ(readMeter(*engine).size(), std::size_t(pending));
}

TEST(DisplayData, AutoLimitReadsZeroOutsideNormalListenAndWithLimiterOff) {
    auto engine = preparedEngine(48000.0);
    Controls c = everythingOn();
    const Stereo loud = constant(48000, 1.5);  // the limiter has to work
    for (auto [listenValue, limitOn] : {std::pair{int(kListenInput), true}, {int(kListenNormal), false}}) {
        c.listen = listenValue;
        c.limit_on = limitOn;
        run(*engine, loud, c);
        EXPECT_EQ(engine->display().autoLimitDb.load(), 0.0f) << listenValue << " " << limitOn;
    }
    // In normal listen with the limiter on the reading shows the reduction the limiter holds.
    Controls limiting;  // leveler off, so the limiter alone meets the loud input
    limiting.cleanup_on = true;
    run(*engine, loud, limiting);
    EXPECT_NEAR(engine->display().autoLimitDb.load(), -20.0f * std::log10(1.0f / 1.5f), 0.05f);
}
