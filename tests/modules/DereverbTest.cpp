#include "engine/modules/Dereverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

namespace {

using namespace testsignals;
using orvane::Dereverb;

constexpr double kRate = 48000.0;
constexpr size_t kDelay = 2048;
constexpr size_t kBurstPeriod = size_t(0.7 * kRate), kBurstLength = size_t(0.1 * kRate);

// FFT convolution of x with h (both short enough for one 2^18-point transform).
std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h) {
    constexpr int kN = 1 << 18;
    orvane::FFT a(kN), b(kN);
    for (size_t i = 0; i < x.size(); ++i) a.buffer[i] = x[i];
    for (size_t i = 0; i < h.size(); ++i) b.buffer[i] = h[i];
    a.transform(false);
    b.transform(false);
    for (int k = 0; k < kN; ++k) a.buffer[size_t(k)] *= b.buffer[size_t(k)];
    a.transform(true);
    std::vector<float> y(x.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<float>(a.buffer[i].real());
    return y;
}

// Noise bursts of 100 ms every 700 ms, band-limited to the processed range (speech-like, below
// 3 kHz), in a room: direct sound plus a 0.4 s (RT60) noise tail.
std::vector<float> reverberantBursts(size_t n, unsigned seed) {
    auto dry = whiteNoise(n, seed, 0.4f);
    lowPass(dry, 3000.0, kRate);
    lowPass(dry, 3000.0, kRate);
    for (size_t i = 0; i < n; ++i)
        if (i % kBurstPeriod >= kBurstLength) dry[i] = 0.0f;
    auto h = whiteNoise(size_t(0.6 * kRate), seed + 100, 0.025f);
    h[0] = 1.0f;
    for (size_t i = 1; i < h.size(); ++i)
        h[i] *= static_cast<float>(std::exp(-6.9 * double(i) / (0.4 * kRate)));
    return convolve(dry, h);
}

// Output / delayed-input energy of the tails (50 .. 350 ms after each burst), from burst `first` on.
double tailChangeDb(const std::vector<float>& in, const std::vector<float>& out, size_t first) {
    double inE = 0.0, outE = 0.0;
    for (size_t start = first * kBurstPeriod; start + kBurstPeriod <= in.size(); start += kBurstPeriod) {
        const size_t a = start + kBurstLength + size_t(0.05 * kRate),
                     b = start + kBurstLength + size_t(0.35 * kRate);
        inE += energy(in, a, b);
        outE += energy(out, a + kDelay, b + kDelay);
    }
    return powerDb(outE / inE);
}

struct PassCase {
    bool on;
    float amount;
};

class DereverbPassThrough : public ::testing::TestWithParam<PassCase> {};

TEST_P(DereverbPassThrough, OutputAndDryAreTheInputDelayedBy2048AndListenIsSilent) {
    const auto inL = reverberantBursts(size_t(1.5 * kRate), 1),
               inR = reverberantBursts(size_t(1.5 * kRate), 2);
    auto module = std::make_unique<Dereverb>();
    module->prepare(kRate, 64);
    const ModuleRun r = runModule(*module, {GetParam().on, GetParam().amount}, inL, inR);
    for (size_t i = 0; i < inL.size(); ++i) {
        const float expectL = i >= kDelay ? inL[i - kDelay] : 0.0f,
                    expectR = i >= kDelay ? inR[i - kDelay] : 0.0f;
        ASSERT_EQ(r.left[i], expectL) << i;
        ASSERT_EQ(r.right[i], expectR) << i;
        ASSERT_EQ(r.dryLeft[i], expectL) << i;
        ASSERT_EQ(r.dryRight[i], expectR) << i;
    }
    // Nothing removed: the removed-signal listen is silent.
    for (float v : r.removedLeft()) ASSERT_EQ(v, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(OffOrZero, DereverbPassThrough,
                         ::testing::Values(PassCase{false, 1.0f}, PassCase{true, 0.0f}),
                         [](const auto& info) {
                             return std::string(info.param.on ? "On" : "Off") + "Amount" +
                                    std::to_string(int(info.param.amount * 100));
                         });

TEST(Dereverb, FirstElevenFramesPassTheDelayedInput) {
    const auto in = reverberantBursts(size_t(kRate), 3);
    auto module = std::make_unique<Dereverb>();
    module->prepare(kRate, 64);
    const ModuleRun r = runModule(*module, {true, 1.0f}, in, in);
    // Output samples before the 12th frame's contribution arrives come from unmodified frames.
    double worst = 0.0;
    for (size_t i = kDelay; i < 11 * 512; ++i)
        worst = std::max(worst, double(std::fabs(r.left[i] - in[i - kDelay])));
    EXPECT_LT(worst, 1e-5);
}

TEST(Dereverb, LowersAReverbTailWithoutGoingBelowTheGainFloor) {
    const size_t n = size_t(4.2 * kRate);
    const auto inL = reverberantBursts(n, 5), inR = reverberantBursts(n, 6);
    auto module = std::make_unique<Dereverb>();
    module->prepare(kRate, 64);
    ModuleRun r;
    float lowestGain = 1.0f;
    for (size_t i = 0; i < n; ++i) {
        float L = inL[i], R = inR[i], dL = L, dR = R;
        testsignals::repairFrame(*module, true, 1.0f, false, L, R, dL, dR);
        r.left.push_back(L);
        r.right.push_back(R);
        if ((i + 1) % 512 == 0)
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < Dereverb::kBins; ++k)
                    lowestGain = std::min(lowestGain, module->band(ch, k).gain);
    }
    const double tailL = tailChangeDb(inL, r.left, 1), tailR = tailChangeDb(inR, r.right, 1);
    EXPECT_LT(tailL, -6.0);
    EXPECT_LT(tailR, -6.0);
    // No bin is ever taken below 0.2 (-14 dB), so neither is a whole tail.
    EXPECT_GE(lowestGain, Dereverb::kMinGain);
    EXPECT_GT(tailL, -14.5);
    EXPECT_GT(tailR, -14.5);
}

TEST(Dereverb, RecoversAfterABurstOfNonFiniteInput) {
    const size_t n = size_t(4.9 * kRate);
    auto inL = reverberantBursts(n, 7);
    const auto inR = reverberantBursts(n, 8);
    const size_t burst = kBurstPeriod + kBurstLength + size_t(0.1 * kRate);
    for (size_t i = burst; i < burst + 100; ++i)
        inL[i] = (i % 3 == 0) ? INFINITY : (i % 3 == 1 ? -INFINITY : NAN);
    auto module = std::make_unique<Dereverb>();
    module->prepare(kRate, 64);
    const ModuleRun r = runModule(*module, {true, 1.0f}, inL, inR);

    const size_t clean = burst + 100 + 2 * kDelay + 512;
    for (size_t i = clean; i < n; ++i)
        ASSERT_TRUE(std::isfinite(r.left[i]) && std::isfinite(r.right[i])) << i;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < Dereverb::kBins; ++k) {
            const auto& band = module->band(ch, k);
            ASSERT_TRUE(std::isfinite(band.latePower) && std::isfinite(band.errorPower) &&
                        std::isfinite(band.gain))
                << ch << " " << k;
        }
    // Still removing reverberation once the bad samples have left the history.
    EXPECT_LT(tailChangeDb(inL, r.left, 4), -6.0);
}

}  // namespace
