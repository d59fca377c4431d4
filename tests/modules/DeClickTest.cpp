// De-click: isolated spikes are bridged, everything else passes delayed by 32 samples.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "engine/DenormalGuard.h"
#include "engine/modules/DeClick.h"
#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

namespace {

constexpr double kSampleRate = 48000;
constexpr int kDelay = 32;
constexpr int kLength = 9600;
constexpr int kBurstAt = 6000;

struct ClickRun {
    std::vector<float> inL, inR, outL, outR, dryL, dryR;
};

// A quiet noise bed (about -66 dBFS) with a burst of `length` samples of `height` added on both channels.
ClickRun runDeClick(int length, float height, float amount, bool listen = false) {
    orvane::DeClick dc;
    dc.prepare(kSampleRate, 64);
    testsignals::Noise noise(99);
    ClickRun r;
    for (int i = 0; i < kLength; ++i) {
        float l = 0.001f * noise.next(), rr = 0.001f * noise.next();
        if (i >= kBurstAt && i < kBurstAt + length) {
            l += height;
            rr -= height;
        }
        r.inL.push_back(l);
        r.inR.push_back(rr);
        float L = l, R = rr, dL = 2 * l, dR = 3 * rr;  // dry pair distinguishable from the signal
        testsignals::repairFrame(dc, true, amount, listen, L, R, dL, dR);
        r.outL.push_back(L);
        r.outR.push_back(R);
        r.dryL.push_back(dL);
        r.dryR.push_back(dR);
    }
    return r;
}

float maxAbsAround(const std::vector<float>& v, int from, int to) {
    float m = 0;
    for (int i = from; i < to; ++i) m = std::max(m, std::fabs(v[i]));
    return m;
}

}  // namespace

TEST(DeClick, SpikesAndBursts) {
    struct Case {
        int length;
        float height;
        bool removed;
    };
    const Case cases[] = {
        {1, 0.5f, true},     // single spike in a quiet signal
        {8, 0.5f, true},     // longest burst that is bridged
        {9, 0.5f, false},    // longer bursts are left alone
        {1, 0.015f, false},  // within the 0.02 floor of the local median
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "burst " << c.length << " x " << c.height);
        const ClickRun r = runDeClick(c.length, c.height, 1.0f);
        const int from = kBurstAt + kDelay, to = from + c.length;
        if (c.removed) {
            EXPECT_LT(maxAbsAround(r.outL, from, to), 0.005f);
            EXPECT_LT(maxAbsAround(r.outR, from, to), 0.005f);
        } else {
            for (int i = from; i < to; ++i) {
                EXPECT_EQ(r.outL[i], r.inL[i - kDelay]);
                EXPECT_EQ(r.outR[i], r.inR[i - kDelay]);
            }
        }
        // Away from the burst the quiet bed passes through untouched, delayed by 32 samples.
        for (int i = kDelay + 200; i < kLength; ++i) {
            if (i >= from - 20 && i < to + 20) continue;
            ASSERT_NEAR(r.outL[i], r.inL[i - kDelay], 1e-7f) << i;
        }
    }
}

TEST(DeClick, AmountZeroIsPureDelayOfSignalAndDry) {
    const ClickRun r = runDeClick(1, 0.5f, 0.0f);
    for (int i = 0; i < kLength; ++i) {
        const float expL = i >= kDelay ? r.inL[i - kDelay] : 0.0f;
        const float expR = i >= kDelay ? r.inR[i - kDelay] : 0.0f;
        ASSERT_EQ(r.outL[i], expL) << i;
        ASSERT_EQ(r.outR[i], expR) << i;
        ASSERT_EQ(r.dryL[i], 2 * expL) << i;
        ASSERT_EQ(r.dryR[i], 3 * expR) << i;
    }
}

// Switched off after running: once the fade has settled the output is exactly the delayed input
// again, clicks included, with denormals flushed (as in the engine) or not.
TEST(DeClick, SwitchedOffSettlesToAnExactDelay) {
    for (const bool flush : {false, true}) {
        std::optional<orvane::DenormalGuard> guard;
        if (flush) guard.emplace();
        orvane::DeClick dc;
        dc.prepare(kSampleRate, 64);
        testsignals::Noise noise(5);
        const int offAt = 4800, settled = offAt + int(kSampleRate / 2), length = settled + 4800;
        std::vector<float> in;
        for (int i = 0; i < length; ++i) {
            float x = 0.001f * noise.next() + (i % 1000 == 500 ? 0.5f : 0.0f);
            in.push_back(x);
            float L = x, R = -x, dL = 0.0f, dR = 0.0f;
            testsignals::repairFrame(dc, i < offAt, 1.0f, false, L, R, dL, dR);
            if (i == offAt - 1000 + kDelay + 500) {
                EXPECT_LT(std::fabs(L), 0.1f);  // a click repaired while on
            }
            if (i >= settled) {
                ASSERT_EQ(L, in[i - kDelay]) << i << (flush ? " flushed" : "");
                ASSERT_EQ(R, -in[i - kDelay]) << i;
            }
        }
    }
}

TEST(DeClick, ListenOutputsTheRemovedClick) {
    const ClickRun r = runDeClick(1, 0.5f, 1.0f, true);
    EXPECT_NEAR(r.outL[kBurstAt + kDelay], 0.5f, 0.005f);
    EXPECT_NEAR(r.outR[kBurstAt + kDelay], -0.5f, 0.005f);
    EXPECT_LT(maxAbsAround(r.outL, kBurstAt + kDelay + 20, kLength), 1e-7f);
}

// Host blocks of any size repair alike, frame for frame: clicks at every offset from a block's
// start on a speech-loud noise bed (where most samples need the full median test) and a quiet
// one (where most pass the quick one), against the module stepped one frame at a time.
TEST(DeClick, BlocksOfAnySizeRepairAlike) {
    testsignals::Noise noise(17);
    std::vector<float> inL, inR;
    for (int i = 0; i < kLength; ++i) {
        const float bed = i < kLength / 2 ? 0.05f : 0.001f;
        const bool click = i % 41 == 20;
        inL.push_back(bed * noise.next() + (click ? 0.6f : 0.0f));
        inR.push_back(bed * noise.next() - (click && i % 2 ? 0.6f : 0.0f));
    }
    const orvane::RepairSettings on{true, 1.0f};
    orvane::DeClick stepped;
    stepped.prepare(kSampleRate, 512);
    const testsignals::ModuleRun want = testsignals::runModule(stepped, on, inL, inR, nullptr, nullptr, 1);
    // The clicks are gone (a click stands 0.6 above the bed).
    for (int i = 20 + 41 * 10; i < kLength / 2 - kDelay; i += 41)
        ASSERT_LT(std::fabs(want.left[i + kDelay]), 0.3f) << i;
    for (const int block : {3, 16, 17, 24, 64, 512}) {
        orvane::DeClick dc;
        dc.prepare(kSampleRate, 512);
        const testsignals::ModuleRun got = testsignals::runModule(dc, on, inL, inR, nullptr, nullptr, block);
        for (int i = 0; i < kLength; ++i) {
            ASSERT_EQ(got.left[i], want.left[i]) << "block " << block << " frame " << i;
            ASSERT_EQ(got.right[i], want.right[i]) << "block " << block << " frame " << i;
            ASSERT_EQ(got.alignedLeft[i], want.alignedLeft[i]) << "block " << block << " frame " << i;
            ASSERT_EQ(got.dryRight[i], want.dryRight[i]) << "block " << block << " frame " << i;
        }
    }
}
