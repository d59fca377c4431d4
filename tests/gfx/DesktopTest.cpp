// The file chooser and URL opener as real child processes: stand-in programs first in PATH
// record the argument vectors they were given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/gfx/Desktop.h"

using namespace gfx;
namespace fs = std::filesystem;

namespace {
struct FakeDesktop : ::testing::Test {
    fs::path dir;
    std::string oldPath;
    void SetUp() override {
        char tmpl[] = "/tmp/orvane-desktop-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        dir = mkdtemp(tmpl);
        // Copied into a string, because the pointer from getenv may not outlast the setenv that
        // follows.
        oldPath = std::getenv("PATH");
        setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        fs::remove_all(dir);
    }
    // A program that writes each argument on a line of `name`.args, then runs `tail`.
    void program(const std::string& name, const std::string& tail) {
        const fs::path p = dir / name;
        // The temporary stream closes at the end of this statement. Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                         << (dir / (name + ".args")).string() << "'\n"
                         << tail << "\n";
        chmod(p.c_str(), 0755);
    }
    // Gives an empty string while the program has not yet written its file, so it can be polled.
    std::string args(const std::string& name) {
        std::ifstream in(dir / (name + ".args"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits about five seconds at most. The condition is called repeatedly, and once more for the
    // result, so it must bear being run again after it holds.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }
};
}  // namespace

TEST_F(FakeDesktop, ChooserAnswersWithThePathAsGivenNeverThroughAShell) {
    const fs::path media = dir / "take $(touch pwned) 'one'.wav";
    std::ofstream(media) << "x";
    program("zenity", "printf '%s\\n' '" + std::string("take $(touch pwned) '\\''one'\\''.wav") +
                          "' | sed \"s|^|" + dir.string() + "/|\"");
    FileChooser chooser;
    // Marks that the callback has not run; an empty string would not do, since that is the answer
    // when nothing is chosen.
    std::string answer = "unset";
    ASSERT_TRUE(chooser.Open("Music; rm -rf ~", {"wav", "mp4"}, [&](const std::string& p) { answer = p; }));
    EXPECT_FALSE(chooser.Open("again", {}, [](const std::string&) {})) << "one chooser at a time";
    ASSERT_TRUE(waitFor([&] {
        chooser.Poll();
        return answer != "unset";
    }));
    EXPECT_EQ(answer, media.string());
    // One line for each argument shows that the title, with its semicolon and spaces, arrived
    // whole. The filter lists each extension in lower and upper case.
    EXPECT_EQ(args("zenity"),
              "--file-selection\n--title=Music; rm -rf ~\n--file-filter=Music; rm -rf ~ | *.wav *.mp4 *.WAV "
              "*.MP4\n");
    // Had a shell expanded the name, touch would have left this file in its working directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(FakeDesktop, CancelledOrNonsenseAnswersChooseNothingAndKdialogStandsIn) {
    program("kdialog", "echo /no/such/file.wav");
    FileChooser chooser;
    std::string answer = "unset";
    ASSERT_TRUE(chooser.Open("Music", {"wav"}, [&](const std::string& p) { answer = p; }));
    ASSERT_TRUE(waitFor([&] {
        chooser.Poll();
        return answer != "unset";
    }));
    // The program succeeded, but the path it printed does not exist, so the answer is empty.
    EXPECT_EQ(answer, "");
    EXPECT_NE(args("kdialog").find("--getopenfilename\n"), std::string::npos);
    EXPECT_NE(args("kdialog").find("*.wav|Music\n"), std::string::npos);

    program("zenity", "exit 1");
    // Must be reset, or the wait below would end at once on the previous answer. The same chooser
    // is used again, which also shows that a finished request frees it.
    answer = "unset";
    ASSERT_TRUE(chooser.Open("Music", {"wav"}, [&](const std::string& p) { answer = p; }));
    ASSERT_TRUE(waitFor([&] {
        chooser.Poll();
        return answer != "unset";
    }));
    EXPECT_EQ(answer, "");
}

TEST_F(FakeDesktop, WithoutAnyChooserProgramNothingOpens) {
    // Leaves only the empty temporary directory to search; TearDown puts the old path back.
    setenv("PATH", dir.c_str(), 1);
    FileChooser chooser;
    EXPECT_FALSE(chooser.Open("Music", {"wav"}, [](const std::string&) {}));
}

TEST_F(FakeDesktop, OnlyWebAddressesAreOpenedAndAsOneArgument) {
    program("xdg-open", "");
    const struct {
        const char* url;
        bool ok;
    } cases[] = {{"https://orvane.example/download?v=1.3&os=linux", true},
                 {"HTTP://orvane.example/", true},
                 {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false},
                 {"--help", false},
                 {"https://", false},
                 {"https://a.example/ x", false},
                 {"https://a.example/\nrm", false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(IsOpenableUrl(c.url), c.ok) << c.url;
    EXPECT_FALSE(OpenUrlWithDesktop("file:///etc/passwd"));
    ASSERT_TRUE(OpenUrlWithDesktop("https://orvane.example/a;b$(c)"));
    // The program runs as a separate process, so its record is polled. Matching the whole text,
    // with a single newline, proves that it got one unchanged argument.
    ASSERT_TRUE(waitFor([&] { return args("xdg-open") == "https://orvane.example/a;b$(c)\n"; }));
}
