// The chain's true-peak ceiling on speech: people's recorded voices, espeak-ng's voice and a
// synthetic vowel, 20 dB hot, through the leveler in each of its modes, the limiter at -1 dB. The output's
// true peak is measured by libsoxr upsampling it eight times, an independent reference resampler.

#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/EngineHarness.h"
#include "tests/integration/ToolRun.h"
#include "tests/support/Signals.h"

using namespace enginetest;

namespace {

constexpr float kCeilingDb = -1.0f;

// Spoken English at `rate`, peak-normalised to 0 dBFS, then raised by `hotDb`.
std::vector<float> hotSpeech(const std::filesystem::path& dir, int rate, double hotDb) {
    const auto raw = dir / "speech-raw.wav", wav = dir / "speech.wav";
    EXPECT_EQ(toolrun::runProgram(
                  {"/usr/bin/espeak-ng", "-v", "en-us", "-s", "150", "-w", raw.string(),
                   "Sixty six sizzling sausages, spoken loudly; then a quiet pause, and shouting again."}),
              0);
    EXPECT_EQ(toolrun::runProgram({"/usr/bin/sox", raw.string(), "-r", std::to_string(rate), "-b", "32", "-e",
                                   "floating-point", wav.string(), "gain", "-n", "0"}),
              0);
    const toolrun::Audio a = toolrun::readWav(wav);
    std::vector<float> x(a.samples.size());
    const float gain = static_cast<float>(std::pow(10.0, hotDb / 20.0));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = gain * a.samples[i];
    return x;
}

// Words spoken by people (the Debian package ktuberling-data, 44.1 kHz recordings), one after the
// other at `rate`, peak-normalised to 0 dBFS, then raised by `hotDb`.
std::vector<float> hotVoices(const std::filesystem::path& dir, int rate, double hotDb) {
    const std::filesystem::path words = "/usr/share/ktuberling/sounds/en";
    std::vector<std::string> files;
    if (std::filesystem::is_directory(words))
        for (const auto& e : std::filesystem::directory_iterator(words))
            if (e.path().extension() == ".ogg") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    if (files.size() > 24) files.resize(24);
    EXPECT_EQ(files.size(), 24u) << "the recorded words come with ktuberling-data (scripts/install-deps.sh)";
    if (files.empty()) return {};
    const auto wav = dir / "voices.wav";
    std::vector<std::string> args = {"/usr/bin/sox"};
    args.insert(args.end(), files.begin(), files.end());
    for (const char* a : {"-c", "1", "-b", "32", "-e", "floating-point"}) args.push_back(a);
    args.push_back(wav.string());
    // Headroom first: sox carries samples as integers, so the resampler must not reach full scale.
    for (const char* a : {"gain", "-6", "rate", "-v"}) args.push_back(a);
    args.push_back(std::to_string(rate));
    EXPECT_EQ(toolrun::runProgram(args), 0);
    const toolrun::Audio a = toolrun::readWav(wav);
    float peak = 0.0f;
    for (float v : a.samples) peak = std::max(peak, std::abs(v));
    std::vector<float> x(a.samples.size());
    const float gain = static_cast<float>(std::pow(10.0, hotDb / 20.0)) / peak;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = gain * a.samples[i];
    return x;
}

// Peak of one channel upsampled x8 by libsoxr (very high quality). The whole output goes in,
// the silence of the latency included: cut at a sudden onset, the resampler's own start would
// ring where the signal does not.
double truePeakDb(const std::vector<double>& channel) {
    constexpr int kFactor = 8;
    std::vector<float> x(channel.begin(), channel.end());
    std::vector<float> up(x.size() * kFactor);
    std::size_t done = 0;
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    EXPECT_EQ(soxr_oneshot(1.0, kFactor, 1, x.data(), x.size(), nullptr, up.data(), up.size(), &done, &io, &q,
                           nullptr),
              nullptr);
    float peak = 0.0f;
    for (std::size_t i = 0; i < done; ++i) peak = std::max(peak, std::abs(up[i]));
    return 20.0 * std::log10(peak);
}

struct Mode {
    const char* name;
    bool upward, gate, expand;
};

class TruePeakAtRate : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(TruePeakAtRate, HotSpeechStaysUnderTheCeilingInEveryLevelerMode) {
    const int rate = GetParam();
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvane-true-peak-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<float> spoken = hotSpeech(dir, rate, 20.0);
    const std::vector<float> voices = hotVoices(dir, rate, 20.0);
    std::filesystem::remove_all(dir);
    ASSERT_GT(voices.size(), std::size_t(10 * rate));
    ASSERT_GT(spoken.size(), std::size_t(rate));
    const std::vector<float> vowel = testsignals::Vowel{}.render(std::size_t(3 * rate), rate, 20.0);

    const Mode modes[] = {{"downward", false, false, false},
                          {"upward", true, false, false},
                          {"gate", false, true, false},
                          {"expander", false, false, true}};
    for (const auto& [signal, voice] :
         {std::pair{"voices", &voices}, std::pair{"speech", &spoken}, std::pair{"vowel", &vowel}}) {
        for (const Mode& m : modes) {
            auto engine = preparedEngine(rate);
            orvane::Controls c;
            c.leveler_on = true;
            c.upward_on = m.upward;
            c.gate_on = m.gate;
            c.expand_on = m.expand;
            c.limit_on = true;
            c.limit_ceiling = kCeilingDb;
            const std::size_t latency = std::size_t(engine->latency().total());
            Stereo in(latency + voice->size());
            for (std::size_t i = 0; i < voice->size(); ++i) in.left[i] = in.right[i] = (*voice)[i];
            const Stereo out = run(*engine, in, c);
            const double peakDb = std::max(truePeakDb(out.left), truePeakDb(out.right));
            EXPECT_LE(peakDb, kCeilingDb + 0.1) << signal << ", " << m.name;
            EXPECT_GT(peakDb, kCeilingDb - 0.5) << signal << ", " << m.name;  // not simply turned down
            RecordProperty(std::string("true_peak_db_") + signal + "_" + m.name, std::to_string(peakDb));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TruePeakAtRate, ::testing::Values(44100, 48000),
                         [](const auto& info) { return std::to_string(info.param); });
