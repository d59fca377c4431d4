/*
 * Runs the offline renderer as a child process on WAV files in a scratch directory and compares
 * what it writes with what it was given; the option parser and the state-stream path splice are
 * called in-process instead. The rendering tests make their input with a script, sox or writeTone,
 * require a zero exit status, then read input and output back and check that the sample counts
 * agree before comparing by index. They need bash, sox for some cases, and the built tool and
 * bundle under ORVANE_BINARY_DIR. The last groups measure noise removal against a voice-alone
 * reference, with the bundled model and with it taken out.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/ToolRun.h"
#include "tools/orvane-render/RenderOptions.h"

namespace fs = std::filesystem;

namespace {

using toolrun::Audio;
using toolrun::readWav;
using toolrun::runProgram;

// A mono 32-bit float WAV of a 250 Hz tone (0.1 s).
bool writeTone(const fs::path& path, int rate) {
    // For writing, libsndfile takes rate, channel count and sample format from this struct, so
    // they must be set before sf_open.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // Integer division: 7999 Hz gives 799 frames, and 400 MHz gives 40 million, about 160 MB of
    // floats.
    std::vector<float> x(static_cast<size_t>(rate / 10));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 250.0 * i / rate));
    // A short write counts as failure, but the file is still closed before the result is returned.
    const bool ok =
        sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size())) == static_cast<sf_count_t>(x.size());
    sf_close(f);
    return ok;
}

// Gives each test an empty-handed start: the tool's path and a scratch directory that exists only
// while the test runs.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run in parallel out of each other's files.
        // Tests within one process reuse the same name, which works because each one removes the
        // directory at its end.
        dir = fs::temp_directory_path() / ("orvane-render-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    // GoogleTest also calls this after a failed ASSERT, so a broken test does not leave files
    // behind for the next one.
    void TearDown() override { fs::remove_all(dir); }
    std::string tool = std::string(ORVANE_BINARY_DIR) + "/bin/orvane-render";
    fs::path dir;
};

}  // namespace

// With default settings the renderer must act as a wire. The odd block size of 333 frames makes it
// cut the stream at places unlike the usual powers of two, and latency compensation lines the
// output up with the input, so that samples can be compared at equal indices.
TEST_F(RenderTest, RendersTheReadmeSampleUnchangedWhileNothingProcesses) {
    const fs::path sample = dir / "speech-noisy.wav";
    const fs::path out = dir / "rendered.wav";
    ASSERT_EQ(runProgram(
                  {"/bin/bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-sample.sh", sample.string()}),
              0);
    std::string err;
    ASSERT_EQ(
        runProgram({tool, "--compensate-latency", "--block", "333", sample.string(), out.string()}, &err), 0)
        << err;
    // The latency is reported on the error stream even when the run succeeds.
    EXPECT_NE(err.find("latency: "), std::string::npos);

    const Audio in = readWav(sample), got = readWav(out);
    ASSERT_EQ(in.channels, 2);
    EXPECT_EQ(got.channels, in.channels);
    EXPECT_EQ(got.rate, in.rate);
    // Fatal on purpose: the loop below indexes both vectors with the input's length.
    ASSERT_EQ(got.samples.size(), in.samples.size());
    // Largest deviation of a single sample. The limit of 1e-6 is about -120 dB of full scale,
    // which leaves room for float rounding but not for an audible change.
    float worst = 0.0f;
    for (size_t i = 0; i < in.samples.size(); ++i)
        worst = std::max(worst, std::fabs(got.samples[i] - in.samples[i]));
    EXPECT_LT(worst, 1e-6f);
}

// The first run sets parameters by hand and saves the state; the second gets nothing but that
// state. Equal renderings therefore show that the file carries the settings.
TEST_F(RenderTest, ASettingChangesTheSoundAndStateFilesRoundTrip) {
    const fs::path sample = dir / "in.wav", a = dir / "a.wav", b = dir / "b.wav", state = dir / "state.bin";
    ASSERT_EQ(runProgram(
                  {"/bin/bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-sample.sh", sample.string()}),
              0);
    ASSERT_EQ(runProgram({tool, "--set", "low_cut_hz=300", "--set", "low_cut_on=1", "--set", "shape_on=1",
                          "--state-out", state.string(), sample.string(), a.string()}),
              0);
    ASSERT_TRUE(fs::exists(state));
    ASSERT_EQ(runProgram({tool, "--state-in", state.string(), sample.string(), b.string()}), 0);
    const Audio in = readWav(sample), outA = readWav(a), outB = readWav(b);
    ASSERT_EQ(outA.samples.size(), in.samples.size());
    // Compared without tolerance, so two runs with the same settings must produce equal samples.
    // It also proves that b.wav has the input's length.
    ASSERT_EQ(outB.samples, outA.samples);  // the saved state reproduces the rendering
    // A sum over the whole file, not an average: 20000 samples that each move by 0.0001 already
    // give 2.0.
    double diff = 0.0;
    for (size_t i = 0; i < in.samples.size(); ++i) diff += std::fabs(outA.samples[i] - in.samples[i]);
    EXPECT_GT(diff, 1.0);  // the low cut took the hum away
}

// Only the overall level is compared, so the run needs no latency compensation: a small shift in
// time hardly moves an RMS value.
TEST_F(RenderTest, BoostSetFromTheCommandLineRaisesTheLevel) {
    const fs::path sample = dir / "in.wav", out = dir / "boost.wav";
    ASSERT_EQ(runProgram(
                  {"/bin/bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-sample.sh", sample.string()}),
              0);
    ASSERT_EQ(runProgram({tool, "--set", "boost=50", sample.string(), out.string()}), 0);
    // Root mean square over the interleaved samples of all channels, summed in double so that many
    // small squares are not lost.
    auto rms = [](const Audio& a) {
        double sum = 0.0;
        for (float v : a.samples) sum += double(v) * v;
        return std::sqrt(sum / double(a.samples.size()));
    };
    // For amplitudes 20 dB is a factor of ten, so the 10 dB asked for below means an RMS ratio
    // above about 3.16.
    const double gainDb = 20.0 * std::log10(rms(readWav(out)) / rms(readWav(sample)));
    EXPECT_GT(gainDb, 10.0);  // Boost drives the leveler's threshold and makeup
}

// Each case breaks one thing and leaves the rest of the command line valid, so the expected
// message can be tied to that fault.
TEST_F(RenderTest, ErrorsPrintOneLineAndWriteNoOutput) {
    const fs::path sample = dir / "in.wav", out = dir / "out.wav";
    ASSERT_EQ(runProgram(
                  {"/bin/bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-sample.sh", sample.string()}),
              0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"unknown id", {tool, "--set", "loudness=3", sample.string(), out.string()}, "unknown parameter id"},
        {"unreadable input", {tool, (dir / "missing.wav").string(), out.string()}, "cannot read"},
        {"bad bundle",
         {tool, "--plugin", (dir / "None.vst3").string(), sample.string(), out.string()},
         "cannot load"},
        {"bad state file",
         {tool, "--state-in", (dir / "none.bin").string(), sample.string(), out.string()},
         "state"},
    };
    // The cases share one output path. The checks do not stop the loop, so a file left by one case
    // would also be reported by those after it.
    for (const Case& c : cases) {
        std::string err;
        EXPECT_NE(runProgram(c.args, &err), 0) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        // Counts line ends: exactly one means a single complete line, with neither a usage text
        // nor a second message behind it.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_FALSE(fs::exists(out)) << c.name;
        // The output's name with ".partial" is checked too, so that an unfinished file does not go
        // unnoticed.
        EXPECT_FALSE(fs::exists(out.string() + ".partial")) << c.name;
    }
}

// parseOptions returns an empty string on success and a message otherwise, so comparing with ""
// tells acceptance from refusal.
TEST(RenderOptions, ParsesTheCommandLine) {
    render::Options o;
    EXPECT_EQ(
        render::parseOptions({"--set", "boost=12.5", "--block", "64", "--realtime", "in.wav", "out.wav"}, o),
        "");
    ASSERT_EQ(o.sets.size(), 1u);
    EXPECT_EQ(o.sets[0].first, "boost");
    EXPECT_EQ(o.sets[0].second, 12.5);
    EXPECT_EQ(o.block, 64);
    EXPECT_TRUE(o.realtime);
    EXPECT_EQ(o.output, "out.wav");
    render::Options bad;
    // Two file names are given here and in the next cases, so the refusal must come from the
    // option: a setting without "=", a block of zero frames, an unknown flag.
    EXPECT_NE(render::parseOptions({"--set", "boost", "a", "b"}, bad), "");
    EXPECT_NE(render::parseOptions({"--block", "0", "a", "b"}, bad), "");
    EXPECT_NE(render::parseOptions({"--frobnicate", "a", "b"}, bad), "");
    // A plain rendering needs both an input and an output, unlike the assistant runs below, which
    // take the input alone.
    EXPECT_NE(render::parseOptions({"only-one.wav"}, bad), "");
    // The option is last, so the value it needs is missing.
    EXPECT_NE(render::parseOptions({"--music"}, bad), "");
    render::Options print;
    // Printing the parameters needs no file names.
    EXPECT_EQ(render::parseOptions({"--print-params"}, print), "");
    render::Options music;
    // The option takes the next argument as its value; otherwise three file names would be left
    // over.
    EXPECT_EQ(render::parseOptions({"--music", "film.mov", "in.wav", "out.wav"}, music), "");
    EXPECT_EQ(music.music, "film.mov");

    // The strength may be given as a word or as its number: "moderate" and "1" both give 1.
    for (const auto& [text, strength] :
         {std::pair{"smooth", 0}, std::pair{"moderate", 1}, std::pair{"strong", 2}, std::pair{"1", 1}}) {
        render::Options a;
        EXPECT_EQ(render::parseOptions({"--assistant", text, "--set", "tone=3", "in.wav"}, a), "") << text;
        EXPECT_EQ(a.assistant, strength) << text;
        EXPECT_EQ(a.input, "in.wav");
    }
    // An unknown strength is refused, and so are an output file or another plug-in together with
    // the assistant.
    EXPECT_NE(render::parseOptions({"--assistant", "loud", "in.wav"}, bad), "");
    EXPECT_NE(render::parseOptions({"--assistant", "strong", "in.wav", "out.wav"}, bad), "");
    EXPECT_NE(render::parseOptions({"--assistant", "strong", "--plugin", "X.vst3", "in.wav"}, bad), "");
}

// withMusicSource must swap the path and its length while the bytes before and after stay as they
// were, although the tail moves when the path's length changes.
TEST(RenderOptions, TheMusicSourceReplacesThePathInTheStateStream) {
    // 77 doubles, the path field, then what the kit appends (its bypass flag).
    auto stream = [](const std::string& path, std::uint32_t declared) {
        // A nonzero fill makes a change to the 616 bytes of doubles show up in the comparison.
        std::vector<unsigned char> s(77 * 8, 0x11);
        // The length goes in low byte first, so 13 becomes 0D 00 00 00. It is passed apart from
        // the path so that a stream can declare a wrong one.
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<unsigned char>(declared >> (8 * i)));
        s.insert(s.end(), path.begin(), path.end());
        s.insert(s.end(), {1, 0, 0, 0});
        return s;
    };
    // Spaces and both kinds of quotes must arrive byte for byte, without escaping.
    const std::string film = "/media/a film's \"cut\".mov";
    EXPECT_EQ(render::withMusicSource(stream("", 0), film), stream(film, std::uint32_t(film.size())));
    EXPECT_EQ(render::withMusicSource(stream("/old/path.mov", 13), film),
              stream(film, std::uint32_t(film.size())));
    // An empty path in place of an empty path leaves the stream as it was.
    EXPECT_EQ(render::withMusicSource(stream("", 0), ""), stream("", 0));
    // A length beyond the stream takes the rest as the old path.
    std::vector<unsigned char> lying = stream("/x", 9999);
    // Declared as 9999 bytes, the old path swallows the six that are left, "/x" and the four-byte
    // flag. What remains is 616 bytes of doubles, a length of 4 bytes and the 2 bytes of "/y", 622
    // in all.
    const std::vector<unsigned char> fixed = render::withMusicSource(lying, "/y");
    EXPECT_EQ(fixed.size(), 77u * 8 + 4 + 2);
    // With 619 bytes the length field is one byte short; an empty result reports that there is
    // nothing to splice into.
    EXPECT_TRUE(render::withMusicSource(std::vector<unsigned char>(77 * 8 + 3), film).empty());
}

// Tries both ends of the accepted range and the rates 1 Hz outside them, plus one far beyond.
TEST_F(RenderTest, RendersFrom8kTo768kHzAndRefusesOtherRates) {
    struct Case {
        int rate;
        bool accepted;
    } cases[] = {{7999, false}, {8000, true}, {768000, true}, {768001, false}, {400000000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const fs::path in = dir / "tone.wav", out = dir / "out.wav";
        // An accepted rate leaves its rendering behind, which would make the check for no output
        // fail at the next refused rate.
        fs::remove(out);
        ASSERT_TRUE(writeTone(in, c.rate));
        std::string err;
        const int status = runProgram({tool, "--compensate-latency", in.string(), out.string()}, &err);
        if (!c.accepted) {
            EXPECT_NE(status, 0);
            EXPECT_NE(err.find("unsupported sample rate"), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(status, 0) << err;
        // Nothing is switched on: the tone comes back, finite and at its level.
        const Audio a = readWav(in), b = readWav(out);
        EXPECT_EQ(b.rate, c.rate);
        ASSERT_EQ(b.samples.size(), a.samples.size());
        // Measures the second half only, so that a start-up transient does not count: at 8000 Hz
        // the file has 800 samples and the sum begins at 400.
        auto rms = [](const Audio& x) {
            double sum = 0.0;
            for (size_t i = x.samples.size() / 2; i < x.samples.size(); ++i)
                sum += double(x.samples[i]) * x.samples[i];
            return std::sqrt(sum / double(x.samples.size() - x.samples.size() / 2));
        };
        // Covers the whole output, including the first half that rms leaves out.
        for (float v : b.samples) ASSERT_TRUE(std::isfinite(v));
        // Half a decibel either way allows an RMS ratio from about 0.944 to 1.059.
        EXPECT_NEAR(20.0 * std::log10(rms(b) / rms(a)), 0.0, 0.5);
    }
}

// Runs the assistant on one recording at two rates and two strengths and checks the printed
// proposal: its order, its fixed values and how the strengths compare.
TEST_F(RenderTest, AssistantPrintsWhatTheEditorsButtonWouldApply) {
    const fs::path sample = dir / "speech.wav", at48 = dir / "speech48.wav", at44 = dir / "speech44.wav";
    ASSERT_EQ(runProgram(
                  {"/bin/bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-sample.sh", sample.string()}),
              0);
    // The sample is shorter than the eight seconds the assistant listens to: played twice.
    ASSERT_EQ(runProgram({"/usr/bin/sox", sample.string(), at48.string(), "repeat", "1"}), 0);
    ASSERT_EQ(runProgram({"/usr/bin/sox", at48.string(), "-r", "44100", at44.string()}), 0);

    // The order is kept beside the map because the map sorts by id and would lose the sequence of
    // the printed lines.
    struct Proposal {
        std::vector<std::string> order;
        std::map<std::string, double> values;
    };
    // Reads standard output as lines of an id and a number. The checks inside are EXPECTs because
    // GoogleTest's ASSERT macros only work in functions that return void.
    auto propose = [&](const fs::path& file, const char* strength) {
        Proposal p;
        std::string out, err;
        EXPECT_EQ(runProgram({tool, "--assistant", strength, file.string()}, &err, {}, &out), 0) << err;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string id;
            double value = 0.0;
            EXPECT_TRUE(fields >> id >> value) << line;
            p.order.push_back(id);
            p.values[id] = value;
        }
        return p;
    };
    const Proposal strong = propose(at48, "strong"), smooth44 = propose(at44, "smooth");
    for (const Proposal* p : {&strong, &smooth44}) {
        // Must stop the test when it fails, since the next check reads three entries from the
        // start.
        ASSERT_GE(p->order.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(p->order.begin(), p->order.begin() + 3),
                  (std::vector<std::string>{"limit_ceiling", "limit_on", "boost"}));
        EXPECT_LE(p->values.at("limit_ceiling"), -1.0);
        EXPECT_EQ(p->values.at("limit_on"), 1.0);
        EXPECT_EQ(p->values.at("leveler_on"), 1.0);
        EXPECT_GT(p->values.at("clear_voice"), 0.0) << "the sample has noise under the voice";
        EXPECT_EQ(p->values.at("scoop_on"), 0.0);
        EXPECT_TRUE(p->values.count("tone"));
        EXPECT_EQ(p->order.back(), "tone");
    }
    // The strong profile proposes more than the smooth one (at either rate, the same measure).
    EXPECT_GT(strong.values.at("clear_voice"), smooth44.values.at("clear_voice"));
    // Tone may go either way, so the strengths are compared by magnitude.
    EXPECT_GE(std::abs(strong.values.at("tone")), std::abs(smooth44.values.at("tone")));
    EXPECT_LE(std::abs(smooth44.values.at("tone")), 10.0);

    std::string err;
    // The sample played once is too short to analyse, so the run must fail.
    EXPECT_NE(runProgram({tool, "--assistant", "strong", sample.string()}, &err), 0);
    // Other text may come first on the error stream, so the message is looked for, and its line
    // ends counted, from the tool's own prefix onwards.
    const std::size_t line = err.find("orvane-render: ");
    ASSERT_NE(line, std::string::npos) << err;
    EXPECT_NE(err.find("eight seconds", line), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin() + static_cast<std::ptrdiff_t>(line), err.end(), '\n'), 1) << err;
}

namespace {

// Levels of `x` over 20 ms frames chosen by the voice-alone reference: frames within 35 dB of its
// loudest hold speech, frames more than 55 dB below it are pauses.
struct SpeechLevels {
    double speechDb = 0, pauseDb = 0;
};

// Both signals must be aligned in time and share rate and channel count, because x's layout is
// used to index the voice as well. The levels come from energy summed per frame and not divided by
// the frame's length, so they only mean something as differences between signals of the same
// format.
SpeechLevels levels(const Audio& x, const Audio& voice) {
    const size_t ch = static_cast<size_t>(x.channels), frame = static_cast<size_t>(x.rate / 50);
    // A frame is 960 samples per channel at 48 kHz and 882 at 44.1 kHz. The shorter signal sets
    // the count, and an incomplete last frame is dropped.
    const size_t frames = std::min(x.samples.size(), voice.samples.size()) / ch / frame;
    std::vector<double> ref(frames), got(frames);
    double peak = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t i = f * frame * ch; i < (f + 1) * frame * ch; ++i) {
            ref[f] += double(voice.samples[i]) * voice.samples[i];
            got[f] += double(x.samples[i]) * x.samples[i];
        }
        peak = std::max(peak, ref[f]);
    }
    double speech = 0, pause = 0;
    size_t ns = 0, np = 0;
    for (size_t f = 0; f < frames; ++f) {
        // These are energies, so 35 dB is a factor of 10^3.5. A frame between 35 and 55 dB below
        // the peak counts as neither speech nor pause, which keeps fading syllables out of both
        // averages.
        if (ref[f] > peak * std::pow(10.0, -3.5)) speech += got[f], ++ns;
        if (ref[f] < peak * std::pow(10.0, -5.5)) pause += got[f], ++np;
    }
    // An average over a handful of frames would say little about the level.
    EXPECT_GT(ns, 10u);
    EXPECT_GT(np, 10u);
    // The maximum avoids a division by zero when no frame qualified, and 1e-30 keeps the logarithm
    // finite: pure silence reads -300 dB.
    return {10 * std::log10(speech / std::max<size_t>(ns, 1) + 1e-30),
            10 * std::log10(pause / std::max<size_t>(np, 1) + 1e-30)};
}

}  // namespace

// The parameter is the sample rate in Hz.
class ShippedModelRenderTest : public RenderTest, public ::testing::WithParamInterface<int> {};

TEST_P(ShippedModelRenderTest, TheBundleShipsTheModelAndItLowersThePauseNoiseButNotTheVoice) {
    const std::string bundleModel = std::string(ORVANE_BINARY_DIR) +
                                    "/OrvaneIntegratedPOC.vst3/Contents/Resources/DeepFilterNet3_onnx.tar.gz";
    // Checked first because a bundle without the model still renders, passing the dry signal, and
    // the failure would then look like weak noise removal.
    ASSERT_TRUE(fs::is_regular_file(bundleModel));
    const int rate = GetParam();
    const fs::path noisy48 = dir / "noisy48.wav", voice48 = dir / "voice48.wav";
    const fs::path noisy = dir / "noisy.wav", voice = dir / "voice.wav", out = dir / "out.wav";
    // The second argument makes the script write the voice without its noise as well, which serves
    // as the reference.
    ASSERT_EQ(runProgram({"/bin/bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-sample.sh",
                          noisy48.string(), voice48.string()}),
              0);
    // Both files take the same conversion to 32-bit float at the tested rate, so the reference
    // stays aligned with the noisy input.
    for (const auto& [from, to] : {std::pair{noisy48, noisy}, std::pair{voice48, voice}})
        ASSERT_EQ(runProgram({"/usr/bin/sox", from.string(), "-b", "32", "-e", "float", to.string(), "rate",
                              "-v", std::to_string(rate)}),
                  0);
    std::string err;
    // The README demo's settings: noise removal, de-hum, and 2 dB of gain for what the removal takes.
    ASSERT_EQ(runProgram({tool, "--compensate-latency", "--set", "clear_voice=100", "--set", "dehum=100",
                          "--set", "dehum_on=1", "--set", "makeup=2", noisy.string(), out.string()},
                         &err),
              0)
        << err;
    const Audio in = readWav(noisy), got = readWav(out), ref = readWav(voice);
    ASSERT_EQ(got.rate, rate);
    ASSERT_EQ(got.samples.size(), in.samples.size());
    // The voice's own level, not the noisy input's, is what must stay.
    const SpeechLevels before = levels(in, ref), after = levels(got, ref), voiceAlone = levels(ref, ref);
    // A drop of 10 dB leaves at most a tenth of the pause's energy.
    EXPECT_LE(after.pauseDb - before.pauseDb, -10.0);
    EXPECT_NEAR(after.speechDb, voiceAlone.speechDb, 1.0);
}

// Each rate runs as a test of its own, with its own setup and result.
INSTANTIATE_TEST_SUITE_P(Rates, ShippedModelRenderTest, ::testing::Values(48000, 44100));

TEST_F(RenderTest, WithoutTheModelInTheBundleNoiseRemovalPassesTheDrySignal) {
    const fs::path bundle = dir / "OrvaneIntegratedPOC.vst3";
    // Works on a copy, since the built bundle is used by the other tests.
    fs::copy(std::string(ORVANE_BINARY_DIR) + "/OrvaneIntegratedPOC.vst3", bundle,
             fs::copy_options::recursive);
    // remove returns false when there was nothing to delete, so a moved or renamed model fails
    // here instead of letting the test run with the model in place.
    ASSERT_TRUE(fs::remove(bundle / "Contents/Resources/DeepFilterNet3_onnx.tar.gz"));
    const fs::path sample = dir / "in.wav", out = dir / "out.wav";
    ASSERT_EQ(runProgram(
                  {"/bin/bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-sample.sh", sample.string()}),
              0);
    // A missing model is not an error: the tool must still exit with zero and deliver the input,
    // aligned by the latency compensation.
    ASSERT_EQ(runProgram({tool, "--plugin", bundle.string(), "--compensate-latency", "--set",
                          "clear_voice=100", sample.string(), out.string()}),
              0);
    const Audio in = readWav(sample), got = readWav(out);
    ASSERT_EQ(got.samples.size(), in.samples.size());
    float worst = 0.0f;
    for (size_t i = 0; i < in.samples.size(); ++i)
        worst = std::max(worst, std::fabs(got.samples[i] - in.samples[i]));
    EXPECT_LT(worst, 1e-6f);
}
