// Every delaying module carries the dry pair beside the signal: it comes out delayed by exactly
// the module's delay and never leaks into the signal. The dry pair here differs from the signal
// (a 10 kHz marker tone added), as it does anywhere after the head of the chain.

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

using Step = std::function<void(float& L, float& R, float& dryL, float& dryR)>;

struct Instance {
    std::shared_ptr<void> module;
    int delay;
    Step step;
};

struct Case {
    const char* name;
    bool detectorReadsDry;  // de-wind measures the wind on the dry pair
    std::function<Instance()> make;
};

template <typename Module, typename Delay, typename Process>
std::function<Instance()> maker(Delay delayOf, Process process) {
    return [=] {
        auto m = std::make_shared<Module>();
        m->prepare(kRate);
        Module* raw = m.get();
        return Instance{m, delayOf(*raw),
                        [=](float& L, float& R, float& dL, float& dR) { process(*raw, L, R, dL, dR); }};
    };
}

Signals runCase(const Case& c, const Signals& in, bool ownDry) {
    Instance inst = c.make();
    Signals out;
    for (size_t i = 0; i < kSamples; ++i) {
        float L = in.left[i], R = in.right[i];
        float dL = ownDry ? in.dryLeft[i] : in.left[i], dR = ownDry ? in.dryRight[i] : in.right[i];
        inst.step(L, R, dL, dR);
        out.left.push_back(L);
        out.right.push_back(R);
        out.dryLeft.push_back(dL);
        out.dryRight.push_back(dR);
    }
    return out;
}

int delayOf(const Case& c) { return c.make().delay; }

}  // namespace

TEST(DryPair, RidesAlongEveryDelayingModuleUntouched) {
    const Case cases[] = {
        {"de-wind", true,
         maker<orvane::DeWind>([](auto&) { return 2048; },
                               [](auto& m, float& L, float& R, float& dL, float& dR) {
                                   m.process(L, R, dL, dR, true, 1.0f, false);
                               })},
        {"de-reverb", false,
         maker<orvane::Dereverb>([](auto&) { return 2048; },
                                 [](auto& m, float& L, float& R, float& dL, float& dR) {
                                     m.process(L, R, dL, dR, true, 1.0f, false);
                                 })},
        {"de-click", false,
         maker<orvane::DeClick>([](auto&) { return orvane::DeClick::kDelaySamples; },
                                [](auto& m, float& L, float& R, float& dL, float& dR) {
                                    m.process(L, R, dL, dR, true, 1.0f, false);
                                })},
        {"de-clip", false,
         maker<orvane::Declip>([](auto& m) { return m.delay; },
                               [](auto& m, float& L, float& R, float& dL, float& dR) {
                                   m.process(L, R, dL, dR, true, 1.0f, false);
                               })},
        {"timbre", false,
         maker<orvane::FormantShift>([](auto& m) { return m.latency; },
                                     [](auto& m, float& L, float& R, float& dL, float& dR) {
                                         float a = 0.0f, b = 0.0f;
                                         m.process(L, R, dL, dR, a, b, 0.5f, true);
                                     })},
        {"limiter", false,
         maker<orvane::PeakGuard>([](auto& m) { return int(m.latencySamples()); },
                                  [](auto& m, float& L, float& R, float& dL, float& dR) {
                                      m.process(L, R, dL, dR, true, -6.0f);
                                  })},
    };
    const Signals in = busySignal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t d = size_t(delayOf(c));
        const Signals sameDry = runCase(c, in, false);
        const Signals ownDry = runCase(c, in, true);

        for (size_t i = 0; i < kSamples; ++i) {
            ASSERT_EQ(ownDry.dryLeft[i], i >= d ? in.dryLeft[i - d] : 0.0f) << i;
            ASSERT_EQ(ownDry.dryRight[i], i >= d ? in.dryRight[i - d] : 0.0f) << i;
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
