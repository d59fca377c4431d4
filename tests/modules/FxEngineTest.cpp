// Effects section: exact echo timing (also after long running), solo outputs that hold only
// their effect, and a section that passes the signal once every switch is off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "engine/modules/FxEngine.h"
#include "engine/modules/RoomReverb.h"
#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

using orvane::FxEngine;

namespace {

struct Settings {
    float p[FxEngine::kAmountCount] = {0.5f, 0.5f, 0.5f, 0.45f, 0.25f, 0.55f,
                                       1.0f, 1.0f, 1.0f, 0.22f, 0.25f, 0.5f};
    bool e[FxEngine::kSwitchCount] = {true, true, true, true};

    FxEngine::Settings with(int fxListen) const {
        FxEngine::Settings s;
        std::copy(std::begin(p), std::end(p), s.amounts);
        std::copy(std::begin(e), std::end(e), s.switches);
        s.fxListen = fxListen;
        return s;
    }
};

// Runs n samples of `in` (or silence past its end) through fx in blocks of 64.
std::vector<float> runFx(FxEngine& fx, const Settings& s, int fxListen, const std::vector<float>& inL,
                         const std::vector<float>& inR, size_t n, std::vector<float>* outR = nullptr) {
    std::vector<float> L(n, 0.0f), R(n, 0.0f);
    std::copy_n(inL.begin(), std::min(n, inL.size()), L.begin());
    std::copy_n(inR.begin(), std::min(n, inR.size()), R.begin());
    const testsignals::ModuleRun r = testsignals::runModule(fx, s.with(fxListen), L, R);
    if (outR) *outR = r.right;
    return r.left;
}

size_t peakIndex(const std::vector<float>& v) {
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[best])) best = i;
    return best;
}

}  // namespace

TEST(FxEngine, EchoPeaksAtFortyMillisecondsAlsoAfterLongRunning) {
    for (double sr : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(sr);
        FxEngine fx;
        fx.prepare(sr, 64);
        Settings s;
        s.p[FxEngine::kTime] = 0.0f;
        s.p[FxEngine::kFeedback] = 0.0f;
        s.p[FxEngine::kDelay] = 1.0f;
        s.e[FxEngine::kReverbOn] = s.e[FxEngine::kStereoOn] = false;
        const size_t expected = static_cast<size_t>(std::lround(0.04 * sr));
        const std::vector<float> impulse = {1.0f};
        const std::vector<float> none;
        // Let the echo time glide from its start value (0.25 s) to the 40 ms target.
        runFx(fx, s, FxEngine::kListenEcho, none, none, static_cast<size_t>(sr));
        EXPECT_NEAR(fx.echoTime(), 0.04 * sr, 0.5);  // the float smoother stops within a rounding step

        std::vector<float> echo = runFx(fx, s, FxEngine::kListenEcho, impulse, impulse, expected * 2);
        EXPECT_NEAR(static_cast<double>(peakIndex(echo)), static_cast<double>(expected), 1.0);
        EXPECT_GT(std::fabs(echo[peakIndex(echo)]), 0.01f);
        if (sr != 48000.0) continue;

        // 2^25 samples later (past the point where a float sample position loses whole samples).
        const size_t longRun = size_t{1} << 25;
        const FxEngine::Settings echoOnly = s.with(FxEngine::kListenEcho);
        float silenceL[64], silenceR[64];
        for (size_t i = 0; i < longRun; i += 64) {
            std::fill(std::begin(silenceL), std::end(silenceL), 0.0f);
            std::fill(std::begin(silenceR), std::end(silenceR), 0.0f);
            orvane::ModuleBlock block{64, {silenceL, silenceR}, {silenceL, silenceR}, {}, {}};
            fx.process(block, echoOnly);
        }
        echo = runFx(fx, s, FxEngine::kListenEcho, impulse, impulse, expected * 2);
        EXPECT_NEAR(static_cast<double>(peakIndex(echo)), static_cast<double>(expected), 1.0);
    }
}

TEST(FxEngine, SoloOutputsHoldOnlyTheirEffect) {
    const double sr = 48000;
    testsignals::Noise noise(4);
    std::vector<float> inL, inR;
    for (int i = 0; i < 24000; ++i) {
        inL.push_back(i < 12000 ? 0.3f * noise.next() : 0.0f);
        inR.push_back(i < 12000 ? 0.3f * noise.next() : 0.0f);
    }
    const size_t n = 48000;

    // Reverb solo: the room's wet signal alone, the same whatever the widener and echo do.
    {
        Settings all, reverbOnly;
        reverbOnly.e[FxEngine::kStereoOn] = reverbOnly.e[FxEngine::kDelayOn] = false;
        FxEngine a, b;
        a.prepare(sr, 64);
        b.prepare(sr, 64);
        std::vector<float> aR, bR;
        const auto soloA = runFx(a, all, FxEngine::kListenReverb, inL, inR, n, &aR);
        const auto soloB = runFx(b, reverbOnly, FxEngine::kListenReverb, inL, inR, n, &bR);
        EXPECT_EQ(soloA, soloB);
        EXPECT_EQ(aR, bR);
        // No dry signal: nothing arrives before the pre-delay (3 ms + 25 % of 35 ms).
        for (size_t i = 0; i < 500; ++i) ASSERT_EQ(soloA[i], 0.0f) << i;
        EXPECT_GT(testsignals::rms(soloA, 2000, 12000), 1e-3);
        EXPECT_GT(testsignals::rms(soloA, 14000, 24000), 1e-4);  // the tail rings on after the input stops
    }
    // Echo solo: silent until the first repeat arrives, although reverb and widener are on.
    {
        Settings all;
        FxEngine fx;
        fx.prepare(sr, 64);
        // Echo time glides from 0.25 s; the first repeat cannot come before 40 ms.
        const auto solo = runFx(fx, all, FxEngine::kListenEcho, inL, inR, n);
        for (size_t i = 0; i < static_cast<size_t>(0.04 * sr); ++i) ASSERT_EQ(solo[i], 0.0f) << i;
        EXPECT_GT(testsignals::rms(solo, 14000, 24000), 1e-3);
    }
    // Stereo solo: with reverb and echo off it is exactly the full output minus the input;
    // with the widener switched off it fades to silence.
    {
        Settings stereoOnly;
        stereoOnly.e[FxEngine::kReverbOn] = stereoOnly.e[FxEngine::kDelayOn] = false;
        stereoOnly.p[FxEngine::kCenter] = 0.3f;
        FxEngine a, b;
        a.prepare(sr, 64);
        b.prepare(sr, 64);
        const auto solo = runFx(a, stereoOnly, FxEngine::kListenStereo, inL, inR, n);
        const auto full = runFx(b, stereoOnly, FxEngine::kListenNone, inL, inR, n);
        double worst = 0;
        for (size_t i = 0; i < n; ++i) {
            const float dry = i < inL.size() ? inL[i] : 0.0f;
            worst = std::max(worst, std::fabs(double(solo[i]) - (double(full[i]) - dry)));
        }
        EXPECT_LT(worst, 1e-6);
        EXPECT_GT(testsignals::rms(solo, 2000, 12000), 1e-3);

        Settings stereoOff;
        stereoOff.e[FxEngine::kStereoOn] = false;
        FxEngine c;
        c.prepare(sr, 64);
        const auto off = runFx(c, stereoOff, FxEngine::kListenStereo, inL, inR, n);
        EXPECT_LT(testsignals::rms(off, 0, 12000), 1e-9);
    }
    // Any other solo value is silence.
    {
        FxEngine fx;
        fx.prepare(sr, 64);
        const auto out = runFx(fx, Settings{}, 7, inL, inR, 12000);
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
}

TEST(FxEngine, AllSwitchesOffConvergesToPassThrough) {
    const double sr = 48000;
    FxEngine fx;
    fx.prepare(sr, 64);
    Settings on;
    on.p[FxEngine::kFeedback] = 1.0f;  // the longest-ringing echo
    testsignals::Noise noise(9);
    std::vector<float> inL, inR;
    for (int i = 0; i < 5 * 48000; ++i) {
        inL.push_back(0.5f * noise.next());
        inR.push_back(0.5f * noise.next());
    }
    // Half a second with everything on, then every switch off.
    std::vector<float> a(inL.begin(), inL.begin() + 24000), b(inR.begin(), inR.begin() + 24000);
    runFx(fx, on, 0, a, b, a.size());
    for (bool fxSwitchOnly : {true, false}) {
        Settings off = on;
        off.e[FxEngine::kFxOn] = false;
        if (!fxSwitchOnly) off.e[1] = off.e[2] = off.e[3] = false;
        std::vector<float> outR;
        const auto outL = runFx(fx, off, 0, inL, inR, inL.size(), &outR);
        double worst = 0;
        for (size_t i = inL.size() - 4800; i < inL.size(); ++i)
            worst =
                std::max({worst, std::fabs(double(outL[i]) - inL[i]), std::fabs(double(outR[i]) - inR[i])});
        EXPECT_LT(worst, 1e-5) << (fxSwitchOnly ? "section switch off" : "all switches off");
    }
}

TEST(RoomReverb, LineLengthsScaleWithRate) {
    // A unit impulse into the room reaches the output first through the shortest comb and all
    // four allpasses; at 44.1 kHz that is exactly the tuning length 1116 samples.
    orvane::RoomReverb room;
    room.setSampleRate(44100);
    int first = -1;
    for (int i = 0; i < 3000 && first < 0; ++i) {
        float L = i == 0 ? 1.0f : 0.0f, R = L;
        room.processStereo(&L, &R, 1);
        if (L != 0.0f) first = i;
    }
    EXPECT_EQ(first, 1116);
}

// Once the effects are switched off and their room and echo have died away, the lines are cleared
// and only the widener and the smoothers run. Switched on again, the effects then sound as they
// do after the same time spent off from the start; while off, silence in is silence out.
TEST(FxEngine, EffectsThatDiedAwaySoundAsFromAFreshStartWhenSwitchedOnAgain) {
    for (const double sr : {44100.0, 48000.0}) {
        const auto seconds = [sr](double s) { return static_cast<size_t>(s * sr); };
        const size_t n = seconds(1.0);
        const std::vector<float> voiceL = testsignals::sine(n, 150.0, 0.3, sr);
        const std::vector<float> voiceR = testsignals::sine(n, 190.0, 0.25, sr);
        Settings on, off;
        off.e[FxEngine::kFxOn] = false;

        // Both play the same number of samples before they are switched on: the used one a
        // second with everything on, then 8 s off (its echo dies away within them), the fresh
        // one 9 s off.
        FxEngine used, fresh;
        used.prepare(sr, 64);
        fresh.prepare(sr, 64);
        runFx(used, on, FxEngine::kListenNone, voiceL, voiceR, n);
        const std::vector<float> usedOff = runFx(used, off, FxEngine::kListenNone, {}, {}, seconds(8.0));
        runFx(fresh, off, FxEngine::kListenNone, voiceL, voiceR, seconds(9.0));
        for (size_t i = seconds(7.0); i < usedOff.size(); ++i) ASSERT_EQ(usedOff[i], 0.0f) << i;

        std::vector<float> usedR, freshR;
        const std::vector<float> usedL = runFx(used, on, FxEngine::kListenNone, voiceL, voiceR, n, &usedR);
        const std::vector<float> freshL = runFx(fresh, on, FxEngine::kListenNone, voiceL, voiceR, n, &freshR);
        double worst = 0.0, level = 0.0;
        for (size_t i = 0; i < n; ++i) {
            worst = std::max(
                {worst, double(std::fabs(usedL[i] - freshL[i])), double(std::fabs(usedR[i] - freshR[i]))});
            level = std::max(level, double(std::fabs(freshL[i])));
        }
        EXPECT_GT(level, 0.1);
        EXPECT_LT(worst, 1e-9) << sr;
    }
}

// Host blocks of any size sound alike, frame for frame, in every solo: reverb, widener and echo
// fed with noise bursts, the pre-delay and the echo at their shortest (the closest line reads),
// against the section stepped one frame at a time, at a low rate and a common one.
TEST(FxEngine, BlocksOfAnySizeSoundAlike) {
    for (const double sr : {8000.0, 48000.0}) {
        const size_t n = static_cast<size_t>(sr * 0.75);
        testsignals::Noise noise(3);
        std::vector<float> inL(n), inR(n);
        for (size_t i = 0; i < n; ++i) {
            const float burst = (i / static_cast<size_t>(sr * 0.05)) % 3 == 0 ? 0.5f : 0.0f;
            inL[i] = burst * noise.next();
            inR[i] = burst * noise.next();
        }
        Settings s;
        s.p[FxEngine::kSize] = 0.0f;
        s.p[FxEngine::kTime] = 0.0f;
        for (const int listen : {FxEngine::kListenNone, FxEngine::kListenReverb, FxEngine::kListenStereo,
                                 FxEngine::kListenEcho}) {
            const auto run = [&](int block) {
                FxEngine fx;
                fx.prepare(sr, 512);
                return testsignals::runModule(fx, s.with(listen), inL, inR, nullptr, nullptr, block);
            };
            const testsignals::ModuleRun want = run(1);
            for (const int block : {7, 64, 512}) {
                const testsignals::ModuleRun got = run(block);
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(got.left[i], want.left[i])
                        << sr << " Hz, solo " << listen << ", block " << block << ", frame " << i;
                    ASSERT_EQ(got.right[i], want.right[i])
                        << sr << " Hz, solo " << listen << ", block " << block << ", frame " << i;
                }
            }
        }
    }
}
