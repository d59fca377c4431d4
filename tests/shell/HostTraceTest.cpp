// The host-call trace with real files: switched on by "1" only, files made new and private,
// threads recording while the main thread drains, a full ring.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/HostTrace.h"
#include "tests/services/TestFiles.h"
#include "tests/support/CommaLocale.h"

using orvane::HostTrace;

namespace {

// A trace file after parsing. The entries of indices and fields belong together by position; lines
// that report drops are kept out of both and only add to the total.
struct TraceFile {
    std::vector<std::uint64_t> indices;
    std::vector<std::vector<std::string>> fields;  // every record line, split at commas
    std::uint64_t dropped = 0;
    std::string header;
};

TraceFile readTrace(const std::string& path) {
    TraceFile t;
    std::ifstream in(path);
    std::getline(in, t.header);
    for (std::string line; std::getline(in, line);) {
        // The prefix is 10 characters long, so the number starts at position 10. A file may hold
        // several such lines, and their counts are summed.
        if (line.rfind("# dropped,", 0) == 0) {
            t.dropped += std::stoull(line.substr(10));
            continue;
        }
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, ',');) f.push_back(field);
        // The index must be read before f is moved away on the next line. A blank or non-numeric
        // line throws here, which fails the test instead of passing unnoticed.
        t.indices.push_back(std::stoull(f.at(0)));
        t.fields.push_back(std::move(f));
    }
    return t;
}

}  // namespace

TEST(HostTrace, OnlyTheExactTextOneSwitchesItOn) {
    EXPECT_TRUE(HostTrace::enabledBy("1"));
    for (const char* value : {"1 ", " 1", "11", "true", "0", "", "on"})
        EXPECT_FALSE(HostTrace::enabledBy(value)) << value;
    // A null pointer is what getenv returns for an unset variable, so it has to mean off.
    EXPECT_FALSE(HostTrace::enabledBy(nullptr));

    testfiles::TempFolder dir;
    ::setenv("TMPDIR", dir.path.c_str(), 1);
    ::setenv(HostTrace::kEnvironmentVariable, "true", 1);
    {
        // A trace that is off must accept record and drain without creating a file, which the
        // empty folder shows afterwards.
        HostTrace off;
        EXPECT_FALSE(off.on());
        off.record(5, 1);
        off.drain();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    ::setenv(HostTrace::kEnvironmentVariable, "1", 1);
    std::string path;
    {
        HostTrace on;
        ASSERT_TRUE(on.on());
        // Copied because the file is read only after the trace is gone: the destructor writes the
        // closing record.
        path = on.path();
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path);
    }
    ::unsetenv(HostTrace::kEnvironmentVariable);
    ::unsetenv("TMPDIR");
    const TraceFile t = readTrace(path);
    EXPECT_EQ(t.header, "sequence,time_ns,thread,event,a,b,c,d");
    // Nothing was recorded by the test, so the two lines are the trace's own, for opening and
    // closing. Column 3 holds the event, after sequence, time and thread.
    ASSERT_EQ(t.fields.size(), 2u);
    EXPECT_EQ(t.fields[0][3], "1");  // opened
    EXPECT_EQ(t.fields[1][3], "2");  // closed
}

TEST(HostTrace, TheFolderIsTheTemporaryFolderOnlyWhenItIsAbsolute) {
    testfiles::TempFolder dir;
    // A relative name would put the file wherever the host happens to run: here, a folder that exists.
    std::filesystem::create_directory(dir / "relative");
    const auto cwd = std::filesystem::current_path();
    // Moving into the temporary folder makes "relative" name a folder that really exists, so
    // falling back to /tmp can only come from the name not being absolute.
    std::filesystem::current_path(dir.path);
    const struct {
        const char* tmpdir;
        std::string folder;
    } cases[] = {{dir.path.c_str(), dir.path.string()},
                 {"relative", "/tmp"},
                 {"", "/tmp"},
                 {"/no/such/folder", "/tmp"}};
    for (const auto& c : cases) {
        ::setenv("TMPDIR", c.tmpdir, 1);
        EXPECT_EQ(HostTrace::defaultFolder(), c.folder) << c.tmpdir;
    }
    ::unsetenv("TMPDIR");
    EXPECT_EQ(HostTrace::defaultFolder(), "/tmp");
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(cwd);
}

TEST(HostTrace, LinesCarryTheRecordedValues) {
    testfiles::TempFolder dir;
    std::string path;
    {
        HostTrace trace(true, dir.path.string());
        path = trace.path();
        trace.record(HostTrace::kSetupEnter, 1, 4096, 44100, 1);
        trace.record(HostTrace::kProcessLeave, 512, 0, 0.123456789012345, -1);
        trace.drain();
    }
    const TraceFile t = readTrace(path);
    ASSERT_EQ(t.fields.size(), 4u);
    // The opening record takes 0 and the closing one 3, so the test's own two records are at
    // positions 1 and 2.
    EXPECT_EQ(t.indices, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    const std::vector<std::string> setup(t.fields[1].begin() + 3, t.fields[1].end());
    EXPECT_EQ(setup, (std::vector<std::string>{"3", "1", "4096", "44100", "1"}));
    const std::vector<std::string> leave(t.fields[2].begin() + 3, t.fields[2].end());
    // Numbers are written with 12 significant digits, so 0.123456789012345 loses its last three,
    // while whole numbers such as 512 get no decimal point.
    EXPECT_EQ(leave, (std::vector<std::string>{"11", "512", "0", "0.123456789012", "-1"}));
    EXPECT_EQ(std::stoull(t.fields[1][2]), static_cast<std::uint64_t>(::pthread_self()));
    // Equal times are allowed, since two records in a row may fall on the same clock reading.
    EXPECT_LE(std::stoull(t.fields[1][1]), std::stoull(t.fields[2][1]));  // steady time
}

// A decimal comma would also break the format: 0.5 would become the two fields 0 and 5, and every
// later column would shift.
TEST(HostTrace, NumbersKeepTheirPointUnderAHostsCommaLocale) {
    testlocale::CommaDecimalLocale comma;
    ASSERT_TRUE(comma.active);
    char shown[16];
    std::snprintf(shown, sizeof shown, "%.1f", 0.5);
    ASSERT_STREQ(shown, "0,5");  // the locale really writes commas
    testfiles::TempFolder dir;
    std::string path;
    {
        HostTrace trace(true, dir.path.string());
        path = trace.path();
        // There is no drain call here, so the record reaches the file through the destructor.
        trace.record(HostTrace::kSetupEnter, 0.5, 44100.25, -1e-7, 3);
    }
    const TraceFile t = readTrace(path);
    ASSERT_EQ(t.fields.size(), 3u);
    const std::vector<std::string> setup(t.fields[1].begin() + 3, t.fields[1].end());
    EXPECT_EQ(setup, (std::vector<std::string>{"3", "0.5", "44100.25", "-1e-07", "3"}));
}

TEST(HostTrace, FilesAreNewPrivateAndNumbered) {
    testfiles::TempFolder dir;
    // With an empty mask the system removes no permission bits, so the 0600 checked below must
    // come from the way the trace creates its file.
    const mode_t oldMask = ::umask(0);
    HostTrace first(true, dir.path.string());
    ASSERT_TRUE(first.on());
    // The next name is already taken by a link to a file of someone else's: it is neither
    // followed nor truncated, and the trace takes a later number.
    const std::string victim = dir / "victim.txt";
    testfiles::write(victim, "keep");
    const std::string firstName = std::filesystem::path(first.path()).filename().string();
    const auto dash = firstName.rfind('-');
    // The number follows the last dash, and stoul stops at the dot of the extension. With n in the
    // first name, the link takes n + 1 and the second trace must end at n + 2.
    const unsigned n = std::stoul(firstName.substr(dash + 1));
    const std::string taken = dir / (firstName.substr(0, dash + 1) + std::to_string(n + 1) + ".csv");
    std::filesystem::create_symlink(victim, taken);

    HostTrace second(true, dir.path.string());
    ::umask(oldMask);
    ASSERT_TRUE(second.on());
    EXPECT_EQ(second.path(), dir / (firstName.substr(0, dash + 1) + std::to_string(n + 2) + ".csv"));
    EXPECT_EQ(testfiles::read(victim), "keep");
    struct stat info {};
    // lstat does not follow links, so this describes the entry itself and would reveal a link in
    // its place.
    ASSERT_EQ(::lstat(second.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(HostTrace, AFullRingReportsWhatWasDropped) {
    testfiles::TempFolder dir;
    std::string path;
    {
        HostTrace trace(true, dir.path.string());  // record 0: opened
        path = trace.path();
        // Nothing is drained while filling. With the opening record, kRingSize + 101 records
        // compete for kRingSize places, so the oldest 101, numbered 0 to 100, are lost and the
        // first line kept is 101.
        for (std::uint64_t i = 0; i < HostTrace::kRingSize + 100; ++i)
            trace.record(10, static_cast<double>(i));
        trace.drain();
    }
    const TraceFile t = readTrace(path);
    EXPECT_EQ(t.dropped, 101u);
    ASSERT_FALSE(t.indices.empty());
    EXPECT_EQ(t.indices.front(), 101u);
    EXPECT_EQ(t.indices.size(), HostTrace::kRingSize + 1);  // the ring, then the closing record
}

TEST(HostTrace, ThreadsRecordWhileTheMainThreadDrains) {
    testfiles::TempFolder dir;
    std::string path;
    std::uint64_t recorded = 0;
    {
        HostTrace trace(true, dir.path.string());
        path = trace.path();
        constexpr int kThreads = 4, kRecords = 30000;
        std::atomic<int> running{kThreads};
        std::vector<std::thread> threads;
        // The thread number is captured by value, because the loop changes t while earlier threads
        // are still running.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRecords; ++i) trace.record(16, t, i);
                // Counted down after a thread's last record, so the main thread goes on draining
                // until all four have finished recording.
                --running;
            });
        while (running.load() > 0) trace.drain();
        for (auto& t : threads) t.join();
        // Collects what was recorded after the last drain in the loop.
        trace.drain();
        // Read while the trace still exists; the one added stands for the record its destructor
        // writes. In total that is 1 + 4 * 30000 + 1 = 120002.
        recorded = trace.recorded() + 1;  // and the closing record
    }
    const TraceFile t = readTrace(path);
    // Strictly rising numbers rule out a record written twice or out of order. Gaps are allowed,
    // and the last check makes sure that each missing record was reported as dropped.
    for (std::size_t i = 1; i < t.indices.size(); ++i) ASSERT_LT(t.indices[i - 1], t.indices[i]) << i;
    EXPECT_EQ(t.indices.size() + t.dropped, recorded);
}
