// The de-music step against a stem of known music: the music leaves the signal at exactly the
// source times Davev Eruzo's delay brings to the step, the music listen plays it, and without a
// stem the step leaves the signal untouched.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/DeMusicStage.h"
#include "engine/modules/CleanEngine.h"
#include "tests/support/Signals.h"

namespace {

using orvane::DeMusicStage;

constexpr double kIntoStemSeconds = 0.5;  // where the host's audio starts in the stem
constexpr double kGain = 0.8;
constexpr int kBlock = 512;

struct Scene {
    double rate = 48000.0;
    std::size_t delay = 0;  // Davev Eruzo's, in samples
    orvane::StemData stem;
    std::vector<float> voiceL, voiceR;
    std::vector<float> musicL, musicR;  // the stem's music as it lies under the host's audio
};

Scene scene(double rate) {
    Scene s;
    s.rate = rate;
    orvane::CleanEngine clean;
    clean.prepare(rate, kBlock);
    s.delay = static_cast<std::size_t>(clean.delaySamples());
    const std::size_t stemFrames = std::size_t(4.0 * rate), frames = std::size_t(2.0 * rate);
    s.stem.sampleRate = std::uint32_t(rate);
    s.stem.frames = stemFrames;
    for (std::size_t k = 0; k < stemFrames; ++k) {
        const double t = double(k) / rate;
        s.stem.music.push_back(float(0.3 * std::sin(2 * M_PI * 330.0 * t)));
        s.stem.music.push_back(float(0.2 * std::sin(2 * M_PI * 550.0 * t + 1.0)));
    }
    const std::size_t first = std::size_t(kIntoStemSeconds * rate);
    for (std::size_t i = 0; i < frames; ++i) {
        s.voiceL.push_back(float(0.1 * std::sin(2 * M_PI * 200.0 * double(i) / rate)));
        s.voiceR.push_back(-s.voiceL.back());
        s.musicL.push_back(float(kGain * s.stem.music[2 * (first + i)]));
        s.musicR.push_back(float(kGain * s.stem.music[2 * (first + i) + 1]));
    }
    return s;
}

// The signal as it reaches the step (the host's audio delayed by Davev Eruzo) through the step.
struct Result {
    std::vector<float> left, right;
};
Result run(const Scene& s, bool withStem, bool musicHeard) {
    DeMusicStage step;
    step.setReadDelay(double(s.delay));
    step.prepare(s.rate, kBlock);
    Result r;
    r.left = testsignals::delayed(s.voiceL, s.delay);
    r.right = testsignals::delayed(s.voiceR, s.delay);
    const std::vector<float> mL = testsignals::delayed(s.musicL, s.delay),
                             mR = testsignals::delayed(s.musicR, s.delay);
    for (std::size_t i = 0; i < r.left.size(); ++i) {
        r.left[i] += mL[i];
        r.right[i] += mR[i];
    }
    std::vector<float> dryL(kBlock), dryR(kBlock);
    for (std::size_t at = 0; at < r.left.size(); at += kBlock) {
        const int n = int(std::min<std::size_t>(kBlock, r.left.size() - at));
        DeMusicStage::Settings settings;
        if (withStem) settings.stem = {&s.stem, -kIntoStemSeconds, kGain};
        settings.amount = withStem ? 1.0f : 0.0f;
        settings.musicHeard = musicHeard;
        settings.blockSeconds = double(at) / s.rate;  // the host's timeline is the source's
        orvane::ModuleBlock block{
            n, {r.left.data() + at, r.right.data() + at}, {dryL.data(), dryR.data()}, {}, {}};
        step.process(block, settings);
    }
    return r;
}

class DeMusicAtRate : public ::testing::TestWithParam<double> {};

}  // namespace

TEST_P(DeMusicAtRate, RemovesTheStemsMusicAlignedWithDavevEruzosDelay) {
    const Scene s = scene(GetParam());
    const std::size_t from = s.delay + std::size_t(0.4 * s.rate);  // past the delay and the 10 ms fade
    const Result cleaned = run(s, true, false);
    const std::vector<float> heard(cleaned.left.begin() + long(from), cleaned.left.end());
    const std::vector<float> voice(s.voiceL.begin() + long(from - s.delay), s.voiceL.end() - long(s.delay));
    // One sample off would leave about -20 dB of the music; the float fade itself stalls near -90 dB.
    EXPECT_LT(testsignals::residualDb(heard, voice, 0), -80.0);

    const Result music = run(s, true, true);
    const std::vector<float> expected = testsignals::delayed(s.musicR, s.delay);
    EXPECT_LT(testsignals::maxAbsDifference(music.right, expected, from), 1e-5);
}

TEST_P(DeMusicAtRate, WithoutAStemTheSignalPassesAndTheMusicListenIsSilent) {
    const Scene s = scene(GetParam());
    const Result untouched = run(s, false, false);
    std::vector<float> arriving = testsignals::delayed(s.voiceL, s.delay);
    const std::vector<float> music = testsignals::delayed(s.musicL, s.delay);
    for (std::size_t i = 0; i < arriving.size(); ++i) arriving[i] += music[i];
    EXPECT_EQ(untouched.left, arriving);
    const Result heard = run(s, false, true);
    EXPECT_EQ(testsignals::maxAbsDifference(heard.left, std::vector<float>(heard.left.size(), 0.0f)), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, DeMusicAtRate, ::testing::Values(44100.0, 48000.0),
                         [](const auto& info) { return std::to_string(int(info.param)); });
