// Listen modes against normal output: what a module's removed-signal listen outputs plus what
// the chain outputs normally is the time-aligned input, and the voice-shape differences add up.
// Tolerances come from single precision: a difference a - b formed in float is off by at most
// half an ulp, 2^-24 of its own size, so sums of such outputs are checked against 2^-23 (twice
// the bound) of the magnitudes involved, plus double rounding of the test's own sums.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/ListenModes.h"
#include "tests/engine/EngineHarness.h"

using namespace enginetest;
using namespace orvane;
using orvane::Controls;

namespace {

constexpr double kSampleRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFloatHalfUlp = 0x1p-24;
constexpr double kDoubleUlp = 0x1p-52;

// Loud hum and wind would hide the breaths from the breath detector: each case picks its own.
struct Defects {
    double hum = 0.005;   // 50 Hz amplitude (a third of it again at 150 Hz)
    double rumble = 0.0;  // gain of the low wind rumble
};

// Every defect the repair modules look for, in 0.8 s: voiced bursts (150 Hz and harmonics),
// clipped at 0.6, with breath-like noise (low-passed, so it crosses zero like breath does)
// between them, a low thump at each burst's onset, a sibilant hiss at each burst's end, a
// decaying reverberant tail, isolated clicks, mains hum and wind rumble.
Stereo defectSignal(const Defects& d = {}) {
    const std::size_t n = std::size_t(0.8 * kSampleRate);
    Stereo s(n);
    std::mt19937 rng(11);
    std::normal_distribution<double> gauss(0.0, 1.0);
    double rumble = 0.0, breath = 0.0, previousNoise = 0.0;
    const double rumblePole = std::exp(-2.0 * kPi * 60.0 / kSampleRate);
    const double breathPole = std::exp(-2.0 * kPi * 1500.0 / kSampleRate);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / kSampleRate;
        const double phase = std::fmod(t, 0.4);  // a burst every 400 ms
        const bool voiced = phase >= 0.1 && phase < 0.35;
        const double white = gauss(rng);
        rumble = rumblePole * rumble + (1.0 - rumblePole) * white;
        breath = breathPole * breath + (1.0 - breathPole) * white;
        double v = 0.0;
        if (voiced) {
            for (int h = 1; h <= 10; ++h) v += 0.45 / h * std::sin(2.0 * kPi * 150.0 * h * t);
            if (phase < 0.13)
                v += 0.5 * std::exp(-(phase - 0.1) / 0.01) * std::sin(2.0 * kPi * 40.0 * (phase - 0.1));
            if (phase > 0.28) v += 0.15 * (white - previousNoise);  // hiss: differenced noise
        } else {
            v += 0.08 * breath;
            if (phase >= 0.35) v += 0.08 * std::exp(-(phase - 0.35) / 0.05) * white;  // tail
        }
        v += d.hum * (std::sin(2.0 * kPi * 50.0 * t) + std::sin(2.0 * kPi * 150.0 * t + 0.3) / 3.0);
        v += d.rumble * rumble;
        if (i % 4657 == 2000) v += 0.4;  // click
        previousNoise = white;
        v = std::clamp(v, -0.6, 0.6);
        s.left[i] = v;
        s.right[i] = 0.9 * v;
    }
    return s;
}

Controls quietChain() {
    Controls c;
    c.limit_on = false;  // the limiter would otherwise act on listen 0 only
    return c;
}

Stereo render(const Controls& c, int listenValue, const Stereo& in) {
    auto engine = preparedEngine(kSampleRate);
    Controls withListen = c;
    withListen.listen = listenValue;
    return run(*engine, in, withListen);
}

double rmsBoth(const Stereo& s) { return std::hypot(rms(s.left, 0, s.size()), rms(s.right, 0, s.size())); }

// Largest excess of |sum of parts - whole| over the float-precision tolerance; <= 0 passes.
double worstExcess(const std::vector<const Stereo*>& parts, const Stereo& whole) {
    double worst = -1.0;
    for (int ch = 0; ch < 2; ++ch) {
        for (std::size_t i = 0; i < whole.size(); ++i) {
            double sum = 0.0, magnitudes = 0.0;
            for (const Stereo* p : parts) {
                const double v = ch == 0 ? p->left[i] : p->right[i];
                sum += v;
                magnitudes += std::fabs(v);
            }
            const double w = ch == 0 ? whole.left[i] : whole.right[i];
            const double tolerance =
                2.0 * kFloatHalfUlp * magnitudes + kDoubleUlp * (magnitudes + std::fabs(w));
            worst = std::max(worst, std::fabs(sum - w) - tolerance);
        }
    }
    return worst;
}

}  // namespace

TEST(ListenIdentity, NormalOutputPlusRemovedSignalIsTheInput) {
    struct Case {
        const char* name;
        int listenValue;
        bool Controls::*sw;
        float Controls::*amount;
        Defects defects;
    };
    const Case cases[] = {
        {"de-reverb", kListenDereverbRemoved, &Controls::dereverb_on, &Controls::dereverb, {}},
        {"de-ess", kListenDeEss, &Controls::deess_on, &Controls::deess, {}},
        {"de-clip", kListenDeclipRemoved, &Controls::declip_on, &Controls::declip, {}},
        {"de-hum", kListenDeHum, &Controls::dehum_on, &Controls::dehum, {.hum = 0.25}},
        {"de-click", kListenDeClickRemoved, &Controls::declick_on, &Controls::declick, {}},
        {"de-wind", kListenDeWindRemoved, &Controls::wind_on, &Controls::wind, {.rumble = 3.0}},
        {"de-breath", kListenBreathRemoved, &Controls::debreath_on, &Controls::debreath, {}},
        {"de-plosive", kListenPlosiveRemoved, &Controls::deplosive_on, &Controls::deplosive, {}},
    };
    for (const Case& k : cases) {
        const Stereo in = defectSignal(k.defects);
        const Stereo input = render(quietChain(), kListenInput, in);  // every module held off
        Controls c = quietChain();
        c.cleanup_on = true;
        c.*k.sw = true;
        c.*k.amount = 100.0f;
        const Stereo normal = render(c, kListenNormal, in);
        const Stereo removed = render(c, k.listenValue, in);
        // The module really worked on this signal: far above rounding, at least -60 dB.
        EXPECT_GT(rmsBoth(removed), 1e-3 * rmsBoth(in)) << k.name;
        EXPECT_LE(worstExcess({&normal, &removed}, input), 0.0) << k.name;
    }
}

TEST(ListenIdentity, VoiceShapeDifferencesAddUp) {
    Controls c = quietChain();
    c.shape_on = true;
    c.timbre = 0.5f;
    c.eq_low = 6.0f;
    c.eq_mid = -5.0f;
    c.eq_high = 8.0f;
    c.low_cut_on = true;
    c.low_cut_hz = 200.0f;
    c.high_cut_on = true;
    c.high_cut_hz = 5000.0f;
    c.shape_mix = 70.0f;
    const Stereo in = defectSignal();
    const Stereo input = render(c, kListenInput, in);
    const Stereo normal = render(c, kListenNormal, in);
    const Stereo shape = render(c, kListenShapeDifference, in);
    const Stereo eqAndCuts = render(c, kListenShapeEqDifference, in);
    const Stereo timbre = render(c, kListenTimbreDifference, in);
    std::vector<Stereo> bands;
    for (int v : {kListenEqLowBand, kListenEqMidBand, kListenEqHighBand, kListenLowCutRemoved,
                  kListenHighCutRemoved}) {
        bands.push_back(render(c, v, in));
        EXPECT_GT(rmsBoth(bands.back()), 1e-3 * rmsBoth(in)) << "listen " << v;
    }
    EXPECT_GT(rmsBoth(timbre), 1e-3 * rmsBoth(in));

    // Mixed output plus what the shaping changed is the shaping's input.
    EXPECT_LE(worstExcess({&normal, &shape}, input), 0.0);
    // The three EQ stages and the two cuts, each times the mix, make up the EQ-and-cuts difference.
    std::vector<const Stereo*> parts;
    for (const Stereo& b : bands) parts.push_back(&b);
    EXPECT_LE(worstExcess(parts, eqAndCuts), 0.0);
    // Timbre and EQ-and-cuts differences make up the whole voice-shape difference. That one is
    // formed beside the delayed input, input - (input + (shaped - input) x mix), so it carries
    // four roundings: two on its own scale, one on the mixed output's and one on the
    // difference before the mix; the parts carry two each.
    double worst = -1.0;
    for (int ch = 0; ch < 2; ++ch) {
        const auto& a = ch == 0 ? eqAndCuts.left : eqAndCuts.right;
        const auto& b = ch == 0 ? timbre.left : timbre.right;
        const auto& whole = ch == 0 ? shape.left : shape.right;
        const auto& mixed = ch == 0 ? normal.left : normal.right;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            const double tolerance =
                2.0 * kFloatHalfUlp *
                    (std::fabs(a[i]) + std::fabs(b[i]) + 2.0 * std::fabs(whole[i]) + std::fabs(mixed[i])) +
                kDoubleUlp * std::fabs(whole[i]);
            worst = std::max(worst, std::fabs(a[i] + b[i] - whole[i]) - tolerance);
        }
    }
    EXPECT_LE(worst, 0.0);
}
