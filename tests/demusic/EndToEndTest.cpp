// De-music from the outside: a 5.1 programme with speech in the centre and music around it; a
// stereo excerpt of its downmix is rendered through the plug-in with that programme chosen as the
// music file, and the plug-in's real renderer makes the stem.
#include <gtest/gtest.h>

#include "DeMusicFixtures.h"
#include "Media.h"

namespace {

using namespace demusic_test;

const std::string kRender = ORVANE_BINARY_DIR "/bin/orvane-render";

struct Programme {
    TempDir dir;
    int rate = 48000;
    double seconds = 10.0;

    // A 5.1 file of the tracks given for FL FR FC LFE SL SR.
    void surround(const std::string& name, const std::vector<const Audio*>& tracks) {
        std::string inputs;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const std::string wav = dir / (name + std::to_string(i) + ".wav");
            ASSERT_TRUE(writeWav(wav, *tracks[i]));
            inputs += " -i " + wav;
        }
        ASSERT_EQ(
            run("ffmpeg -y" + inputs +
                " -filter_complex 'join=inputs=6:channel_layout=5.1(side):map=0.0-FL|1.0-FR|2.0-FC|3.0-LFE|"
                "4.0-SL|5.0-SR[a]' -map '[a]' -c:a flac " +
                (dir / (name + ".mkv"))),
            0);
    }
    // The host's stereo excerpt of a programme: its downmix from 3 s on, 5 s long, at hostRate.
    Audio excerpt(const std::string& name, int hostRate) {
        const std::string out = dir / (name + "-" + std::to_string(hostRate) + ".wav");
        EXPECT_EQ(run("ffmpeg -y -ss 3 -t 5 -i " + (dir / (name + ".mkv")) + " -ac 2 -ar " +
                      std::to_string(hostRate) + " -c:a pcm_f32le " + out),
                  0);
        return readWav(out);
    }
};

double power(const std::vector<float>& v, std::size_t from) {
    double s = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
    return s;
}

TEST(DeMusicEndToEnd, TheChosenProgrammesMusicLeavesTheDialogue) {
    for (const int rate : {48000, 44100}) {
        SCOPED_TRACE(rate);
        Programme p;
        p.rate = rate;
        const Audio voice = speech(p.dir.path, p.rate, p.seconds);
        const Audio fl = music(p.rate, p.seconds, 21), fr = music(p.rate, p.seconds, 22),
                    lfe = music(p.rate, p.seconds, 23, 0.05f), sl = music(p.rate, p.seconds, 24),
                    sr = music(p.rate, p.seconds, 25);
        const Audio none{1, p.rate, std::vector<float>(voice.samples.size(), 0.0f)};
        p.surround("programme", {&fl, &fr, &voice, &lfe, &sl, &sr});
        p.surround("speech-only", {&none, &none, &voice, &none, &none, &none});
        p.surround("music-only", {&fl, &fr, &none, &lfe, &sl, &sr});
        const Audio in = p.excerpt("programme", rate);
        const Audio speechPart = p.excerpt("speech-only", rate);
        const Audio musicPart = p.excerpt("music-only", rate);
        ASSERT_EQ(in.samples.size(), speechPart.samples.size());
        ASSERT_EQ(in.samples.size(), musicPart.samples.size());

        const std::string cache = p.dir / "cache";
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        ::unsetenv("ORVANE_DEMUSIC_RENDERER");  // the renderer shipped in the bundle
        const std::string inPath = p.dir / "in.wav", outPath = p.dir / "out.wav";
        ASSERT_TRUE(writeWav(inPath, in));
        ASSERT_EQ(toolrun::runProgram({kRender, "--music", p.dir / "programme.mkv", "--set", "cleanup_on=1",
                                       "--set", "demusic=100", "--set", "limit_on=0", "--compensate-latency",
                                       inPath, outPath}),
                  0);
        ::unsetenv("XDG_CACHE_HOME");
        const Audio out = readWav(outPath);
        ASSERT_EQ(out.samples.size(), in.samples.size());

        // From a tenth of a second on (the match needs the first block with sound), the output
        // holds the speech and what is left of the music.
        const std::size_t from = 2 * std::size_t(rate / 10);
        std::vector<float> musicLeft(out.samples.size());
        for (std::size_t i = 0; i < out.samples.size(); ++i)
            musicLeft[i] = out.samples[i] - speechPart.samples[i];
        const double removedDb = 10 * std::log10(power(musicPart.samples, from) / power(musicLeft, from));
        const double speechDb = 10 * std::log10(power(out.samples, from) / power(speechPart.samples, from));
        EXPECT_GE(removedDb, 20.0);
        EXPECT_NEAR(speechDb, 0.0, 1.0);
        std::printf("%d Hz: music down %.1f dB, speech level %+.2f dB\n", rate, removedDb, speechDb);
    }
}

}  // namespace
