// A real DAW: Debian's Ardour runs headless (its Lua session on the Dummy backend), puts the
// README's sample on a track, inserts the built bundle, sets two parameters and exports. The
// export must match orvane-render's rendering of the same file with the same settings: same
// length, aligned to the sample, same level, no muted start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Parameters.h"
#include "tests/integration/ToolRun.h"

namespace fs = std::filesystem;
using toolrun::Audio;

namespace {

const char* const kArdourLua = "/usr/bin/ardour7-lua";
const char* const kArdourNewSession = "/usr/bin/ardour7-new_session";
const char* const kArdourLibraries = "/usr/lib/ardour7";
const char* const kVst3Scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
// Ardour 7's session positions count superclock ticks.
constexpr long long kSuperclocksPerSecond = 282240000;

std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool replaceOnce(std::string& text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    if (at == std::string::npos) return false;
    text.replace(at, what.size(), with);
    return true;
}

// Ardour's headless session cannot import files: the stereo file goes into the session's audio
// folder and the session file gets its two sources, a whole-file region and the session range.
bool importIntoSession(const fs::path& session, const fs::path& wav, long long frames, int rate,
                       const std::string& regionId) {
    const std::string name = session.filename().string();
    const fs::path audio = session / "interchange" / name / "audiofiles";
    fs::create_directories(audio);
    fs::copy_file(wav, audio / "voice.wav", fs::copy_options::overwrite_existing);
    const std::string length = "a" + std::to_string(frames * (kSuperclocksPerSecond / rate));
    std::string xml = readText(session / (name + ".ardour"));
    const std::string source =
        R"(<Source name="voice.wav" type="audio" flags="" captured-for="" origin="" gain="1" )";
    const bool ok =
        replaceOnce(xml, "<Sources/>",
                    "<Sources>" + source + R"(id="90001" channel="0"/>)" + source +
                        R"(id="90002" channel="1"/></Sources>)") &&
        replaceOnce(
            xml, "<Regions/>",
            R"(<Regions><Region name="voice" type="audio" id=")" + regionId +
                R"(" whole-file="1" muted="0" opaque="1" locked="0" automatic="0" import="0" external="0" hidden="0" position-locked="0" start="a0" length=")" +
                length +
                R"(@a0" position="a0" sync-position="a0" ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" source-0="90001" master-source-0="90001" source-1="90002" master-source-1="90002" channels="2" envelope-active="0" default-fade-in="1" default-fade-out="1" fade-in-active="0" fade-out-active="0" scale-amplitude="1"/></Regions>)") &&
        replaceOnce(xml, "<Locations/>",
                    R"(<Locations><Location id="90005" name="session" start="a0" end=")" + length +
                        R"(" flags="IsSessionRange" locked="0" timestamp="0" cd="0"/></Locations>)");
    if (!ok) return false;
    std::ofstream(session / (name + ".ardour")) << xml;
    return true;
}

double rmsDb(const Audio& a, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from * a.channels; i < a.samples.size(); ++i)
        sum += double(a.samples[i]) * a.samples[i];
    return 10.0 * std::log10(sum / double(a.samples.size() - from * a.channels));
}

// The lag (in frames, -range ... range) at which `a`'s left channel best matches `b`'s.
long bestLag(const Audio& a, const Audio& b, long range) {
    long best = 0;
    double bestValue = -1e300;
    const long n = static_cast<long>(std::min(a.frames(), b.frames()));
    for (long lag = -range; lag <= range; ++lag) {
        double s = 0.0;
        for (long i = std::max(0L, lag); i < n && i - lag < n; ++i)
            s += double(a.at(i, 0)) * b.at(i - lag, 0);
        if (s > bestValue) {
            bestValue = s;
            best = lag;
        }
    }
    return best;
}

}  // namespace

TEST(DawSmoke, ArdourExportMatchesOrvaneRender) {
    for (const char* tool : {kArdourLua, kArdourNewSession, kVst3Scanner})
        if (!fs::exists(tool)) GTEST_SKIP() << "Ardour is not installed (" << tool << " is missing)";

    const fs::path dir = fs::temp_directory_path() / ("orvane-daw-smoke-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path home = dir / "home", session = dir / "smoke", sample = dir / "speech.wav";
    const fs::path here = fs::path(ORVANE_SOURCE_DIR) / "tests/integration/ardour";
    fs::create_directories(home / ".vst3");
    fs::create_directories(home / ".config/ardour7/export");
    fs::create_symlink(fs::path(ORVANE_BINARY_DIR) / "OrvaneIntegratedPOC.vst3",
                       home / ".vst3/OrvaneIntegratedPOC.vst3");
    fs::copy_file(here / "smoke.format", home / ".config/ardour7/export/smoke.format");
    fs::copy_file(here / "smoke.preset", home / ".config/ardour7/export/smoke.preset");
    const std::vector<std::string> env = {"HOME=" + home.string()};
    std::string err;

    ASSERT_EQ(toolrun::runProgram(
                  {"/bin/bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-sample.sh", sample.string()}),
              0);
    const Audio in = toolrun::readWav(sample);
    ASSERT_EQ(in.channels, 2);

    // Ardour finds VST3 plug-ins through its scanner's cache.
    ASSERT_EQ(toolrun::runProgram(
                  {kVst3Scanner, "-q", "-f", (home / ".vst3/OrvaneIntegratedPOC.vst3").string()}, &err,
                  {"HOME=" + home.string(), std::string("LD_LIBRARY_PATH=") + kArdourLibraries}),
              0)
        << err;
    ASSERT_EQ(toolrun::runProgram(
                  {kArdourNewSession, "-s", std::to_string(in.rate), session.string(), "smoke"}, &err, env),
              0)
        << err;
    ASSERT_TRUE(importIntoSession(session, sample, static_cast<long long>(in.frames()), in.rate, "90003"));

    // Boost 60 and Tone 60 on a fresh instance, as a user sets them before playback.
    const auto index = [](const char* id) {
        return std::to_string(orvane::indexOf(*orvane::findParameter(id)));
    };
    ASSERT_EQ(toolrun::runProgram({kArdourLua, (here / "export.lua").string(), session.string(), "90003",
                                   index("boost") + "=60", index("tone") + "=60"},
                                  &err, env),
              0)
        << err;
    const Audio daw = toolrun::readWav(session / "export/export.wav");

    const fs::path rendered = dir / "rendered.wav";
    ASSERT_EQ(
        toolrun::runProgram({std::string(ORVANE_BINARY_DIR) + "/bin/orvane-render", "--compensate-latency",
                             "--set", "boost=60", "--set", "tone=60", sample.string(), rendered.string()},
                            &err),
        0)
        << err;
    const Audio want = toolrun::readWav(rendered);

    ASSERT_EQ(daw.channels, 2);
    EXPECT_EQ(daw.rate, in.rate);
    EXPECT_EQ(daw.frames(), want.frames());
    EXPECT_EQ(bestLag(daw, want, 64), 0);
    EXPECT_NEAR(rmsDb(daw, 0), rmsDb(want, 0), 0.1);
    // The settings were heard: Boost raised the speech well above the file's own level.
    EXPECT_GT(rmsDb(daw, 0) - rmsDb(in, 0), 6.0);
    // No muted start: the sample's noise floor is there from the first frame on.
    std::size_t firstSound = 0;
    while (firstSound < daw.frames() && daw.at(firstSound, 0) == 0.0f && daw.at(firstSound, 1) == 0.0f)
        ++firstSound;
    EXPECT_LT(firstSound, 16u);
    fs::remove_all(dir);
}
