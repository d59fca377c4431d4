// A test host that drives the bundle the way the DAWs we know do, each scenario checked against
// orvane-render's rendering of the same file with the same settings: values arriving with the
// very first block or with a flush before it, activation cycles with and without a new rate,
// transport with pre-roll and a jump, changing block sizes, and a restored state followed at once
// by automation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Parameters.h"
#include "tests/integration/ToolRun.h"
#include "tools/host/PluginHost.h"

namespace fs = std::filesystem;
using toolrun::Audio;

namespace {

using Settings = std::vector<std::pair<std::string, double>>;

std::string bundlePath() { return std::string(ORVANE_BINARY_DIR) + "/OrvaneIntegratedPOC.vst3"; }
std::string renderTool() { return std::string(ORVANE_BINARY_DIR) + "/bin/orvane-render"; }

// Settings that move macros (Boost drives the leveler, Tone the EQ) and plain switches.
const Settings kMacros = {{"boost", 60.0}, {"tone", 60.0}, {"low_cut_on", 1.0}};
// Settings no rule links to others.
const Settings kPlain = {{"shape_on", 1.0}, {"low_cut_on", 1.0}, {"low_cut_hz", 150.0}, {"gate_on", 1.0}};

// One plug-in instance in a host that plays a file through it block by block and fires its idle
// timer about every 20 ms of audio, as a DAW's user-interface loop does.
class DawHost {
public:
    DawHost() {
        std::string error;
        module = host::Module::load(bundlePath(), error);
        if (!module) throw std::runtime_error(error);
        if (module->factory3()) module->factory3()->setHostContext(&app);
        plugin = host::Plugin::create(*module, &app, error);
        if (!plugin) throw std::runtime_error(error);
    }
    ~DawHost() {
        plugin.reset();
        if (module->factory3()) module->factory3()->setHostContext(nullptr);
    }

    // Set-up and activation as hosts do it before playback.
    bool start(int channels, double rate, int maxBlock, bool offline) {
        this->rate = rate;
        this->maxBlock = maxBlock;
        return plugin->setChannels(channels) && plugin->setup(rate, maxBlock, offline, false) &&
               plugin->setActive(true) && plugin->setProcessing(true);
    }
    bool stop() { return plugin->setProcessing(false) && plugin->setActive(false); }

    // Changes in plain units, ready to go with a block.
    void changes(host::ParameterChanges& c, const Settings& settings) {
        for (const auto& [id, value] : settings) {
            const auto p = static_cast<vst3::ParamID>(orvane::indexOf(*orvane::findParameter(id)));
            c.set(p, plugin->controller()->plainParamToNormalized(p, value));
        }
    }

    // A call without audio that only carries parameter changes.
    vst3::tresult flush(host::ParameterChanges* changes) {
        float* none[2] = {nullptr, nullptr};
        return plugin->process(none, none, 0, changes);
    }

    // Plays frames [from, to) of `in`, the block sizes taken in turn from `blocks`, `first` going
    // with the first block; the transport position starts at `position` and runs on.
    void play(const Audio& in, std::size_t from, std::size_t to, const std::vector<int>& blocks,
              host::ParameterChanges* first = nullptr, double position = 0.0, bool playing = true) {
        const int channels = in.channels;
        std::vector<float> ib[2], ob[2];
        for (int c = 0; c < 2; ++c) {
            ib[c].assign(static_cast<std::size_t>(maxBlock), 0.0f);
            ob[c].assign(static_cast<std::size_t>(maxBlock), 0.0f);
        }
        float* ip[2] = {ib[0].data(), ib[1].data()};
        float* op[2] = {ob[0].data(), ob[1].data()};
        std::size_t k = 0;
        for (std::size_t pos = from; pos < to; ++k) {
            const int n = static_cast<int>(
                std::min<std::size_t>(static_cast<std::size_t>(blocks[k % blocks.size()]), to - pos));
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i) ib[c][static_cast<std::size_t>(i)] = in.at(pos + i, c);
            vst3::ProcessContext context{};
            context.sampleRate = rate;
            context.state = playing ? vst3::uint32{vst3::ProcessContext::kPlaying} : vst3::uint32{0};
            context.projectTimeSamples = static_cast<vst3::int64>(position);
            ASSERT_EQ(plugin->process(ip, op, n, pos == from ? first : nullptr, &context), vst3::kResultOk);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) out.push_back(ob[c][static_cast<std::size_t>(i)]);
            pos += static_cast<std::size_t>(n);
            if (playing) position += n;
            if ((sinceIdle += n) >= rate / 50) {
                runLoop.tick();
                sinceIdle = 0;
            }
        }
    }

    host::ManualRunLoop runLoop;
    host::HostApplication app{&runLoop};
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Plugin> plugin;
    std::vector<float> out;  // everything played, interleaved
    double rate = 48000.0;
    int maxBlock = 512;
    int sinceIdle = 0;
};

class HostConformance : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("orvane-conformance-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // Speech with noise and hum, as the README's sample.
        ASSERT_EQ(
            toolrun::runProgram({"/bin/bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-sample.sh",
                                 (dir / "speech.wav").string()}),
            0);
        speech = toolrun::readWav(dir / "speech.wav");
        ASSERT_EQ(speech.rate, 48000);
    }
    void TearDown() override { fs::remove_all(dir); }

    // orvane-render's output for the file with these settings (and state file, if any).
    Audio render(const Audio& in, const Settings& settings, int block, bool realtime,
                 const fs::path& stateIn = {}) {
        const fs::path file = dir / "render-in.wav", result = dir / "render-out.wav";
        EXPECT_TRUE(toolrun::writeWav(file, in));
        std::vector<std::string> args = {renderTool(), "--block", std::to_string(block)};
        if (realtime) args.push_back("--realtime");
        if (!stateIn.empty()) args.insert(args.end(), {"--state-in", stateIn.string()});
        for (const auto& [id, value] : settings)
            args.insert(args.end(), {"--set", id + "=" + std::to_string(value)});
        args.insert(args.end(), {file.string(), result.string()});
        std::string err;
        EXPECT_EQ(toolrun::runProgram(args, &err), 0) << err;
        return toolrun::readWav(result);
    }

    // The first `frames` frames of `a`.
    static Audio head(const Audio& a, std::size_t frames) {
        Audio h = a;
        h.samples.resize(std::min(a.samples.size(), frames * static_cast<std::size_t>(a.channels)));
        return h;
    }

    fs::path dir;
    Audio speech;
};

// Sample for sample the same as the reference; reports the first difference.
void expectSameAudio(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    std::size_t first = got.size();
    for (std::size_t i = 0; i < got.size() && first == got.size(); ++i)
        if (got[i] != want[i]) first = i;
    EXPECT_EQ(first, got.size()) << what << ": first difference at interleaved sample " << first << " ("
                                 << (first < got.size() ? got[first] : 0.0f) << " against "
                                 << (first < got.size() ? want[first] : 0.0f) << ")";
}

double rmsDb(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += double(v) * v;
    return 10.0 * std::log10(std::max(sum / double(std::max<std::size_t>(1, x.size())), 1e-30));
}

}  // namespace

// A DAW sends the session's values with the very first block after activation; macros such as
// Boost and Tone must move what they drive, as they do when orvane-render sets them.
TEST_F(HostConformance, ValuesInTheFirstBlockTakeEffect) {
    DawHost daw;
    ASSERT_TRUE(daw.start(2, 48000.0, 512, false));
    host::ParameterChanges first;
    daw.changes(first, kMacros);
    daw.play(speech, 0, speech.frames(), {512}, &first);
    const Audio want = render(speech, kMacros, 512, true);
    expectSameAudio(daw.out, want.samples, "values with the first block");
    // And they are heard: Boost raises the level well above the untreated file's.
    EXPECT_GT(rmsDb(daw.out) - rmsDb(render(speech, {}, 512, true).samples), 6.0);
}

// Some hosts set the values on the edit controller between the activation and the first block,
// alone or sent again with that block: they are changes like any other, so macros move what they
// drive.
TEST_F(HostConformance, ValuesSetOnTheControllerBeforeTheFirstBlockTakeEffect) {
    const Audio want = render(speech, kMacros, 512, true);
    for (const bool alsoWithTheBlock : {false, true}) {
        SCOPED_TRACE(alsoWithTheBlock ? "set, then sent with the first block" : "set only");
        DawHost daw;
        ASSERT_TRUE(daw.start(2, 48000.0, 512, false));
        for (const auto& [id, value] : kMacros) {
            const auto p = static_cast<vst3::ParamID>(orvane::indexOf(*orvane::findParameter(id)));
            ASSERT_EQ(daw.plugin->controller()->setParamNormalized(
                          p, daw.plugin->controller()->plainParamToNormalized(p, value)),
                      vst3::kResultOk);
        }
        host::ParameterChanges first;
        if (alsoWithTheBlock) daw.changes(first, kMacros);
        daw.play(speech, 0, speech.frames(), {512}, &first);
        expectSameAudio(daw.out, want.samples, "values set on the controller");
    }
}

// Ardour keeps normalized values in single precision and sends every parameter with the first
// block: the threshold's -6 dB arrives as -6.0000014, the makeup's 0 as 8.9e-8. They are their
// steps again, so the idle timer shows what Boost links as it does for any host, and the sound
// is orvane-render's. (Taken as sent, they came out up to 6e-3 apart, 0.03 dB lower.)
TEST_F(HostConformance, EveryValueSentInSinglePrecisionLeavesWhatTheMacrosLink) {
    DawHost daw;
    ASSERT_TRUE(daw.start(2, 48000.0, 512, false));
    host::ParameterChanges first;
    vst3::IEditController* controller = daw.plugin->controller();
    for (const orvane::ParameterSpec& p : orvane::kParameters) {
        const auto id = static_cast<vst3::ParamID>(orvane::indexOf(p.param));
        double value = p.defaultValue;
        for (const auto& [name, macro] : kMacros)
            if (name == p.id) value = macro;
        first.set(id, static_cast<float>(controller->plainParamToNormalized(id, value)));
    }
    daw.play(speech, 0, speech.frames(), {512}, &first);
    expectSameAudio(daw.out, render(speech, kMacros, 512, true).samples, "every value in single precision");
}

// Some hosts send the values in a call without audio before playback, or between blocks.
TEST_F(HostConformance, ValuesInAFlushBeforeTheFirstBlockTakeEffect) {
    DawHost daw;
    ASSERT_TRUE(daw.start(2, 48000.0, 512, false));
    host::ParameterChanges values;
    daw.changes(values, kMacros);
    ASSERT_EQ(daw.flush(&values), vst3::kResultOk);
    ASSERT_EQ(daw.flush(nullptr), vst3::kResultOk);
    daw.play(speech, 0, 4096, {512});
    ASSERT_EQ(daw.flush(nullptr), vst3::kResultOk);  // a flush in the middle changes nothing
    daw.play(speech, 4096, speech.frames(), {512}, nullptr, 4096.0);
    expectSameAudio(daw.out, render(speech, kMacros, 512, true).samples, "values in a flush");
}

// Hosts vary the block size within one run (loop points, automation splits, a last short block).
TEST_F(HostConformance, SeveralBlockSizesInOneRunSoundTheSame) {
    DawHost daw;
    ASSERT_TRUE(daw.start(2, 48000.0, 1024, false));
    host::ParameterChanges first;
    daw.changes(first, kMacros);
    daw.play(speech, 0, speech.frames(), {1024, 1, 333, 64, 7, 512, 1000}, &first);
    expectSameAudio(daw.out, render(speech, kMacros, 512, true).samples, "changing block sizes");
}

// Stopping and starting playback deactivates and activates the plug-in. An activation starts
// afresh even at the same rate (nothing of the audio before it is left in the chain), with the
// settings it holds: each stretch plays as a rendering of that stretch alone.
TEST_F(HostConformance, ActivationCyclesAtTheSameRateStartEachStretchAfresh) {
    DawHost daw;
    ASSERT_TRUE(daw.start(2, 48000.0, 512, false));
    host::ParameterChanges first;
    daw.changes(first, kMacros);
    const std::size_t n = speech.frames();
    daw.play(speech, 0, n / 3, {512}, &first);
    ASSERT_TRUE(daw.stop());
    ASSERT_TRUE(daw.start(2, 48000.0, 512, false));
    daw.play(speech, n / 3, 2 * n / 3, {512}, nullptr, double(n / 3));
    ASSERT_TRUE(daw.stop());
    ASSERT_TRUE(daw.plugin->setActive(true) && daw.plugin->setProcessing(true));  // without a set-up
    daw.play(speech, 2 * n / 3, n, {512}, nullptr, double(2 * n / 3));
    std::vector<float> want;
    for (const auto& [from, to] : {std::pair{std::size_t{0}, n / 3}, {n / 3, 2 * n / 3}, {2 * n / 3, n}}) {
        Audio stretch = speech;
        const auto channels = static_cast<std::size_t>(speech.channels);
        stretch.samples.assign(speech.samples.begin() + static_cast<std::ptrdiff_t>(from * channels),
                               speech.samples.begin() + static_cast<std::ptrdiff_t>(to * channels));
        const Audio part = render(stretch, kMacros, 512, true);
        want.insert(want.end(), part.samples.begin(), part.samples.end());
    }
    expectSameAudio(daw.out, want, "activation cycles");
}

// A project moved to another rate: the plug-in starts afresh at the new rate with the settings it
// holds, exactly as a new rendering at that rate.
TEST_F(HostConformance, ARateChangeStartsAfreshAtTheNewRate) {
    const fs::path at44 = dir / "speech44.wav";
    ASSERT_EQ(toolrun::runProgram({"/usr/bin/sox", (dir / "speech.wav").string(), "-r", "44100", "-b", "32",
                                   "-e", "floating-point", at44.string()}),
              0);
    const Audio speech44 = toolrun::readWav(at44);
    DawHost daw;
    ASSERT_TRUE(daw.start(2, 48000.0, 512, false));
    host::ParameterChanges first;
    daw.changes(first, kPlain);
    daw.play(speech, 0, speech.frames() / 2, {512}, &first);
    ASSERT_TRUE(daw.stop());
    daw.out.clear();
    ASSERT_TRUE(daw.start(2, 44100.0, 512, false));
    daw.play(speech44, 0, speech44.frames(), {512});
    expectSameAudio(daw.out, render(speech44, kPlain, 512, true).samples, "after the rate change");
}

// Transport as DAWs drive it, rendered offline: blocks while stopped, a start from a negative
// position (pre-roll for the latency), then a jump to another place. The signal is what counts.
TEST_F(HostConformance, TransportPreRollAndAJumpLeaveTheSignalAlone) {
    DawHost daw;
    ASSERT_TRUE(daw.start(2, 48000.0, 512, true));
    host::ParameterChanges first;
    daw.changes(first, kMacros);
    const std::size_t n = speech.frames();
    Audio silence = speech;
    std::fill(silence.samples.begin(), silence.samples.end(), 0.0f);
    daw.play(silence, 0, 4096, {512}, &first, 0.0, false);  // stopped: position stays
    daw.play(speech, 0, n / 2, {512}, nullptr, -12288.0);   // rolling from the pre-roll
    daw.play(speech, n / 2, n, {512}, nullptr, 960000.0);   // located elsewhere
    Audio withSilence = speech;
    withSilence.samples.insert(withSilence.samples.begin(), 4096 * 2, 0.0f);
    expectSameAudio(daw.out, render(withSilence, kMacros, 512, false).samples, "pre-roll and jump");
}

// A project opens: the host restores the state and sends its automation with the first block.
// Both must count, as when orvane-render loads the state and sets the values.
TEST_F(HostConformance, AutomationRightAfterARestoreTakesEffect) {
    const fs::path state = dir / "state.bin";
    {
        std::string err;
        ASSERT_EQ(toolrun::runProgram({renderTool(), "--state-out", state.string(), "--set", "shape_on=1",
                                       "--set", "high_cut_on=1", "--set", "high_cut_hz=6000",
                                       (dir / "speech.wav").string(), (dir / "saved.wav").string()},
                                      &err),
                  0)
            << err;
    }
    std::vector<uint8_t> bytes;
    {
        std::FILE* f = std::fopen(state.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    DawHost daw;
    ASSERT_TRUE(daw.start(2, 48000.0, 512, false));
    ASSERT_TRUE(daw.plugin->setState(bytes));
    host::ParameterChanges automation;
    daw.changes(automation, kMacros);
    daw.play(speech, 0, speech.frames(), {512}, &automation);
    expectSameAudio(daw.out, render(speech, kMacros, 512, true, state).samples, "restore then automation");
}
