/*
 * Runs the matcher against a real child process, the fake renderer, and checks what is left in the
 * status, the cache folder and the process table. Each test picks the fake's behaviour through
 * environment variables before it calls request(), since the child reads them when it starts. The
 * worker then renders in the background, and the tests poll the status or the files the fake
 * writes. No audio is played here, so a successful request ends as loaded and not as matched.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "DeMusicFixtures.h"
#include "demusic/StemCache.h"

namespace {

using namespace orvane;
using namespace demusic_test;

// Returns the bytes of a file, or an empty string if it cannot be opened, which the wait for the
// process id file relies on.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files in the cache folder other than finished stems and their companions.
std::vector<std::string> strayFiles(const std::string& folder) {
    std::vector<std::string> stray;
    std::error_code ec;
    // With ec a missing folder gives no entries instead of an exception, so the result is then
    // empty.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        const bool companion =
            name.ends_with(".ovdm") || name.ends_with(".ovdm.log") || name.ends_with(".ovdm.source");
        if (!companion) stray.push_back(name);
    }
    return stray;
}

struct RendererTest : ::testing::Test {
    Sandbox box;
    std::string stemFile = box.home / "rendered.ovdm";
    void SetUp() override {
        // One second at 48 kHz makes the 48000 frames expected after loading. Mix and music can be
        // unrelated tones because nothing is fitted to them.
        const std::vector<float> mix = sample(Tones(1), 48000, 1.0), music = sample(Tones(2), 48000, 1.0);
        ASSERT_TRUE(stemfile::write(stemFile, 48000, mix, music));
        Sandbox::rendererStem(stemFile);
    }
};

TEST_F(RendererTest, ASuccessfulRenderIsLoadedWithItsSidecarAndFoundAgainInTheCache) {
    const std::string film = box.source();
    {
        DeMusicFile m;
        m.request(film);
        EXPECT_EQ(m.sourcePath(), film);
        ASSERT_EQ(settledStatus(m), kDeMusicLoaded);
        const StemData* d = m.current.load();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->frames, 48000u);
        EXPECT_FALSE(m.locked.load());
    }
    const std::string stem = stemcache::cachePath(film);
    EXPECT_EQ(slurp(stemcache::sidecarPath(stem)), film);
    // The fake prints this text to its standard output, so finding it shows that the output went
    // to the log.
    EXPECT_NE(slurp(stemcache::logPath(stem)).find("fake renderer"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(stemcache::logPath(stem).c_str(), &st), 0);
    // The mask drops the file type and keeps the permissions: the owner may read and write, others
    // nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(strayFiles(box.cacheFolder()).empty());

    // The second time the cache answers: a failing renderer is never started.
    Sandbox::renderer("fail");
    DeMusicFile again;
    again.request(film);
    EXPECT_EQ(settledStatus(again), kDeMusicLoaded);
}

TEST_F(RendererTest, EveryFailureEndsAsFailedWithNoStemLeftBehind) {
    struct Case {
        const char* mode;
        const char* name;
    };
    // The first two modes copy a complete, valid stem before they end, so the exit state alone
    // must reject it. The third exits with 0 and starts its file with OVDM0001, so the content has
    // to be checked as well.
    for (const Case& c : {Case{"fail", "exit status 1 after writing a stem"},
                          Case{"signal", "killed by a signal after writing a stem"},
                          Case{"garbage", "exit status 0 with an invalid stem"}}) {
        SCOPED_TRACE(c.name);
        Sandbox::renderer(c.mode);
        const std::string film = box.source(std::string(c.mode) + ".mov");
        DeMusicFile m;
        m.request(film);
        EXPECT_EQ(settledStatus(m), kDeMusicFailed);
        EXPECT_EQ(m.current.load(), nullptr);
        EXPECT_FALSE(fs::exists(stemcache::cachePath(film)));
        EXPECT_TRUE(strayFiles(box.cacheFolder()).empty());
    }
}

TEST_F(RendererTest, SourcesThatAreNoAbsoluteRegularFileFailWithoutStartingTheRenderer) {
    ::setenv("FAKE_RENDERER_REPORT", (box.home / "report").c_str(), 1);
    const std::string film = box.source();
    // In turn a relative path, a folder, a missing file, a name of 5000 characters and a path with
    // a zero byte inside. Cut at that byte, the last would name the existing film, so it must be
    // refused at its full length.
    for (const std::string& source :
         {std::string("film.mov"), box.home.path.string(), box.home / "missing.mov",
          "/" + std::string(5000, 'a'), film + std::string(1, '\0') + "x"}) {
        DeMusicFile m;
        m.request(source);
        EXPECT_EQ(settledStatus(m), kDeMusicFailed);
    }
    // The fake writes this file before it does anything else, so its absence shows it was not
    // started.
    EXPECT_FALSE(fs::exists(box.home / "report.arg"));

    ::setenv("ORVANE_DEMUSIC_RENDERER", (box.home / "no-such-renderer").c_str(), 1);
    DeMusicFile m;
    m.request(film);
    // The film is valid this time and only the renderer is missing. After 2 s the status is taken
    // as it stands, so a matcher still waiting would fail the check.
    EXPECT_EQ(settledStatus(m, 2.0), kDeMusicFailed);
}

TEST_F(RendererTest, AHostilePathArrivesByteForByteAndNoDescriptorLeaks) {
    const std::string report = box.home / "report";
    ::setenv("FAKE_RENDERER_REPORT", report.c_str(), 1);
    // A shell would run touch and split the name at the semicolon. The name has no slash, so it
    // can be a single file in the folder.
    const std::string film = box.source("a film 'with' \"quotes\" $(touch pwned); rm -rf ~ `id` >x.mov");
    // A descriptor of this process that the child must not inherit, even without close-on-exec.
    const int leaked = ::open(film.c_str(), O_RDONLY);
    DeMusicFile m;
    m.request(film);
    EXPECT_EQ(settledStatus(m), kDeMusicLoaded);
    ::close(leaked);
    EXPECT_EQ(slurp(report + ".arg"), film);
    // A relative touch would land in the child's working directory, so both likely folders are
    // checked.
    EXPECT_FALSE(fs::exists(box.home / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    // Standard input, output and error. The fake leaves out the descriptor it lists the folder
    // with.
    EXPECT_EQ(slurp(report + ".fds"), "0\n1\n2\n");
}

TEST_F(RendererTest, DestroyingTheMatcherKillsASleepingRendererAtOnce) {
    Sandbox::renderer("sleep");
    const std::string pidFile = box.home / "renderer.pid";
    ::setenv("FAKE_RENDERER_PIDFILE", pidFile.c_str(), 1);
    const std::string film = box.source();
    pid_t pid = 0;
    auto m = std::make_unique<DeMusicFile>();
    m->request(film);
    // The file appears once the fake is running, so there is a live process to kill from here on.
    ASSERT_TRUE(waitFor([&] { return !slurp(pidFile).empty(); }));
    pid = std::stoi(slurp(pidFile));
    EXPECT_EQ(m->status.load(), kDeMusicRendering);
    // Signal 0 sends nothing and just tests whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);

    const auto start = std::chrono::steady_clock::now();
    m.reset();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The fake sleeps without end, so a destructor that waited for it to finish would hang here.
    EXPECT_LT(ms, 100.0);
    // Killed and reaped: the process id names no process, not even a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(strayFiles(box.cacheFolder()).empty());
}

TEST_F(RendererTest, ARequestWhileRenderingIsDropped) {
    Sandbox::renderer("sleep");
    const std::string pidFile = box.home / "renderer.pid";
    ::setenv("FAKE_RENDERER_PIDFILE", pidFile.c_str(), 1);
    const std::string first = box.source("first.mov");
    DeMusicFile m;
    m.request(first);
    // Waits for rendering and not just for requested, so that the second request meets a running
    // renderer. The sleep mode keeps it running until the matcher is destroyed.
    ASSERT_TRUE(waitFor([&] { return m.status.load() == kDeMusicRendering; }));
    m.request(box.source("second.mov"));
    EXPECT_EQ(m.sourcePath(), first);
    EXPECT_EQ(m.status.load(), kDeMusicRendering);
}

}  // namespace
