/*
 * Plays synthetic programmes block by block into a DeMusicFile and checks what its worker makes of
 * them. A seeded Programme is written as a stem, the fake renderer copies that stem for the
 * matcher, and a Host plays the same signal back late and at half level, so the right answer is
 * known exactly. observe() takes a block on the test's thread while the fit runs on the worker, so
 * most checks first wait for capturePending to fall back to 0. The later fixture puts stems into
 * the cache beforehand, to test matches with stems nobody asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "DeMusicFixtures.h"
#include "demusic/SharedStems.h"
#include "demusic/StemCache.h"

namespace {

using namespace orvane;
using namespace demusic_test;

constexpr double kStemRate = 48000.0;
constexpr double kStemSeconds = 6.0;
// At 48 kHz this delay is 65760 samples, or 128.4 blocks of 512, so the programme starts inside a
// block and not on its edge.
constexpr double kDelaySeconds = 1.37;
constexpr double kHostGain = 0.5;
constexpr int kBlock = 512;

// A programme: music plus dialogue (here another unrelated tone cloud), as a stem holds it.
struct Programme {
    Tones music, dialogue;
    // Programme 11 takes its dialogue from seed 111, so the two parts are unrelated, and the
    // dialogue is a little quieter than the music.
    Programme(unsigned seed) : music(seed), dialogue(seed + 100, 0.2) {}
    double l(double t) const { return music.l(t) + dialogue.l(t); }
    double r(double t) const { return music.r(t) + dialogue.r(t); }
};

// Stores the full mix and the music alone in one stem. The check is an EXPECT because ASSERT needs
// a function returning void, and this one hands back the path for use in an initializer.
std::string writeStem(const std::string& path, const Programme& p) {
    struct Music {
        const Tones& m;
        double l(double t) const { return m.l(t); }
        double r(double t) const { return m.r(t); }
    };
    EXPECT_TRUE(stemfile::write(path, std::uint32_t(kStemRate), sample(p, kStemRate, kStemSeconds),
                                sample(Music{p.music}, kStemRate, kStemSeconds)));
    return path;
}

// The host plays the programme from its start, delayed and scaled, at its own rate; before the
// programme starts it plays silence.
struct Host {
    double rate;
    std::function<double(double, bool)> signal;  // (time, left?) -> sample
    std::vector<double> L = std::vector<double>(kBlock), R = std::vector<double>(kBlock);
    // Fills L and R with block number index and returns the time of its first sample, the time
    // observe() wants. signal is called anew for each channel of each sample, so a random signal
    // gives new values even when an index is played again.
    double block(std::int64_t index) {
        const double t0 = double(index * kBlock) / rate;
        for (int i = 0; i < kBlock; ++i) {
            const double t = double(index * kBlock + i) / rate;
            L[std::size_t(i)] = signal(t, true);
            R[std::size_t(i)] = signal(t, false);
        }
        return t0;
    }
};

Host delayedProgramme(const Programme& p, double rate) {
    return Host{rate, [&p](double t, bool left) {
                    const double u = t - kDelaySeconds;
                    if (u < 0.0 || u >= kStemSeconds) return 0.0;
                    return kHostGain * (left ? p.l(u) : p.r(u));
                }};
}

// Waits until the worker has fitted the capture taken last.
void settle(const DeMusicFile& m) {
    // A failed ASSERT leaves this helper, not the test that called it, so after a timeout the test
    // goes on to its own checks.
    ASSERT_TRUE(waitFor([&] { return m.capturePending.load() == 0; }));
}

// Plays blocks, each fitted before the next.
void play(DeMusicFile& m, Host& host, std::int64_t first, std::int64_t count) {
    for (std::int64_t b = first; b < first + count; ++b) {
        const double t = host.block(b);
        m.observe(host.L.data(), host.R.data(), kBlock, host.rate, t, true);
        // Without this wait the next block could arrive while the last capture is still being
        // fitted, and the outcome would depend on thread timing.
        settle(m);
    }
}

// Index of the block that holds the given time, rounded down: 2.37 s at 48 kHz is sample 113760,
// and 113760 / 512 = 222.2 gives block 222, which starts at 2.368 s.
std::int64_t blocksUntil(double seconds, double rate) { return std::int64_t(seconds * rate / kBlock); }

// The order of the members matters: the stem is written into the folder of box and sampled from
// programme, so both must exist before rendered is initialised.
struct MatchTest : ::testing::Test {
    Sandbox box;
    Programme programme{11};
    std::string rendered = writeStem(box.home / "programme.ovdm", programme);
    void SetUp() override { Sandbox::rendererStem(rendered); }
};

TEST_F(MatchTest, FindsTheDelayAndGainAndTheMusicComesOut30dBDown) {
    for (const double hostRate : {48000.0, 44100.0}) {
        SCOPED_TRACE(hostRate);
        DeMusicFile m;
        m.request(box.source(std::to_string(int(hostRate)) + ".mov"));
        ASSERT_EQ(settledStatus(m), kDeMusicLoaded);
        Host host = delayedProgramme(programme, hostRate);
        // At 48 kHz these are blocks 0 to 174. Silence lasts until sample 224 of block 128, so the
        // matcher has to get past a silent start.
        play(m, host, 0, blocksUntil(kDelaySeconds + 0.5, hostRate));
        ASSERT_EQ(m.status.load(), kDeMusicMatched);
        ASSERT_TRUE(m.locked.load());
        // offset is host time minus stem time. Its error times 48000 is in stem frames, so an
        // eighth of a frame, about 2.6 microseconds, is allowed.
        EXPECT_LE(std::fabs(m.offset.load() - kDelaySeconds) * kStemRate, 0.125);
        EXPECT_NEAR(m.gain.load(), kHostGain, 1e-3);

        // Remove the aligned music from one second of host audio; what is left of the music is
        // measured against the dialogue the host really holds.
        const StemData& stem = *m.current.load();
        double musicIn = 0.0, musicLeft = 0.0;
        // Starts about 2 s into the programme and skips the blocks in between (175 to 314 at 48
        // kHz), so the offset found before the jump has to hold after it.
        const std::int64_t from = blocksUntil(kDelaySeconds + 2.0, hostRate);
        for (std::int64_t b = from; b < from + blocksUntil(1.0, hostRate); ++b) {
            const double t0 = host.block(b);
            m.observe(host.L.data(), host.R.data(), kBlock, hostRate, t0, true);
            for (int i = 0; i < kBlock; ++i) {
                const double t = t0 + i / hostRate;
                float sL, sR;
                // Reads the stem at the offset and gain the matcher found, not at the true ones,
                // so an error in either shows up as music left over.
                musicAt(stem, (t - m.offset.load()) * stem.sampleRate, m.gain.load(), sL, sR);
                const double u = t - kDelaySeconds;
                const double outL = host.L[std::size_t(i)] - sL;
                const double outR = host.R[std::size_t(i)] - sR;
                const double dL = kHostGain * programme.dialogue.l(u),
                             dR = kHostGain * programme.dialogue.r(u);
                musicIn += std::pow(kHostGain * programme.music.l(u), 2) +
                           std::pow(kHostGain * programme.music.r(u), 2);
                // Output minus the true dialogue is 0.5 * music - s, the part of the music that
                // the subtraction missed.
                musicLeft += std::pow(outL - dL, 2) + std::pow(outR - dR, 2);
            }
        }
        EXPECT_TRUE(m.locked.load());  // the lock check kept agreeing all along
        const double db = 10 * std::log10(musicIn / musicLeft);
        // 30 dB means the energy left is at most a thousandth of the music's.
        EXPECT_GE(db, 30.0) << db;
    }
}

TEST_F(MatchTest, UnrelatedAudioDoesNotMatchAndTheChosenStemStays) {
    DeMusicFile m;
    const std::string film = box.source();
    m.request(film);
    ASSERT_EQ(settledStatus(m), kDeMusicLoaded);
    const StemData* chosen = m.current.load();
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.1);
    Host host{48000.0, [&](double, bool) { return noise(rng); }};
    play(m, host, 0, 16);
    EXPECT_EQ(m.status.load(), kDeMusicNoMatch);
    EXPECT_GT(m.matchError.load(), stemfit::kAcceptError);
    EXPECT_EQ(m.current.load(), chosen);
    EXPECT_EQ(m.sourcePath(), film);  // saved with the project as the user chose it

    // The programme starts playing: the chosen stem is tried again and matches.
    Host programmeHost = delayedProgramme(programme, 48000.0);
    // Nine blocks in a row include at least one capture, wherever the count of eight stands.
    play(m, programmeHost, blocksUntil(kDelaySeconds + 1.0, 48000.0), 9);
    EXPECT_EQ(m.status.load(), kDeMusicMatched);
    EXPECT_EQ(m.current.load(), chosen);
}

TEST_F(MatchTest, ADifferentProgrammeUnlocksAndSilenceCapturesAtOnce) {
    DeMusicFile m;
    m.request(box.source());
    ASSERT_EQ(settledStatus(m), kDeMusicLoaded);
    Host host = delayedProgramme(programme, 48000.0);
    play(m, host, blocksUntil(kDelaySeconds + 1.0, 48000.0), 1);
    ASSERT_EQ(m.status.load(), kDeMusicMatched);
    Programme other(12);
    Host elsewhere = delayedProgramme(other, 48000.0);
    // The block right after the matched one, at the same delay and level, so that nothing but the
    // content contradicts the lock.
    const double t = elsewhere.block(blocksUntil(kDelaySeconds + 1.0, 48000.0) + 1);
    m.observe(elsewhere.L.data(), elsewhere.R.data(), kBlock, 48000.0, t, true);
    // Checked without waiting, because observe() itself compares the block with the stem and drops
    // the lock.
    EXPECT_FALSE(m.locked.load());
    EXPECT_GT(m.lockError.load(), DeMusicFile::kLockErrorLimit);
    EXPECT_EQ(m.capturePending.load(), 1);  // the failing block was captured at once
    settle(m);
    EXPECT_EQ(m.status.load(), kDeMusicNoMatch);
}

TEST_F(MatchTest, CapturesOnlyEveryEighthBlockWithAStemAndIgnoresShortBlocks) {
    DeMusicFile m;
    m.request(box.source());
    ASSERT_EQ(settledStatus(m), kDeMusicLoaded);
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0.0, 0.1);
    Host host{48000.0, [&](double, bool) { return noise(rng); }};
    int captures = 0;
    for (int b = 0; b < 24; ++b) {
        const double t = host.block(b);
        m.observe(host.L.data(), host.R.data(), 15, 48000.0, t, true);  // too short: never seen
        EXPECT_EQ(m.capturePending.load(), 0);
        // Blocks of 512 and 40 frames take turns, and both lengths count towards the eight.
        m.observe(host.L.data(), host.R.data(), b % 2 ? 40 : kBlock, 48000.0, t, true);
        captures += m.capturePending.load();
        // Puts capturePending back to 0, so that a capture is counted once and the next short
        // block starts from 0.
        settle(m);
    }
    // 24 / 8 = 3. If the 15-frame blocks moved the count too, the 48 calls would give 6.
    EXPECT_EQ(captures, 3);
}

TEST_F(MatchTest, AudioCapturedWhileTheStemRendersIsFittedAgainstIt) {
    Sandbox::renderer("slow");
    DeMusicFile m;
    m.request(box.source());
    Host host = delayedProgramme(programme, 48000.0);
    const std::int64_t b = blocksUntil(kDelaySeconds + 1.0, 48000.0);
    const double t = host.block(b);
    m.observe(host.L.data(), host.R.data(), kBlock, 48000.0, t, true);
    EXPECT_EQ(m.capturePending.load(), 1);
    EXPECT_NE(m.status.load(), kDeMusicLoaded);  // still rendering
    // The capture stays pending through the half second of rendering and is cleared after the fit
    // against the new stem.
    settle(m);
    EXPECT_EQ(m.status.load(), kDeMusicMatched);
}

TEST_F(MatchTest, AnOfflineRenderWaitsForTheFirstFitOnly) {
    // A minute of noise: each search of it takes a while.
    std::mt19937 rng(3);
    std::normal_distribution<float> white(0.0f, 0.1f);
    // Ten times as long as the usual stem, because the search must still be running at the last
    // check below.
    std::vector<float> noise(2 * 48000 * 60);
    for (float& x : noise) x = white(rng);
    ASSERT_TRUE(stemfile::write(box.home / "long.ovdm", 48000, noise, noise));
    Sandbox::rendererStem(box.home / "long.ovdm");
    DeMusicFile m;
    m.request(box.source());
    m.waitForWorkerOffline();  // the render
    ASSERT_EQ(m.status.load(), kDeMusicLoaded);
    Host host = delayedProgramme(programme, 48000.0);
    const std::int64_t first = blocksUntil(kDelaySeconds + 1.0, 48000.0);
    const double t = host.block(first);
    m.observe(host.L.data(), host.R.data(), kBlock, 48000.0, t, true);
    m.waitForWorkerOffline();  // the first fit
    EXPECT_EQ(m.capturePending.load(), 0);
    EXPECT_EQ(m.status.load(), kDeMusicNoMatch);
    // Fed without play(), which would wait for each fit. These eight blocks bring one more
    // capture, which is left pending.
    for (std::int64_t b = first + 1; b < first + 9; ++b) {
        const double tb = host.block(b);
        m.observe(host.L.data(), host.R.data(), kBlock, 48000.0, tb, true);
    }
    ASSERT_EQ(m.capturePending.load(), 1);
    m.waitForWorkerOffline();  // returns while the worker searches
    EXPECT_EQ(m.capturePending.load(), 1);
}

// Stems rendered earlier wait in the cache; a matcher offers them when the audio fits one.
struct CandidateTest : MatchTest {
    Programme otherProgramme{21};
    void SetUp() override {
        MatchTest::SetUp();
        ASSERT_TRUE(stemcache::createCacheDirectory(box.cacheFolder()));
        const std::string older = writeStem(box.cacheFolder() + "/1.ovdm", otherProgramme);
        stemcache::writeSidecar(older, "/media/other.mov");
        // Sets access and modification time to 1000 s after the epoch, so 1.ovdm is clearly older
        // than 2.ovdm however quickly both are written.
        const timespec t[2] = {{1000, 0}, {1000, 0}};
        ::utimensat(AT_FDCWD, older.c_str(), t, 0);
        fs::copy_file(rendered, box.cacheFolder() + "/2.ovdm");
        stemcache::writeSidecar(box.cacheFolder() + "/2.ovdm", "/media/programme.mov");
        // Begins like a stem and then breaks off, so a matcher going through the folder has to
        // pass over it.
        std::ofstream(box.cacheFolder() + "/3.ovdm") << "OVDM0001 truncated";
    }
};

TEST_F(CandidateTest, InstancesShareTheMatchedStemAndNeverReadTheOthers) {
    {
        // Both live at once, so the second can share the stem the first one holds. The inner scope
        // destroys them before the final count.
        DeMusicFile a, b;
        a.activate();
        b.activate();
        Host host = delayedProgramme(programme, 44100.0);
        for (DeMusicFile* m : {&a, &b}) {
            play(*m, host, blocksUntil(kDelaySeconds + 1.0, 44100.0), 1);
            EXPECT_EQ(m->status.load(), kDeMusicMatched);
            EXPECT_EQ(m->sourcePath(), "/media/programme.mov");
        }
        EXPECT_EQ(a.current.load(), b.current.load());  // one copy of the samples
        EXPECT_EQ(sharedstems::alive(), 1);             // the older stem was never read
    }
    EXPECT_EQ(sharedstems::alive(), 0);
}

TEST_F(CandidateTest, AnotherCandidateTakesOverOnlyWhenItMatches) {
    // The chosen stem is programme 31, while the host plays programme 21, which waits in the cache
    // as 1.ovdm.
    Sandbox::rendererStem(writeStem(box.home / "chosen.ovdm", Programme(31)));
    DeMusicFile m;
    const std::string film = box.source("chosen.mov");
    m.request(film);
    ASSERT_EQ(settledStatus(m), kDeMusicLoaded);
    const StemData* chosen = m.current.load();
    Host host = delayedProgramme(otherProgramme, 48000.0);
    play(m, host, blocksUntil(kDelaySeconds + 1.0, 48000.0), 1);
    EXPECT_EQ(m.status.load(), kDeMusicMatched);
    EXPECT_NE(m.current.load(), chosen);
    // The path now comes from the candidate's sidecar, in place of the film that was requested.
    EXPECT_EQ(m.sourcePath(), "/media/other.mov");
}

}  // namespace
