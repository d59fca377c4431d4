// The golden render: a generated dialogue take through the whole chain, every module on, with
// fixed settings, rendered offline through the built bundle as a host does. Its output must match
// the committed digests (tests/golden/chain-RATE.golden) bit for bit, so a change meant to keep
// the sound keeps every sample.
//
// A change that alters the sound on purpose regenerates the digests:
//     bash scripts/update-golden.sh
// which rewrites tests/golden/*.golden and leaves the renders in build/golden/*.wav to listen to;
// commit the new digests with the change. On a mismatch the test leaves the render it got in
// build/golden/actual-RATE.wav.
//
// The bundle is copied without its resources, so no noise-removal model is found: Davev Eruzo
// runs its delay and crossfade path on the dry signal, and the render does not depend on a model
// or on which network kernels the machine picks.

#include <blake2.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Parameters.h"
#include "tests/golden/GoldenSettings.h"
#include "tests/golden/GoldenSignal.h"
#include "tools/host/PluginHost.h"

namespace fs = std::filesystem;

namespace {

constexpr double kSeconds = 4.0;
constexpr int kHostBlock = 512;
constexpr double kDigestBlockSeconds = 0.1;

// A copy of the built bundle without Contents/Resources, removed again at the end.
class BundleWithoutResources {
public:
    BundleWithoutResources() {
        std::random_device seed;
        root = fs::temp_directory_path() / ("orvane-golden-" + std::to_string(seed()));
        const fs::path library = "Contents/x86_64-linux/OrvaneIntegratedPOC.so";
        const fs::path built = fs::path(ORVANE_BINARY_DIR) / "OrvaneIntegratedPOC.vst3" / library;
        path = root / "OrvaneIntegratedPOC.vst3";
        fs::create_directories((path / library).parent_path());
        fs::copy_file(built, path / library);
    }
    ~BundleWithoutResources() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root, path;
};

std::vector<float> render(double sampleRate, const golden::Stereo& take) {
    BundleWithoutResources bundle;
    std::string error;
    auto module = host::Module::load(bundle.path.string(), error);
    if (!module) throw std::runtime_error(error);
    host::HostApplication app;
    auto plugin = host::Plugin::create(*module, &app, error);
    if (!plugin) throw std::runtime_error(error);

    vst3::IEditController* controller = plugin->controller();
    for (const golden::Setting& s : golden::kEveryModuleOn) {
        const std::optional<orvane::Param> p = orvane::findParameter(s.id);
        if (!p) throw std::runtime_error(std::string("no parameter ") + s.id);
        const auto id = static_cast<vst3::ParamID>(orvane::indexOf(*p));
        controller->setParamNormalized(id, controller->plainParamToNormalized(id, s.value));
    }
    if (!plugin->setChannels(2) || !plugin->setup(sampleRate, kHostBlock, true, false) ||
        !plugin->setActive(true) || !plugin->setProcessing(true))
        throw std::runtime_error("the plug-in refused its set-up");

    const std::size_t frames = take.left.size();
    std::vector<float> outL(frames), outR(frames);
    for (std::size_t at = 0; at < frames; at += kHostBlock) {
        const int n = static_cast<int>(std::min<std::size_t>(kHostBlock, frames - at));
        float* in[2] = {const_cast<float*>(take.left.data()) + at,
                        const_cast<float*>(take.right.data()) + at};
        float* out[2] = {outL.data() + at, outR.data() + at};
        if (plugin->process(in, out, n) != vst3::kResultOk) throw std::runtime_error("process failed");
    }
    plugin->setProcessing(false);
    plugin->setActive(false);

    std::vector<float> interleaved(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = outL[i];
        interleaved[2 * i + 1] = outR[i];
    }
    return interleaved;
}

std::string digest(const float* samples, std::size_t count) {
    std::uint8_t hash[8];
    blake2b(hash, samples, nullptr, sizeof hash, count * sizeof(float), 0);
    std::ostringstream hex;
    for (std::uint8_t b : hash) hex << std::hex << std::setw(2) << std::setfill('0') << int(b);
    return hex.str();
}

double dbfs(double linear) { return 20.0 * std::log10(std::max(linear, 1e-12)); }

// One line per block: its digest and, to show how far a mismatch goes, RMS of each channel and
// the peak in dBFS.
struct Digests {
    std::string whole;
    std::vector<std::string> lines;
};

Digests digests(const std::vector<float>& interleaved, std::size_t blockFrames) {
    Digests d;
    d.whole = digest(interleaved.data(), interleaved.size());
    const std::size_t frames = interleaved.size() / 2;
    for (std::size_t at = 0, k = 0; at < frames; at += blockFrames, ++k) {
        const std::size_t n = std::min(blockFrames, frames - at);
        const float* x = interleaved.data() + 2 * at;
        double sumL = 0.0, sumR = 0.0, peak = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            sumL += double(x[2 * i]) * x[2 * i];
            sumR += double(x[2 * i + 1]) * x[2 * i + 1];
            peak = std::max({peak, std::fabs(double(x[2 * i])), std::fabs(double(x[2 * i + 1]))});
        }
        std::ostringstream line;
        line << k << ' ' << digest(x, 2 * n) << std::fixed << std::setprecision(2) << ' '
             << dbfs(std::sqrt(sumL / double(n))) << ' ' << dbfs(std::sqrt(sumR / double(n))) << ' '
             << dbfs(peak);
        d.lines.push_back(line.str());
    }
    return d;
}

std::string goldenPath(int rate) {
    return std::string(ORVANE_SOURCE_DIR) + "/tests/golden/chain-" + std::to_string(rate) + ".golden";
}

void writeWav(const fs::path& path, const std::vector<float>& interleaved, int rate) {
    fs::create_directories(path.parent_path());
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return;
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / 2));
    sf_close(f);
}

double rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += double(v) * v;
    return std::sqrt(sum / double(x.size()));
}

class GoldenRender : public ::testing::TestWithParam<int> {};

TEST_P(GoldenRender, MatchesTheCommittedDigestsBitForBit) {
    const int rate = GetParam();
    const golden::Stereo take = golden::dialogueTake(rate, kSeconds);
    const std::vector<float> out = render(rate, take);
    const std::size_t blockFrames = static_cast<std::size_t>(kDigestBlockSeconds * rate);
    const Digests got = digests(out, blockFrames);

    // Whatever the digests say, the render must be sound audio: finite, below full scale (the
    // limiter's ceiling is -1 dB), and at a level near the take's own.
    double peak = 0.0;
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, double(std::fabs(v)));
    }
    EXPECT_LT(dbfs(peak), -0.5);
    std::vector<float> dry(take.left);
    dry.insert(dry.end(), take.right.begin(), take.right.end());
    const double gainDb = dbfs(rms(out)) - dbfs(rms(dry));
    EXPECT_GT(gainDb, -12.0);
    EXPECT_LT(gainDb, 12.0);

    const fs::path renders = fs::path(ORVANE_BINARY_DIR) / "golden";
    const char* update = std::getenv("ORVANE_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream file(goldenPath(rate));
        file << "# Golden render digests (BLAKE2b-64 of the float32 samples, L R interleaved), one line per\n"
             << "# 0.1 s block: index, digest, RMS left, RMS right, peak (dBFS). Written by\n"
             << "# scripts/update-golden.sh; see tests/golden/GoldenRenderTest.cpp.\n"
             << "rate " << rate << "\nframes " << out.size() / 2 << "\nwhole " << got.whole << '\n';
        for (const std::string& line : got.lines) file << line << '\n';
        writeWav(renders / ("chain-" + std::to_string(rate) + ".wav"), out, rate);
        GTEST_SKIP() << "golden digests rewritten: " << goldenPath(rate);
    }

    std::ifstream file(goldenPath(rate));
    ASSERT_TRUE(file) << "no golden file " << goldenPath(rate) << " (bash scripts/update-golden.sh)";
    Digests expected;
    std::size_t frames = 0;
    int fileRate = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "rate")
            words >> fileRate;
        else if (key == "frames")
            words >> frames;
        else if (key == "whole")
            words >> expected.whole;
        else
            expected.lines.push_back(line);
    }
    ASSERT_EQ(fileRate, rate);
    ASSERT_EQ(frames, out.size() / 2);
    if (got.whole == expected.whole) return;

    writeWav(renders / ("actual-" + std::to_string(rate) + ".wav"), out, rate);
    for (std::size_t k = 0; k < got.lines.size(); ++k) {
        const std::string want = k < expected.lines.size() ? expected.lines[k] : "(missing)";
        if (got.lines[k] != want) {
            FAIL() << "the render differs from block " << k << " on (" << k * kDigestBlockSeconds
                   << " s); index, digest, RMS L, RMS R, peak:\n  expected " << want << "\n  got      "
                   << got.lines[k] << "\nrender left in "
                   << (renders / ("actual-" + std::to_string(rate) + ".wav"));
        }
    }
    FAIL() << "whole-render digest differs while every block matches (corrupt golden file?)";
}

INSTANTIATE_TEST_SUITE_P(Rates, GoldenRender, ::testing::Values(44100, 48000),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
