// EQ and cuts: measured impulse responses against the cookbook filter responses, and the
// band / removed-signal outputs adding up to what the filters took away.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/DenormalGuard.h"
#include "engine/modules/ThreeBandEQ.h"
#include "engine/modules/VoiceCuts.h"
#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

using namespace testsignals;
using cd = std::complex<double>;

namespace {

// Audio-EQ cookbook designs in their general form (shelf slope S, quality Q).
cd lowShelf(double f, double gainDb, double sr, double w) {
    const double A = std::pow(10.0, gainDb / 40.0), w0 = 2 * kPi * f / sr, S = 1.0;
    const double alpha = std::sin(w0) / 2 * std::sqrt((A + 1 / A) * (1 / S - 1) + 2), c = std::cos(w0);
    return biquadResponse(A * ((A + 1) - (A - 1) * c + 2 * std::sqrt(A) * alpha),
                          2 * A * ((A - 1) - (A + 1) * c),
                          A * ((A + 1) - (A - 1) * c - 2 * std::sqrt(A) * alpha),
                          (A + 1) + (A - 1) * c + 2 * std::sqrt(A) * alpha, -2 * ((A - 1) + (A + 1) * c),
                          (A + 1) + (A - 1) * c - 2 * std::sqrt(A) * alpha, w);
}
cd highShelf(double f, double gainDb, double sr, double w) {
    const double A = std::pow(10.0, gainDb / 40.0), w0 = 2 * kPi * f / sr, S = 1.0;
    const double alpha = std::sin(w0) / 2 * std::sqrt((A + 1 / A) * (1 / S - 1) + 2), c = std::cos(w0);
    return biquadResponse(A * ((A + 1) + (A - 1) * c + 2 * std::sqrt(A) * alpha),
                          -2 * A * ((A - 1) + (A + 1) * c),
                          A * ((A + 1) + (A - 1) * c - 2 * std::sqrt(A) * alpha),
                          (A + 1) - (A - 1) * c + 2 * std::sqrt(A) * alpha, 2 * ((A - 1) - (A + 1) * c),
                          (A + 1) - (A - 1) * c - 2 * std::sqrt(A) * alpha, w);
}
cd peaking(double f, double gainDb, double Q, double sr, double w) {
    const double A = std::pow(10.0, gainDb / 40.0), w0 = 2 * kPi * f / sr;
    const double alpha = std::sin(w0) / (2 * Q), c = std::cos(w0);
    return biquadResponse(1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A, w);
}
cd butterworth(bool highPass, double f, double sr, double w) {
    const double w0 = 2 * kPi * f / sr, alpha = std::sin(w0) / (2 / std::sqrt(2.0)), c = std::cos(w0);
    const double b = highPass ? (1 + c) / 2 : (1 - c) / 2;
    return biquadResponse(b, highPass ? -(1 + c) : (1 - c), b, 1 + alpha, -2 * c, 1 - alpha, w);
}

struct ToneCase {
    double sr;
    float low, mid, high;  // requested EQ gains, dB
    bool eqOn;
    bool lowCutOn, highCutOn;
    float lowCutHz, highCutHz;  // requested cutoffs
    // What the filters must really do (after the gain clamp, the cutoff ranges and the 0.4*sr limit).
    double expLow, expMid, expHigh;
    double expLowShelfHz, expPeakHz, expHighShelfHz;
    double expLowCutHz, expHighCutHz;
};

const ToneCase kToneCases[] = {
    {48000, 6, -4, 3, true, false, false, 80, 12000, 6, -4, 3, 180, 1200, 4500, 0, 0},
    // Gain clamp: +-30 dB act as +-12 dB.
    {48000, 30, -30, 0, true, false, false, 80, 12000, 12, -12, 0, 180, 1200, 4500, 0, 0},
    {44100, -12, 12, -12, true, true, true, 120, 8000, -12, 12, -12, 180, 1200, 4500, 120, 8000},
    // Low cut below its range moves to 20 Hz; the high cut is limited to 0.4 * 22050 = 8820 Hz.
    {22050, 0, 0, 9, true, true, true, 5, 12000, 0, 0, 9, 180, 1200, 4500, 20, 8820},
    // At 8 kHz the high shelf sits at the 3200 Hz limit; cutoffs clamp to 500 Hz and 20 kHz -> 3200 Hz.
    {8000, 3, 6, 9, true, true, true, 600, 30000, 3, 6, 9, 180, 1200, 3200, 500, 3200},
    // EQ off: flat whatever the gains.
    {96000, 12, 12, 12, false, true, false, 500, 12000, 0, 0, 0, 180, 1200, 4500, 500, 0},
    {192000, -6, 0, 6, true, false, true, 80, 20000, -6, 0, 6, 180, 1200, 4500, 0, 20000},
};

constexpr size_t kImpulseLength = 16384;

// Runs the EQ and cuts as the engine does, lets every smoother settle on silence, then
// records the impulse response of both channels (the right one fed half the impulse).
void measureImpulse(const ToneCase& c, std::vector<double>& hL, std::vector<double>& hR) {
    orvane::ThreeBandEQ eq;
    orvane::VoiceCuts cuts;
    eq.prepare(c.sr, 64);
    cuts.prepare(c.sr, 64);
    const auto run = [&](float x) {
        float L = x, R = 0.5f * x;
        eq.processFrame(L, R, {c.eqOn, c.low, c.mid, c.high, -1}, nullptr, nullptr);
        cuts.processFrame(L, R, {c.lowCutOn, c.highCutOn, c.lowCutHz, c.highCutHz, -1}, nullptr, nullptr);
        return std::pair<float, float>(L, R);
    };
    const int settle = static_cast<int>(1.0 * c.sr);
    for (int i = 0; i < settle; ++i) run(0.0f);
    // The float smoothers stall within a rounding step of their targets; check they arrived at the
    // clamped values, then pin them there exactly (as the tone plot sets its private copies).
    EXPECT_NEAR(eq.lowGainDb, c.expLow, 2e-3);
    EXPECT_NEAR(eq.midGainDb, c.expMid, 2e-3);
    EXPECT_NEAR(eq.highGainDb, c.expHigh, 2e-3);
    EXPECT_NEAR(cuts.lowMix, c.lowCutOn ? 1.0 : 0.0, 1e-4);
    EXPECT_NEAR(cuts.highMix, c.highCutOn ? 1.0 : 0.0, 1e-4);
    if (c.lowCutOn) {
        EXPECT_NEAR(cuts.lowHz, c.expLowCutHz, 1e-3 * c.expLowCutHz);
    }
    if (c.highCutOn) {
        EXPECT_NEAR(std::min<double>(cuts.highHz, 0.4 * c.sr), c.expHighCutHz, 1e-3 * c.expHighCutHz);
    }
    eq.lowGainDb = static_cast<float>(c.expLow);
    eq.midGainDb = static_cast<float>(c.expMid);
    eq.highGainDb = static_cast<float>(c.expHigh);
    cuts.lowMix = c.lowCutOn ? 1.0f : 0.0f;
    cuts.highMix = c.highCutOn ? 1.0f : 0.0f;
    cuts.lowHz = std::clamp(c.lowCutHz, 20.0f, 500.0f);
    cuts.highHz = std::clamp(c.highCutHz, 1000.0f, 20000.0f);
    eq.update();
    cuts.update();
    hL.assign(kImpulseLength, 0.0);
    hR.assign(kImpulseLength, 0.0);
    for (size_t n = 0; n < kImpulseLength; ++n) {
        const auto [L, R] = run(n == 0 ? 1.0f : 0.0f);
        hL[n] = L;
        hR[n] = 2.0 * R;
    }
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(EqCuts, ImpulseResponseMatchesCookbookFilters) {
    for (const ToneCase& c : kToneCases) {
        SCOPED_TRACE(testing::Message()
                     << "sr " << c.sr << " gains " << c.low << "/" << c.mid << "/" << c.high);
        std::vector<double> hL, hR;
        measureImpulse(c, hL, hR);
        int compared = 0;
        for (int i = 0; i <= 120; ++i) {
            const double fWanted = 20.0 * std::pow(0.45 * c.sr / 20.0, i / 120.0);
            const double k = std::round(fWanted * kImpulseLength / c.sr);
            if (k < 1) continue;
            const double w = 2 * kPi * k / kImpulseLength;
            cd expected = lowShelf(c.expLowShelfHz, c.expLow, c.sr, w) *
                          peaking(c.expPeakHz, c.expMid, 0.8, c.sr, w) *
                          highShelf(c.expHighShelfHz, c.expHigh, c.sr, w);
            if (c.lowCutOn) expected *= butterworth(true, c.expLowCutHz, c.sr, w);
            if (c.highCutOn) expected *= butterworth(false, c.expHighCutHz, c.sr, w);
            const double expectedDb = dB(std::abs(expected));
            if (expectedDb < -40.0) continue;  // deep stop band: float processing noise, not the design
            ++compared;
            EXPECT_NEAR(dB(std::abs(dftBin(hL, k))), expectedDb, 0.05)
                << "left at " << k * c.sr / kImpulseLength;
            EXPECT_NEAR(dB(std::abs(dftBin(hR, k))), expectedDb, 0.05)
                << "right at " << k * c.sr / kImpulseLength;
        }
        EXPECT_GT(compared, 60);
    }
}

TEST(EqCuts, FlatUntilFirstRecomputeThenPassThroughAtZeroGain) {
    orvane::ThreeBandEQ eq;
    eq.prepare(48000, 64);
    Noise noise;
    for (int i = 0; i < 4800; ++i) {
        const float x = noise.next();
        float L = x, R = -x;
        eq.processFrame(L, R, {i < 31, 12, 12, 12, -1}, nullptr,
                        nullptr);  // gains still ~0 at the first recompute
        if (i < 31) {
            ASSERT_EQ(L, x) << i;  // pass-through stages before the first recompute
        }
    }
    // Gains back at 0 dB: the stages are exact pass-throughs up to rounding.
    for (int i = 0; i < 48000; ++i) {
        float a = 0, b = 0;
        eq.processFrame(a, b, {false, 0, 0, 0, -1}, nullptr, nullptr);
    }
    for (int i = 0; i < 480; ++i) {
        const float x = noise.next();
        float L = x, R = x;
        eq.processFrame(L, R, {false, 0, 0, 0, -1}, nullptr, nullptr);
        EXPECT_NEAR(L, x, 1e-4f);
    }
}

// Input minus output equals the sum of the per-stage outputs, also while gains and cutoffs glide.
TEST(EqCuts, StageOutputsSumToRemovedSignal) {
    const double sr = 48000;
    orvane::ThreeBandEQ eqs[4];
    orvane::VoiceCuts cuts[3];
    for (auto& e : eqs) e.prepare(sr, 64);
    for (auto& c : cuts) c.prepare(sr, 64);
    Noise noise(7);
    double worstEq = 0, worstCuts = 0;
    for (int i = 0; i < 24000; ++i) {
        const bool second = i >= 12000;
        const float low = second ? -9.f : 8.f, mid = second ? 5.f : -7.f, high = second ? 12.f : 3.f;
        const float x = 0.5f * noise.next(), xr = 0.5f * noise.next();
        float outL = x, outR = xr;
        eqs[3].processFrame(outL, outR, {true, low, mid, high, -1}, nullptr, nullptr);
        float sumL = 0, sumR = 0;
        for (int band = 0; band < 3; ++band) {
            float L = x, R = xr, bL = 0, bR = 0;
            eqs[band].processFrame(L, R, {true, low, mid, high, band}, &bL, &bR);
            sumL += bL;
            sumR += bR;
        }
        worstEq = std::max({worstEq, std::abs(double(x - outL) - sumL), std::abs(double(xr - outR) - sumR)});

        const float lowHz = second ? 300.f : 60.f, highHz = second ? 2000.f : 9000.f;
        const bool lowOn = i<18000, highOn = i> 3000;
        float cL = x, cR = xr;
        cuts[2].processFrame(cL, cR, {lowOn, highOn, lowHz, highHz, -1}, nullptr, nullptr);
        float rL = 0, rR = 0;
        for (int which = 0; which < 2; ++which) {
            float L = x, R = xr, oL = 0, oR = 0;
            cuts[which].processFrame(L, R, {lowOn, highOn, lowHz, highHz, which}, &oL, &oR);
            rL += oL;
            rR += oR;
        }
        worstCuts = std::max({worstCuts, std::abs(double(x - cL) - rL), std::abs(double(xr - cR) - rR)});
    }
    EXPECT_LT(worstEq, 1e-6);
    EXPECT_LT(worstCuts, 1e-6);
}

TEST(EqCuts, SwitchedOffCutRemovesNothingOnceFaded) {
    orvane::VoiceCuts cuts;
    cuts.prepare(48000, 64);
    Noise noise(3);
    float removed = 1;
    for (int i = 0; i < 48000; ++i) {
        float L = noise.next(), R = noise.next(), oL = 0, oR = 0;
        cuts.processFrame(L, R, {i < 4800, true, 400, 3000, 0}, &oL, &oR);
        if (i > 48000 - 100) removed = std::max(std::abs(oL), std::abs(oR));
    }
    EXPECT_LT(removed, 1e-6f);
}

// Blocks through the EQ give what the samples one by one give, bit for bit, also where a settled
// flat EQ lets whole blocks pass: switched on, off until settled, on at 0 dB with a band
// listened to, shaping again, off again. The input carries digital silence with -0 samples,
// which the stages turn into +0. Denormals are flushed as on the audio thread, where a settling
// gain reaches 0 exactly.
TEST(EqCuts, BlocksMatchSampleBySampleAcrossFlatStretches) {
    const orvane::DenormalGuard flushDenormals;
    struct Segment {
        orvane::ThreeBandEQ::Settings settings;
        double seconds;
    };
    const Segment segments[] = {
        {{true, 6, -4, 3, -1}, 0.3}, {{false, 6, -4, 3, -1}, 2.5}, {{true, 0, 0, 0, 1}, 0.5},
        {{true, -5, 2, 8, 2}, 0.3},  {{false, 0, 0, 0, 0}, 2.5},
    };
    const double sr = 48000;
    std::size_t total = 0;
    for (const Segment& s : segments) total += static_cast<std::size_t>(s.seconds * sr);
    std::vector<float> inL = testSignal(total, 3), inR = testSignal(total, 4);
    for (std::size_t i = total / 2; i < total / 2 + 4800; ++i) inL[i] = inR[i] = (i % 3 == 0) ? -0.0f : 0.0f;

    orvane::ThreeBandEQ blocks, samples;
    blocks.prepare(sr, 64);
    samples.prepare(sr, 64);
    std::vector<float> outL = inL, outR = inR, tapL(total), tapR(total), alignedL(total), alignedR(total);
    std::vector<float> refL = inL, refR = inR, refTapL(total), refTapR(total);
    std::size_t at = 0, flatSamples = 0, passedUnchanged = 0;
    for (const Segment& s : segments) {
        const std::size_t end = at + static_cast<std::size_t>(s.seconds * sr);
        for (; at < end; at += 64) {
            const int n = static_cast<int>(std::min<std::size_t>(64, end - at));
            if (blocks.flat(s.settings)) flatSamples += static_cast<std::size_t>(n);
            orvane::ModuleBlock block{n,
                                      {outL.data() + at, outR.data() + at},
                                      {inL.data() + at, inR.data() + at},
                                      {alignedL.data() + at, alignedR.data() + at},
                                      {tapL.data() + at, tapR.data() + at}};
            blocks.process(block, s.settings);
            for (std::size_t i = at; i < at + static_cast<std::size_t>(n); ++i) {
                samples.processFrame(refL[i], refR[i], s.settings, &refTapL[i], &refTapR[i]);
                if (outL[i] == inL[i] && outR[i] == inR[i]) ++passedUnchanged;
            }
        }
        at = end;
    }
    // The flat stretches were long (the 0 dB segment and both off segments once settled).
    EXPECT_GT(flatSamples, total / 3);
    EXPECT_GE(passedUnchanged, flatSamples);
    for (const auto& [got, want] : {std::pair{&outL, &refL}, {&outR, &refR}, {&tapL, &refTapL}, {&tapR, &refTapR}})
        EXPECT_TRUE(sameBits(*got, *want));
    // Gains, stages, states and the recompute counter.
    const auto state = [](const orvane::ThreeBandEQ& e) {
        std::vector<double> v{e.lowGainDb, e.midGainDb, e.highGainDb, double(e.counter)};
        for (const orvane::Biquad* q :
             {&e.lowShelfL, &e.peakL, &e.highShelfL, &e.lowShelfR, &e.peakR, &e.highShelfR})
            v.insert(v.end(), {q->b0, q->b1, q->b2, q->a1, q->a2, q->z1, q->z2});
        return v;
    };
    const std::vector<double> a = state(blocks), b = state(samples);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}

// Blocks through the cuts give what the samples one by one give, bit for bit (outputs, the cut
// listened to, cut-offs, filters and states): both cuts fading in, each listened to, moved
// while running, fading out.
TEST(EqCuts, CutBlocksMatchSampleBySample) {
    const orvane::DenormalGuard flushDenormals;
    struct Segment {
        orvane::VoiceCuts::Settings settings;
        double seconds;
    };
    const Segment segments[] = {
        {{true, true, 120, 8000, -1}, 0.3},
        {{true, true, 300, 4000, 0}, 0.3},
        {{true, false, 60, 4000, 1}, 0.3},
        {{false, false, 60, 16000, 1}, 0.5},
    };
    const double sr = 44100;
    std::size_t total = 0;
    for (const Segment& s : segments) total += static_cast<std::size_t>(s.seconds * sr);
    const std::vector<float> inL = testSignal(total, 5), inR = testSignal(total, 6);
    orvane::VoiceCuts blocks, samples;
    blocks.prepare(sr, 64);
    samples.prepare(sr, 64);
    std::vector<float> outL = inL, outR = inR, tapL(total), tapR(total), dryL = inL, dryR = inR;
    std::vector<float> refL = inL, refR = inR, refTapL(total), refTapR(total);
    std::size_t at = 0;
    for (const Segment& s : segments) {
        const std::size_t end = at + static_cast<std::size_t>(s.seconds * sr);
        for (; at < end; at += 37) {
            const int n = static_cast<int>(std::min<std::size_t>(37, end - at));
            orvane::ModuleBlock block{n,
                                      {outL.data() + at, outR.data() + at},
                                      {dryL.data() + at, dryR.data() + at},
                                      {},
                                      {tapL.data() + at, tapR.data() + at}};
            blocks.process(block, s.settings);
            for (std::size_t i = at; i < at + static_cast<std::size_t>(n); ++i)
                samples.processFrame(refL[i], refR[i], s.settings, &refTapL[i], &refTapR[i]);
        }
        at = end;
    }
    for (const auto& [got, want] : {std::pair{&outL, &refL}, {&outR, &refR}, {&tapL, &refTapL}, {&tapR, &refTapR}})
        EXPECT_TRUE(sameBits(*got, *want));
    const auto state = [](const orvane::VoiceCuts& c) {
        std::vector<double> v{c.lowMix, c.highMix, c.lowHz, c.highHz, double(c.counter)};
        for (const orvane::Biquad* q : {&c.highPassL, &c.highPassR, &c.lowPassL, &c.lowPassR})
            v.insert(v.end(), {q->b0, q->b1, q->b2, q->a1, q->a2, q->z1, q->z2});
        return v;
    };
    const std::vector<double> a = state(blocks), b = state(samples);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}
