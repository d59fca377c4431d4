/*
 * Feeds a SourceRenderClock sequences of audio blocks and checks the source position it returns,
 * together with the discontinuity and rate it leaves behind. A table holds the host sequences;
 * each runs in order on a fresh clock, because a result depends on the blocks before it. A second
 * test covers the atomic reset request, which is held until a block that advances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "demusic/SourceRenderClock.h"

namespace {

using orvane::SourceRenderClock;

// One call to process and what it must yield. The first three fields are its arguments; rate is
// the clock's value after the call, including calls that leave it unchanged.
struct Block {
    double host;
    int frames;
    bool rendering;
    double position;  // expected result
    bool jump;        // expected discontinuity
    double rate;      // expected rate afterwards
};

struct Case {
    std::string name;
    std::vector<Block> blocks;
};

// A negative, NaN or infinite host position counts as no position, and the clock then runs on by
// its own block lengths.
constexpr double kNone = -1.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The expected rate is the host's advance divided by the previous block's frames. From 512 to 1536
// after 512 frames is 1024 / 512 = 2, a jump; the same speed again is none, nor is the return to
// 1. From 16 to 656 after 16 frames gives 40, beyond 32, so the clock restarts at rate 1. A host
// that stands still is treated as free-running, and 512.4 stays on the expected 512.
const std::vector<Case> kCases = {
    {"host keeps pace",
     {{0, 512, true, 0, true, 1}, {512, 512, true, 512, false, 1}, {1024, 512, true, 1024, false, 1}}},
    {"stalled host free-runs by whole blocks",
     {{0, 512, true, 0, true, 1}, {0, 512, true, 512, false, 1}, {0, 512, true, 1024, false, 1}}},
    {"double speed for one block",
     {{0, 512, true, 0, true, 1}, {512, 512, true, 512, false, 1}, {1536, 512, true, 1536, true, 2}}},
    {"the same new speed again is no jump",
     {{0, 512, true, 0, true, 1},
      {1024, 512, true, 1024, true, 2},
      {2048, 512, true, 2048, false, 2},
      {2560, 512, true, 2560, false, 1}}},
    {"jump forward",
     {{0, 512, true, 0, true, 1},
      {512, 512, true, 512, false, 1},
      {1024, 512, true, 1024, false, 1},
      {480000, 512, true, 480000, true, 1}}},
    {"jump back",
     {{96000, 512, true, 96000, true, 1},
      {96512, 512, true, 96512, false, 1},
      {100, 512, true, 100, true, 1}}},
    {"half-sample jitter keeps the block rhythm",
     {{0, 512, true, 0, true, 1}, {512.4, 512, true, 512, false, 1}, {1024.2, 512, true, 1024, false, 1}}},
    {"no host position free-runs from 0",
     {{kNone, 512, true, 0, true, 1},
      {kNone, 512, true, 512, false, 1},
      {kNaN, 512, true, 1024, false, 1},
      {kInf, 256, true, 1536, false, 1},
      {kNone, 256, true, 1792, false, 1}}},
    {"a stopped block returns the host position; playing again restarts there",
     {{0, 512, true, 0, true, 1},
      {512, 512, true, 512, false, 1},
      {9000, 512, false, 9000, false, 1},
      {1024, 512, true, 1024, true, 1}}},
    {"a stopped block without position returns the last position",
     {{4096, 512, true, 4096, true, 1}, {kNone, 512, false, 4096, false, 1}}},
    {"empty blocks change nothing",
     {{0, 512, true, 0, true, 1},
      {512, 0, true, 0, false, 1},
      {512, 512, true, 512, false, 1},
      {7777, 0, true, 512, false, 1},
      {1024, 512, true, 1024, false, 1}}},
    {"an empty first block leaves the restart to the first real one",
     {{0, 0, true, 0, false, 1}, {0, 512, true, 0, true, 1}}},
    {"changing block sizes",
     {{0, 256, true, 0, true, 1},
      {256, 1024, true, 256, false, 1},
      {1280, 64, true, 1280, false, 1},
      {1344, 64, true, 1344, false, 1}}},
    {"a speed beyond 32 is a jump at rate 1",
     {{0, 16, true, 0, true, 1}, {16, 16, true, 16, false, 1}, {16 + 16 * 40, 16, true, 656, true, 1}}},
};

TEST(SourceClock, FollowsTheTableOfHostSequences) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SourceRenderClock clock;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            const Block& k = c.blocks[b];
            SCOPED_TRACE("block " + std::to_string(b));
            // process must run before the two checks below, since it updates discontinuity and
            // rate.
            EXPECT_DOUBLE_EQ(clock.process(k.host, k.frames, k.rendering), k.position);
            EXPECT_EQ(clock.discontinuity, k.jump);
            EXPECT_DOUBLE_EQ(clock.rate, k.rate);
        }
    }
}

TEST(SourceClock, OneResetRequestRestartsExactlyOnce) {
    SourceRenderClock clock;
    clock.process(0, 512, true);
    clock.process(512, 512, true);
    clock.resetRequested.store(true);
    EXPECT_DOUBLE_EQ(clock.process(2000, 512, true), 2000);
    EXPECT_TRUE(clock.discontinuity);
    // 2512 is 2000 + 512, so this block follows on smoothly; a request that was still pending
    // would show up as another discontinuity.
    EXPECT_DOUBLE_EQ(clock.process(2512, 512, true), 2512);
    EXPECT_FALSE(clock.discontinuity);
    // A request while stopped waits for the first advancing block, and restarts at 0 without a
    // position.
    clock.resetRequested.store(true);
    // A stopped block must leave the request pending. The next rendering block then returns 0,
    // where free-running would have gone on from 2512.
    clock.process(kNone, 512, false);
    EXPECT_TRUE(clock.resetRequested.load());
    EXPECT_DOUBLE_EQ(clock.process(kNone, 512, true), 0);
    EXPECT_TRUE(clock.discontinuity);
}

}  // namespace
