// The listen renders: a stretch of the golden take through the engine in every listen mode, with
// every module on, with every module off, and with the repair modules switched on and off while it
// plays, compared with committed references to within 1e-6. A change meant to keep the sound
// (speed work, a restructuring) may move samples by float rounding and no more; the bit-exact
// render through the bundle (GoldenRenderTest) says whether it moved them at all.
//
// The references are 24-bit FLAC at 2^-22 a step (full scale 2): each stored sample is within
// 1.2e-7 of the render it was made from. A change that alters the sound on purpose rewrites them
// with scripts/update-golden.sh and commits them with the change.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Controls.h"
#include "engine/Engine.h"
#include "engine/ListenModes.h"
#include "engine/Parameters.h"
#include "tests/golden/GoldenSettings.h"
#include "tests/golden/GoldenSignal.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTakeSeconds = 4.0;
// The stretch of the take played: a click, the clipped syllable, sibilants, a breath, a plosive
// and the rise of the wind gust.
constexpr double kFromSeconds = 1.4, kToSeconds = 2.8;
constexpr double kTolerance = 1e-6;
constexpr double kStep = 1.0 / 4194304.0;  // 2^-22
constexpr std::int32_t kMaxCode = (1 << 23) - 1;

enum class Script {
    EveryModuleOn,
    Defaults,    // every module off: only the analysis runs
    Switching,   // the repair modules switched on and off at times of their own, the clean-up section too
    IdleThenOn,  // defaults, then every module on from 0.5 s
};

struct Case {
    const char* name;
    int rate;
    Script script;
    int listen = orvane::kListenNormal;
    int fxListen = 0;
    int block = 512;
};

const char* const kListenNames[] = {
    "normal",
    "leveler-difference",
    "shape-eq-difference",
    "timbre-difference",
    "clean-removed",
    "dereverb-removed",
    "deess",
    "declip-removed",
    "eq-low-band",
    "eq-mid-band",
    "eq-high-band",
    "low-cut-removed",
    "high-cut-removed",
    "shape-difference",
    "dehum",
    "declick-removed",
    "dewind-removed",
    "input",
    "breath-removed",
    "plosive-removed",
    "music",
};
static_assert(std::size(kListenNames) == orvane::kListenHighest + 1);

std::vector<Case> cases() {
    std::vector<Case> all;
    for (int listen = 0; listen <= orvane::kListenHighest; ++listen)
        all.push_back({kListenNames[listen], 48000, Script::EveryModuleOn, listen});
    all.push_back({"fx-reverb", 48000, Script::EveryModuleOn, orvane::kListenNormal, 1});
    all.push_back({"fx-stereo", 48000, Script::EveryModuleOn, orvane::kListenNormal, 2});
    all.push_back({"fx-delay", 48000, Script::EveryModuleOn, orvane::kListenNormal, 3});
    for (int rate : {44100, 48000}) {
        all.push_back({"defaults", rate, Script::Defaults});
        all.push_back({"switching", rate, Script::Switching, orvane::kListenNormal, 0, 100});
        all.push_back({"idle-then-on", rate, Script::IdleThenOn, orvane::kListenNormal, 0, 32});
    }
    all.push_back({"normal", 44100, Script::EveryModuleOn});
    all.push_back({"dereverb-removed", 44100, Script::EveryModuleOn, orvane::kListenDereverbRemoved});
    all.push_back({"dewind-removed", 44100, Script::EveryModuleOn, orvane::kListenDeWindRemoved});
    return all;
}

std::string caseName(const Case& c) { return std::to_string(c.rate) + "-" + c.name; }

orvane::Controls everyModuleOn() {
    orvane::Controls c;
    for (const golden::Setting& s : golden::kEveryModuleOn) {
        const orvane::Param p = *orvane::findParameter(s.id);
        if (orvane::kParameters[orvane::indexOf(p)].isSwitch())
            c.on(p) = s.value > 0.5;
        else
            c.value(p) = static_cast<float>(s.value);
    }
    return c;
}

// The controls in force at t seconds into the stretch.
orvane::Controls controlsAt(const Case& k, double t) {
    orvane::Controls c = k.script == Script::Defaults || (k.script == Script::IdleThenOn && t < 0.5)
                             ? orvane::Controls{}
                             : everyModuleOn();
    if (k.script == Script::Switching) {
        // Each repair module on in a window of its own; the windows overlap, and the clean-up
        // section goes off and on again in the middle.
        auto within = [t](double from, double to) { return t >= from && t < to; };
        c.wind_on = within(0.15, 0.6) || within(0.9, 1.4);
        c.declick_on = within(0.05, 0.45);
        c.debreath_on = within(0.3, 1.1);
        c.deplosive_on = !within(0.5, 0.9);
        c.dehum_on = within(0.2, 1.0);
        c.dereverb_on = within(0.25, 0.7) || within(1.0, 1.4);
        c.deess_on = !within(0.1, 0.4);
        c.declip_on = within(0.0, 0.35) || within(0.6, 1.4);
        c.cleanup_on = !within(0.75, 0.82);
    }
    c.listen = k.listen;
    c.fxListen = k.fxListen;
    return c;
}

// The stretch through a fresh engine, L R interleaved.
std::vector<float> render(const Case& k) {
    const golden::Stereo take = golden::dialogueTake(k.rate, kTakeSeconds);
    const auto from = static_cast<std::size_t>(kFromSeconds * k.rate);
    const auto frames = static_cast<std::size_t>(kToSeconds * k.rate) - from;
    std::vector<double> inL(take.left.begin() + from, take.left.begin() + from + frames);
    std::vector<double> inR(take.right.begin() + from, take.right.begin() + from + frames);
    std::vector<double> outL(frames), outR(frames);

    orvane::Engine engine;
    engine.prepare(k.rate, k.block, "/nonexistent/model.tar.gz", 100.0f);
    engine.activate();
    orvane::BlockTime time;
    for (std::size_t at = 0; at < frames; at += static_cast<std::size_t>(k.block)) {
        const int n = static_cast<int>(std::min<std::size_t>(k.block, frames - at));
        const orvane::Controls c = controlsAt(k, static_cast<double>(at) / k.rate);
        engine.process(inL.data() + at, inR.data() + at, outL.data() + at, outR.data() + at, n, c, time);
        time.sourceSeconds += static_cast<double>(n) / k.rate;
    }
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = static_cast<float>(outL[i]);
        out[2 * i + 1] = static_cast<float>(outR[i]);
    }
    return out;
}

fs::path referencePath(const Case& k) {
    return fs::path(ORVANE_SOURCE_DIR) / "tests/golden/listen" / (caseName(k) + ".flac");
}

bool writeReference(const fs::path& path, const std::vector<float>& interleaved, int rate,
                    std::string& error) {
    std::vector<int> codes(interleaved.size());
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        const double q = std::nearbyint(static_cast<double>(interleaved[i]) / kStep);
        if (!(std::fabs(q) <= kMaxCode)) {
            error = "sample " + std::to_string(i) +
                    " is beyond the references' range: " + std::to_string(interleaved[i]);
            return false;
        }
        codes[i] = static_cast<int>(q) * 256;  // libsndfile's int samples fill 32 bits
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        error = sf_strerror(nullptr);
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(codes.size() / 2);
    const bool ok = sf_writef_int(f, codes.data(), frames) == frames;
    sf_close(f);
    if (!ok) error = "short write";
    return ok;
}

bool readReference(const fs::path& path, std::vector<double>& interleaved, int& rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    std::vector<int> codes(static_cast<std::size_t>(info.frames) * 2);
    const bool ok = info.channels == 2 && sf_readf_int(f, codes.data(), info.frames) == info.frames;
    sf_close(f);
    rate = info.samplerate;
    interleaved.resize(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) interleaved[i] = (codes[i] / 256) * kStep;
    return ok;
}

class ListenRender : public ::testing::TestWithParam<Case> {};

TEST_P(ListenRender, StaysWithinFloatRoundingOfTheReference) {
    const Case& k = GetParam();
    const std::vector<float> out = render(k);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));

    const fs::path path = referencePath(k);
    const char* update = std::getenv("ORVANE_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        fs::create_directories(path.parent_path());
        std::string error;
        ASSERT_TRUE(writeReference(path, out, k.rate, error)) << path << ": " << error;
        GTEST_SKIP() << "reference rewritten: " << path;
    }

    std::vector<double> want;
    int rate = 0;
    ASSERT_TRUE(readReference(path, want, rate))
        << "no reference " << path << " (bash scripts/update-golden.sh)";
    ASSERT_EQ(rate, k.rate);
    ASSERT_EQ(want.size(), out.size());
    double worst = 0.0, peak = 0.0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double d = std::fabs(static_cast<double>(out[i]) - want[i]);
        peak = std::max(peak, std::fabs(want[i]));
        if (d > worst) {
            worst = d;
            worstAt = i;
        }
    }
    std::printf("%s: largest difference %.3g (peak %.3g)\n", caseName(k).c_str(), worst, peak);
    EXPECT_LE(worst, kTolerance) << "at frame " << worstAt / 2 << " (" << (worstAt % 2 ? "right" : "left")
                                 << ", " << static_cast<double>(worstAt / 2) / k.rate << " s): got "
                                 << out[worstAt] << ", the reference has " << want[worstAt];
}

INSTANTIATE_TEST_SUITE_P(Cases, ListenRender, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name = caseName(info.param);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

}  // namespace
