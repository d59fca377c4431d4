// Every delaying module carries the dry pair beside the signal: it comes out delayed by exactly
// the module's delay and never leaks into the signal; so does the module's aligned input. The dry pair here
// differs from the signal (a 10 kHz marker tone added), as it does anywhere after the head of the chain.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/modules/DeClick.h"
#include "engine/modules/DeWind.h"
#include "engine/modules/Declip.h"
#include "engine/modules/Dereverb.h"
#include "engine/modules/FormantShift.h"
#include "engine/modules/PeakGuard.h"
#include "tests/support/ModuleRun.h"
#include "tests/support/Signals.h"

namespace {

using namespace testsignals;

constexpr double kRate = 48000.0;
constexpr size_t kSamples = size_t(1.5 * kRate);
constexpr double kMarkerHz = 10000.0;  // above every band the de-wind detector looks at
constexpr float kMarkerAmplitude = 0.5f;

struct Signals {
    std::vector<float> left, right, dryLeft, dryRight;
};

// Something for every module to work on: a 150 Hz voiced tone, wind below 150 Hz, clicks,
// decaying noise bursts (reverberation), all clipped at 0.9.
Signals busySignal() {
    Signals s;
    std::vector<float> wind = whiteNoise(kSamples, 31, 1.0f), burst = whiteNoise(kSamples, 32, 0.3f);
    lowPass(wind, 150.0, kRate);
    for (size_t i = 0; i < kSamples; ++i) {
        const double t = double(i) / kRate;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h) v += 0.5 / h * std::sin(2.0 * std::numbers::pi * 150.0 * h * t);
        v += wind[i] + burst[i] * std::exp(-std::fmod(t, 0.25) / 0.06);
        if (i % 997 == 300) v += 0.5;
        const float x = float(std::clamp(v, -0.9, 0.9));
        s.left.push_back(x);
        s.right.push_back(-0.8f * x);
        const float marker = kMarkerAmplitude * float(std::sin(2.0 * std::numbers::pi * kMarkerHz * t));
        s.dryLeft.push_back(x + marker);
        s.dryRight.push_back(-0.8f * x - marker);
    }
    return s;
}

struct ModuleResult {
    testsignals::ModuleRun out;
    std::size_t delay = 0;
};

struct Case {
    const char* name;
    bool detectorReadsDry;  // de-wind measures the wind on the dry pair
    std::function<ModuleResult(const Signals&, bool ownDry)> run;
};

// Every module through the same block interface, in blocks of 64 frames.
template <typename Module, typename Delay>
std::function<ModuleResult(const Signals&, bool)> runner(typename Module::Settings settings, Delay delayOf) {
    return [=](const Signals& in, bool ownDry) {
        auto m = std::make_unique<Module>();
        m->prepare(kRate, 64);
        ModuleResult r;
        r.delay = static_cast<std::size_t>(delayOf(*m));
        r.out = testsignals::runModule(*m, settings, in.left, in.right, ownDry ? &in.dryLeft : nullptr,
                                       ownDry ? &in.dryRight : nullptr);
        return r;
    };
}

}  // namespace

TEST(DryPair, RidesAlongEveryDelayingModuleUntouched) {
    const Case cases[] = {
        {"de-wind", true, runner<orvane::DeWind>({true, 1.0f}, [](auto&) { return 2048; })},
        {"de-reverb", false, runner<orvane::Dereverb>({true, 1.0f}, [](auto&) { return 2048; })},
        {"de-click", false,
         runner<orvane::DeClick>({true, 1.0f}, [](auto&) { return orvane::DeClick::kDelaySamples; })},
        {"de-clip", false, runner<orvane::Declip>({true, 1.0f}, [](auto& m) { return m.delay; })},
        {"timbre", false, runner<orvane::FormantShift>({true, 0.5f}, [](auto& m) { return m.latency; })},
        {"limiter", false,
         runner<orvane::PeakGuard>({true, -6.0f}, [](auto& m) { return int(m.latencySamples()); })},
    };
    const Signals in = busySignal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModuleResult same = c.run(in, false), own = c.run(in, true);
        const size_t d = own.delay;
        const testsignals::ModuleRun& sameDry = same.out;
        const testsignals::ModuleRun& ownDry = own.out;

        // The dry pair, and the aligned input the removed-signal listens are formed from, come out
        // delayed by exactly the module's delay.
        for (size_t i = 0; i < kSamples; ++i) {
            ASSERT_EQ(ownDry.dryLeft[i], i >= d ? in.dryLeft[i - d] : 0.0f) << i;
            ASSERT_EQ(ownDry.dryRight[i], i >= d ? in.dryRight[i - d] : 0.0f) << i;
            ASSERT_EQ(ownDry.alignedLeft[i], i >= d ? in.left[i - d] : 0.0f) << i;
            ASSERT_EQ(ownDry.alignedRight[i], i >= d ? in.right[i - d] : 0.0f) << i;
        }
        // The module really changed the signal, so reading the wrong pair would show.
        double changed = 0.0, level = 0.0;
        for (size_t i = d; i < kSamples; ++i) {
            changed += std::pow(double(sameDry.left[i]) - in.left[i - d], 2.0);
            level += double(in.left[i - d]) * in.left[i - d];
        }
        EXPECT_GT(changed, 1e-4 * level);

        if (!c.detectorReadsDry) {
            for (size_t i = 0; i < kSamples; ++i) {
                ASSERT_EQ(ownDry.left[i], sameDry.left[i]) << i;
                ASSERT_EQ(ownDry.right[i], sameDry.right[i]) << i;
            }
        } else {
            // The dry pair may steer the detector, but not a trace of the marker (0.5 in the dry
            // pair) reaches the signal.
            const size_t n = 16384;
            for (bool left : {true, false}) {
                const auto& a = left ? ownDry.left : ownDry.right;
                const auto& b = left ? sameDry.left : sameDry.right;
                std::vector<float> difference(n);
                for (size_t i = 0; i < n; ++i) difference[i] = a[kSamples - n + i] - b[kSamples - n + i];
                EXPECT_LT(amplitudeAt(difference, 0, n, kMarkerHz, kRate), 1e-5 * kMarkerAmplitude);
            }
        }
    }
}
