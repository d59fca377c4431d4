// The real stem renderer, started as the plug-in starts it, on media made by ffmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "DeMusicFixtures.h"
#include "Media.h"
#include "demusic/RendererProcess.h"

namespace {

using namespace orvane;
using namespace demusic_test;

// Adjacent string literals are joined, so ORVANE_BINARY_DIR must expand to a quoted path. The tool
// sits inside the plug-in bundle, so the bundle has to be in the build folder before these tests
// run.
const std::string kRenderer =
    ORVANE_BINARY_DIR "/OrvaneIntegratedPOC.vst3/Contents/x86_64-linux/orvane-demusic";

// The two results are kept apart on purpose: ok is how the process ended, while stem is set when
// out.ovdm could be opened and parsed. A failing run is expected to give false and null.
struct Rendered {
    bool ok = false;
    std::shared_ptr<const StemData> stem;
    std::string log;
};

// The output names are fixed, so calls that share a TempDir write the same out.ovdm and out.log.
// Stem and log are both fetched whatever the outcome, which lets a failed assertion print the log.
Rendered renderStem(const TempDir& dir, const std::string& source) {
    Rendered r;
    const std::string stem = dir / "out.ovdm", log = dir / "out.log";
    RendererProcess p;
    // This flag stays false, so the wait ends through the process itself or the limit of 120.
    std::atomic<bool> stop{false};
    r.ok =
        p.start(kRenderer, source, stem, log) && p.wait(stop, 120.0) == RendererProcess::Outcome::Succeeded;
    std::ifstream in(log);
    r.log.assign(std::istreambuf_iterator<char>(in), {});
    // stemfile::read takes a descriptor and leaves it open, so it is closed here. The null second
    // argument means there is no stop flag; if the open fails, r.stem stays null.
    const int fd = ::open(stem.c_str(), O_RDONLY);
    if (fd >= 0) {
        r.stem = stemfile::read(fd, nullptr);
        ::close(fd);
    }
    return r;
}

// The stereo downmix ffmpeg itself makes of a file, as float WAV.
Audio ffmpegDownmix(const TempDir& dir, const std::string& source, const std::string& name) {
    const std::string out = dir / name;
    // EXPECT is used because gtest's ASSERT macros need a function returning void. Float output
    // spares the reference a rounding to integers.
    EXPECT_EQ(run("ffmpeg -y -i " + source + " -ac 2 -c:a pcm_f32le " + out), 0);
    return readWav(out);
}

// Largest difference between a stem's interleaved stereo signal and a stereo recording.
double largestDifference(const std::vector<float>& stem, const Audio& a) {
    EXPECT_EQ(a.channels, 2);
    // A length mismatch is reported but does not stop the function, so the loop below is bounded
    // by the shorter signal.
    EXPECT_EQ(stem.size(), a.samples.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(stem.size(), a.samples.size()); ++i)
        worst = std::max(worst, double(std::fabs(stem[i] - a.samples[i])));
    return worst;
}

Audio silenceLike(const Audio& a) { return Audio{1, a.rate, std::vector<float>(a.samples.size(), 0.0f)}; }

// Two 5.1 files are built that differ in their centre alone: speech in one, silence in the other.
// The renderer sees the first; its mix must equal ffmpeg's downmix of that file, and its music the
// downmix of the silent-centre twin.
TEST(RendererTool, SurroundMusicIsEveryChannelButTheCentre) {
    TempDir dir;
    const int rate = 48000;
    const Audio voice = speech(dir.path, rate, 4.0);
    const Audio m1 = music(rate, 4.0, 1), m2 = music(rate, 4.0, 2), lfe = music(rate, 4.0, 3, 0.05f),
                m4 = music(rate, 4.0, 4), m5 = music(rate, 4.0, 5), none = silenceLike(voice);
    const char* names[] = {"fl", "fr", "fc", "lfe", "sl", "sr", "nc"};
    const Audio* tracks[] = {&m1, &m2, &voice, &lfe, &m4, &m5, &none};
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(writeWav(dir / (std::string(names[i]) + ".wav"), *tracks[i]));
    // Input 2 is the centre (2.0-FC) and the one input that varies. Keeping a silent channel
    // there, instead of dropping it, keeps the layout and therefore ffmpeg's downmix gains the
    // same for both files. The single quotes keep a shell from acting on | and the brackets.
    const auto join = [&](const std::string& centre, const std::string& out) {
        return run("ffmpeg -y -i " + (dir / "fl.wav") + " -i " + (dir / "fr.wav") + " -i " + (dir / centre) +
                   " -i " + (dir / "lfe.wav") + " -i " + (dir / "sl.wav") + " -i " + (dir / "sr.wav") +
                   " -filter_complex "
                   "'join=inputs=6:channel_layout=5.1(side):map=0.0-FL|1.0-FR|2.0-FC|3.0-LFE|4.0-SL|5.0-SR[a]"
                   "' -map '[a]' -c:a flac " +
                   (dir / out));
    };
    ASSERT_EQ(join("fc.wav", "programme.mkv"), 0);
    ASSERT_EQ(join("nc.wav", "no-centre.mkv"), 0);

    const Rendered r = renderStem(dir, dir / "programme.mkv");
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_TRUE(r.stem);
    EXPECT_EQ(r.stem->sampleRate, 48000u);
    // The log names the method used, which shows that the surround path was taken.
    EXPECT_NE(r.log.find("every channel but the centre"), std::string::npos);
    EXPECT_NE(r.log.find("progress 100%"), std::string::npos);
    // The mix is the downmix every player makes; the music is that downmix without the centre.
    EXPECT_LT(largestDifference(r.stem->mix, ffmpegDownmix(dir, dir / "programme.mkv", "mix.wav")), 1e-6);
    EXPECT_LT(largestDifference(r.stem->music, ffmpegDownmix(dir, dir / "no-centre.mkv", "music.wav")), 1e-6);
}

TEST(RendererTool, StereoMusicIsTheMixLessItsCentre) {
    TempDir dir;
    const int rate = 44100;
    const Audio voice = speech(dir.path, rate, 6.0);
    const Audio left = music(rate, 6.0, 7), right = music(rate, 6.0, 8);
    // Samples are interleaved, so frame i has its left sample at 2 * i and its right at 2 * i + 1.
    // The voice goes into both at the same gain of 0.7, which makes it the centre, while the music
    // differs per side.
    Audio mix{2, rate, std::vector<float>(2 * voice.samples.size())};
    for (std::size_t i = 0; i < voice.samples.size(); ++i) {
        mix.samples[2 * i] = 0.7f * voice.samples[i] + left.samples[i];
        mix.samples[2 * i + 1] = 0.7f * voice.samples[i] + right.samples[i];
    }
    ASSERT_TRUE(writeWav(dir / "stereo.wav", mix));
    const Rendered r = renderStem(dir, dir / "stereo.wav");
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_TRUE(r.stem);
    EXPECT_EQ(r.stem->sampleRate, 44100u);
    EXPECT_EQ(r.stem->mix, mix.samples);

    // The estimate against the true parts: the voice in it (its projection on the voice) and
    // how far it is from the true music.
    std::vector<float> trueMusic(mix.samples.size()), trueVoice(mix.samples.size());
    for (std::size_t i = 0; i < voice.samples.size(); ++i) {
        trueMusic[2 * i] = left.samples[i];
        trueMusic[2 * i + 1] = right.samples[i];
        trueVoice[2 * i] = trueVoice[2 * i + 1] = 0.7f * voice.samples[i];
    }
    double along = 0.0, voicePower = 0.0;
    for (std::size_t i = 0; i < trueVoice.size(); ++i) {
        along += double(r.stem->music[i]) * trueVoice[i];
        voicePower += double(trueVoice[i]) * trueVoice[i];
    }
    // along / voicePower is the gain at which the voice survives in the music: 1 gives 0 dB, and
    // the limit of -20 dB is a gain of 0.1. Adding 1e-12 keeps the logarithm finite when nothing
    // is left.
    const double voiceLeftDb = 20 * std::log10(std::fabs(along) / voicePower + 1e-12);
    const double musicErrorDb = powerDb(r.stem->music, &trueMusic) - powerDb(trueMusic);
    EXPECT_LT(voiceLeftDb, -20.0);
    EXPECT_LT(musicErrorDb, -5.0);
}

TEST(RendererTool, AMusicAndEffectsStreamIsTheMusic) {
    TempDir dir;
    const int rate = 48000;
    const Audio voice = speech(dir.path, rate, 3.0);
    const Audio left = music(rate, 3.0, 9), right = music(rate, 3.0, 10);
    Audio mix{2, rate, std::vector<float>(2 * voice.samples.size())};
    const Audio me = interleave({&left, &right});
    // The voice is louder on the left (1 against 0.5), so it is not an equal centre here. The
    // expected music is the second stream itself.
    for (std::size_t i = 0; i < voice.samples.size(); ++i) {
        mix.samples[2 * i] = voice.samples[i] + left.samples[i];
        mix.samples[2 * i + 1] = 0.5f * voice.samples[i] + right.samples[i];
    }
    ASSERT_TRUE(writeWav(dir / "mix.wav", mix));
    ASSERT_TRUE(writeWav(dir / "me.wav", me));
    // Float PCM keeps both streams exact, which the equality checks below depend on. M&E is quoted
    // because a bare & would end the command in a shell.
    ASSERT_EQ(run("ffmpeg -y -i " + (dir / "mix.wav") + " -i " + (dir / "me.wav") +
                  " -map 0 -map 1 -c:a pcm_f32le -metadata:s:a:0 title=Mix -metadata:s:a:1 title='M&E' " +
                  (dir / "film.mkv")),
              0);
    const Rendered r = renderStem(dir, dir / "film.mkv");
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_TRUE(r.stem);
    EXPECT_NE(r.log.find("music-and-effects"), std::string::npos);
    EXPECT_EQ(r.stem->mix, mix.samples);
    EXPECT_EQ(r.stem->music, me.samples);
}

TEST(RendererTool, ReadsTheContainersEditorsHave) {
    TempDir dir;
    const int rate = 48000;
    const Audio voice = speech(dir.path, rate, 2.0), backing = music(rate, 2.0, 11);
    ASSERT_TRUE(writeWav(dir / "in.wav", interleave({&voice, &backing})));
    // Films carry a picture stream before their sound; the renderer must pass over it.
    const std::string picture = "-f lavfi -i color=c=black:s=320x240:r=25:d=2 ";
    struct Case {
        const char* file;
        std::string inputs, codecs;
    };
    const std::string sound = "-i " + (dir / "in.wav");
    for (const Case& c : {Case{"a.mov", picture + sound, "-c:v mpeg4 -c:a aac"},
                          Case{"a.mp4", picture + sound, "-c:v mpeg4 -c:a aac"},
                          Case{"a.mkv", picture + sound, "-c:v mpeg4 -c:a flac"},
                          Case{"a.mxf", picture + sound, "-c:v mpeg2video -c:a pcm_s16le"},
                          Case{"a.wav", sound, "-c:a pcm_s24le"}, Case{"a.flac", sound, "-c:a flac"},
                          Case{"a.mp3", sound, "-c:a libmp3lame"}}) {
        SCOPED_TRACE(c.file);
        // Each pass writes its own a.* file, with the picture lasting 2 s like the sound.
        ASSERT_EQ(run("ffmpeg -y " + c.inputs + " " + c.codecs + " -shortest " + (dir / c.file)), 0);
        const Rendered r = renderStem(dir, dir / c.file);
        ASSERT_TRUE(r.ok) << r.log;
        ASSERT_TRUE(r.stem);
        EXPECT_EQ(r.stem->sampleRate, 48000u);
        // Lossy codecs add their priming and padding frames.
        EXPECT_NEAR(double(r.stem->frames), 2.0 * rate, 0.05 * rate);
    }
}

// The name ends in .mov but the content is plain text, so the failure has to come from reading the
// file. No readable stem may result, and the log must carry a message with the tool's prefix.
TEST(RendererTool, ANonMediaFileFailsWithAMessage) {
    TempDir dir;
    std::ofstream(dir / "notes.mov") << "not a film";
    const Rendered r = renderStem(dir, dir / "notes.mov");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.stem);
    EXPECT_NE(r.log.find("orvane-demusic: "), std::string::npos) << r.log;
}

}  // namespace
