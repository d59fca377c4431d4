/*
 * Tests a reverberation reducer on synthetic noise bursts in an artificial room. One group of
 * tests measures its behaviour: plain delay when inactive, quieter tails, a lower limit on the
 * gain and recovery from non-finite input. The other runs PlainDereverb, a scalar form of the same
 * per-bin recursion, beside the module and demands identical samples and identical final state. In
 * that model process() smooths the amount and feeds the stage, frame() runs once a frame is
 * complete, and bin() predicts late sound from earlier frames and sets the gain. The order of its
 * arithmetic is part of what is tested.
 */
#include "engine/modules/Dereverb.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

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
    // Multiplying two spectra bin by bin corresponds to convolving the signals in time.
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
    // Filtering comes before the gating, so the bursts keep abrupt ends and what follows them is
    // the room's tail, not the filter's. Two passes make the slope steeper.
    lowPass(dry, 3000.0, kRate);
    lowPass(dry, 3000.0, kRate);
    for (size_t i = 0; i < n; ++i)
        if (i % kBurstPeriod >= kBurstLength) dry[i] = 0.0f;
    // The offset seed keeps the room noise unrelated to the source noise.
    auto h = whiteNoise(size_t(0.6 * kRate), seed + 100, 0.025f);
    h[0] = 1.0f;
    // exp(-6.9) is about 0.001, or -60 dB, reached at 0.4 s. Index 0 is skipped to keep the direct
    // sound at 1.
    for (size_t i = 1; i < h.size(); ++i)
        h[i] *= static_cast<float>(std::exp(-6.9 * double(i) / (0.4 * kRate)));
    return convolve(dry, h);
}

// Output / delayed-input energy of the tails (50 .. 350 ms after each burst), from burst `first` on.
double tailChangeDb(const std::vector<float>& in, const std::vector<float>& out, size_t first) {
    double inE = 0.0, outE = 0.0;
    // Only complete periods count. A tail window ends 21600 samples into its 33600-sample period,
    // so even shifted by kDelay it stays in bounds and clear of the next burst.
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
        // Exact equality: when nothing is to be removed, the samples must not carry any transform
        // rounding.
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
    // The tolerance allows for the rounding of the transforms, as these samples pass through
    // frames while the module is on. PlainDereverb::bin shows the same limit: frames 0 to 10
    // return early.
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
        // The gains change once per 512-sample frame, so looking after each frame catches a dip
        // that the final state would no longer show.
        if ((i + 1) % 512 == 0)
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < Dereverb::kBins; ++k)
                    lowestGain = std::min(lowestGain, module->band(ch, k).gain);
    }
    // The tail of burst 0 is left out, because the prediction is still being learned there.
    const double tailL = tailChangeDb(inL, r.left, 1), tailR = tailChangeDb(inR, r.right, 1);
    EXPECT_LT(tailL, -6.0);
    EXPECT_LT(tailR, -6.0);
    // No bin is ever taken below 0.2 (-14 dB), so neither is a whole tail.
    EXPECT_GE(lowestGain, Dereverb::kMinGain);
    // The gain floor of 0.2 is -13.98 dB; the limit leaves about half a decibel for measurement
    // spread.
    EXPECT_GT(tailL, -14.5);
    EXPECT_GT(tailR, -14.5);
}

TEST(Dereverb, RecoversAfterABurstOfNonFiniteInput) {
    const size_t n = size_t(4.9 * kRate);
    auto inL = reverberantBursts(n, 7);
    const auto inR = reverberantBursts(n, 8);
    // The bad samples start 0.1 s after the second burst ends, at 43200, in the middle of a tail
    // that is being reduced.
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
            // Finite output alone would not prove recovery, as a band could still hold a NaN that
            // spoils later frames.
            ASSERT_TRUE(std::isfinite(band.latePower) && std::isfinite(band.errorPower) &&
                        std::isfinite(band.gain))
                << ch << " " << k;
        }
    // Still removing reverberation once the bad samples have left the history.
    EXPECT_LT(tailChangeDb(inL, r.left, 4), -6.0);
}

}  // namespace

namespace {

// The recursion as plain complex arithmetic, one bin at a time: what the lane-wise, spread
// update must reproduce bit for bit. The recursion carries its rounding on indefinitely, so any
// other rounding would show in the sound after some seconds.
class PlainDereverb {
public:
    using cd = std::complex<double>;
    // State of one bin in one channel. The weights w predict the current value from kTaps earlier
    // ones; P is the matching inverse correlation matrix, stored row by row.
    struct Band {
        std::array<cd, Dereverb::kTaps> w{};
        std::array<cd, Dereverb::kTaps * Dereverb::kTaps> P{};
        double errorPower = 1e-6, latePower = 0.0;
        float gain = 1.0f;
    };
    static Band fresh() {
        Band b;
        // P starts as 100 times the identity. With such a large start and zero weights, the first
        // frames move the weights quickly.
        for (int i = 0; i < Dereverb::kTaps; ++i) b.P[size_t(i * Dereverb::kTaps + i)] = 100.0;
        return b;
    }

    explicit PlainDereverb(double rate)
        : sampleRate(rate), bands(2 * Dereverb::kBins, fresh()), history(12 * 2 * Dereverb::kBins) {
        stage.reset();
        // One-pole smoothing with a 30 ms time constant; at 48 kHz about 0.0007 of the remaining
        // distance is covered per sample.
        coefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.03 * rate)));
    }

    void process(float& L, float& R, float& dL, float& dR, float target) {
        amount += coefficient * (target - amount);
        // Snapping to the target ends the approach, so the amount becomes exactly the requested
        // value.
        if (std::fabs(target - amount) < 5.9604645e-8f) amount = target;
        float aL, aR;
        if (stage.push(L, R, dL, dR, aL, aR, amount)) frame();
    }

    const Band& band(int ch, int k) const { return bands[size_t(ch * Dereverb::kBins + k)]; }

private:
    void frame() {
        for (int ch = 0; ch < 2; ++ch) {
            std::complex<float> X[Dereverb::kFrameSize];
            stage.analyseInput(ch, X);
            for (int k = 0; k < Dereverb::kBins; ++k) bin(ch, k, X[k]);
            stage.synthesise(ch, X);
        }
        // Advances after both channels, so they share one frame number and write to the same ring
        // slot.
        ++frames;
    }
    // Ring of 12 frames per channel. The oldest read goes back 3 + kTaps - 1 frames, which has to
    // stay below 12 or the slot would already hold newer data.
    std::complex<float>& at(uint64_t frame, int ch, int k) {
        return history[size_t(((frame % 12) + 12 * uint64_t(ch)) * Dereverb::kBins + uint64_t(k))];
    }
    void bin(int ch, int k, std::complex<float>& Xf) {
        const uint64_t t = frames;
        // Stored before any early return and before the gain is applied, so the predictor always
        // sees the unprocessed input, including frames that are passed through.
        at(t, ch, k) = Xf;
        const double f = k * sampleRate / Dereverb::kFrameSize;
        const double power = std::norm(cd(Xf.real(), Xf.imag()));
        // Written as !(power >= ...) so that a NaN power also returns here and leaves the band's
        // state untouched, as near silence does.
        if (t <= 10 || f < 60.0 || f > 10000.0 || !(power >= 1e-14)) return;
        Band& b = bands[size_t(ch * Dereverb::kBins + k)];
        cd x[Dereverb::kTaps];
        for (int j = 0; j < Dereverb::kTaps; ++j) {
            // The newest frame used is three back, 1536 samples or 32 ms at 48 kHz. The current
            // sound therefore cannot predict itself, and only what lingers is treated as
            // reverberation.
            const std::complex<float> v = at(t - 3 - uint64_t(j), ch, k);
            x[j] = cd(v.real(), v.imag());
        }
        const cd X(Xf.real(), Xf.imag());
        cd prediction{};
        for (int j = 0; j < Dereverb::kTaps; ++j) prediction += std::conj(b.w[size_t(j)]) * x[j];
        // What the past cannot explain: the estimate of the sound without late reverberation.
        const cd e = X - prediction;
        // 1.0 - 0.9 is not the same double as 0.1, so shortening it would break the bit-for-bit
        // match.
        b.errorPower = 0.9 * b.errorPower + (1.0 - 0.9) * std::norm(e);
        cd u[Dereverb::kTaps]{};
        for (int i = 0; i < Dereverb::kTaps; ++i)
            for (int j = 0; j < Dereverb::kTaps; ++j) u[i] += b.P[size_t(i * Dereverb::kTaps + j)] * x[j];
        cd xu{};
        for (int i = 0; i < Dereverb::kTaps; ++i) xu += std::conj(x[i]) * u[i];
        // The two lower limits keep the divisor above zero. A NaN stays a NaN through std::max in
        // this argument order and is dealt with by the resets below.
        const double d = std::max(0.995 * std::max(b.errorPower, 1e-8) + xu.real(), 1e-10);
        // An infinite d would give a reciprocal of 0, and infinity times 0 is NaN, so the update
        // is skipped.
        if (!std::isinf(d)) {
            // Quotients as products with the reciprocals, each rounded once.
            const double byD = 1.0 / d, byForgetting = 1.0 / 0.995;
            for (int i = 0; i < Dereverb::kTaps; ++i) b.w[size_t(i)] += (u[i] * byD) * std::conj(e);
            for (int i = 0; i < Dereverb::kTaps; ++i)
                for (int j = 0; j < Dereverb::kTaps; ++j) {
                    cd& p = b.P[size_t(i * Dereverb::kTaps + j)];
                    // Removes what this frame has taught, then scales up by 1 / 0.995 so that
                    // older frames fade. The memory is about 200 frames, or 2.1 s at 48 kHz.
                    p = (p - u[i] * std::conj(u[j]) * byD) * byForgetting;
                }
        }
        const double p00 = b.P[0].real();
        // Without useful input the scaling alone makes P grow: from 100 it would pass 1e8 after
        // about 2760 frames. Starting afresh limits that and also clears non-finite values.
        if (!std::isfinite(p00) || p00 > 1e8 || !std::isfinite(b.errorPower)) b = fresh();
        // Smoothing over 0.12 s; at 48 kHz a = exp(-512 / 5760), about 0.915 per frame.
        const double a = std::exp(-512.0 / (0.12 * sampleRate));
        b.latePower = a * b.latePower + (1.0 - a) * std::norm(x[0]);
        if (!std::isfinite(b.latePower)) b = fresh();
        // Compares late power with current power. If they are equal, the gain is sqrt(1 - 0.65),
        // about 0.59; the limit of 0.04 under the root keeps it at 0.2 or more.
        const double lateGain = std::sqrt(std::max(1.0 - 0.65 * b.latePower / std::max(power, 1e-9), 0.04));
        double g = std::min(std::abs(e) / std::max(std::abs(X), 1e-9), lateGain);
        // Limits the gain to 0.2 up to 1. A NaN fails the first comparison and passes through
        // std::min, so the check below can still see it.
        g = g < 0.2 ? 0.2 : std::min(g, 1.0);
        float gain = static_cast<float>(g);
        if (!std::isfinite(gain)) {
            b = fresh();
            gain = 1.0f;
        }
        // Moves halfway to the new gain each frame: from 1.0 towards 0.2 it goes 0.6, 0.4, 0.3. It
        // approaches the floor but does not go under it.
        b.gain += (gain - b.gain) * 0.5f;
        Xf *= b.gain;
    }

    orvane::StftStage stage;
    double sampleRate;
    std::vector<Band> bands;
    std::vector<std::complex<float>> history;
    uint64_t frames = 0;
    float amount = 0.0f, coefficient = 0.0f;
};

}  // namespace

// Twenty seconds of reverberant bursts in blocks of 96: the module's output is that of the plain
// recursion, sample for sample, whatever share of the update each block carries, and so is every
// band's state at the end (the output rounds the gains to float, which hides small departures).
// Both ways of running the update: whole groups (where the processor allows) and half groups.
class DereverbLongTake : public ::testing::TestWithParam<bool> {};

TEST_P(DereverbLongTake, MatchesThePlainRecursionBitForBit) {
    // Four takes of 5 s one after the other (one take fits the convolution's transform).
    std::vector<float> inL, inR;
    for (unsigned part = 0; part < 4; ++part) {
        // The seeds run from 11 to 18, so no two takes or channels share their noise.
        const auto l = reverberantBursts(size_t(5.0 * kRate), 11 + 2 * part);
        const auto r = reverberantBursts(size_t(5.0 * kRate), 12 + 2 * part);
        inL.insert(inL.end(), l.begin(), l.end());
        inR.insert(inR.end(), r.begin(), r.end());
    }
    const size_t n = inL.size();
    auto module = std::make_unique<Dereverb>();
    if (GetParam()) module->useNarrowVectors();
    module->prepare(kRate, 96);
    auto plain = std::make_unique<PlainDereverb>(kRate);
    const ModuleRun r = runModule(*module, {true, 0.8f}, inL, inR, nullptr, nullptr, 96);
    for (size_t i = 0; i < n; ++i) {
        float L = inL[i], R = inR[i], dL = L, dR = R;
        // The model runs sample by sample with no notion of blocks, so any effect of how the
        // module divides its work over a block shows as a mismatch.
        plain->process(L, R, dL, dR, 0.8f);
        ASSERT_EQ(r.left[i], L) << "sample " << i;
        ASSERT_EQ(r.right[i], R) << "sample " << i;
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int k = int(std::ceil(60.0 * Dereverb::kFrameSize / kRate)); k * kRate / Dereverb::kFrameSize <= 10000.0;
             ++k) {
            const Dereverb::Band got = module->band(ch, k);
            const PlainDereverb::Band& want = plain->band(ch, k);
            ASSERT_EQ(got.errorPower, want.errorPower) << ch << " " << k;
            ASSERT_EQ(got.latePower, want.latePower) << ch << " " << k;
            ASSERT_EQ(got.gain, want.gain) << ch << " " << k;
            for (size_t j = 0; j < want.w.size(); ++j) ASSERT_EQ(got.weights[j], want.w[j]) << ch << " " << k;
            for (size_t j = 0; j < want.P.size(); ++j)
                ASSERT_EQ(got.inverseCorrelation[j], want.P[j]) << ch << " " << k << " " << j;
        }
}

INSTANTIATE_TEST_SUITE_P(Update, DereverbLongTake, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HalfGroups" : "AsTheMachineAllows"; });
