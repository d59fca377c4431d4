/*
 * Checks how a source file is tied to its cached stem. Path, size and modification time form a
 * key, whose hash names the .ovdm file in the cache folder; a sidecar beside the stem records the
 * source path. The tests use temporary folders and set file times by hand, so that names and sort
 * order are predictable.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "DeMusicFixtures.h"
#include "demusic/StemCache.h"

namespace {

using namespace orvane::stemcache;
using demusic_test::Sandbox;
using demusic_test::TempDir;

TEST(StemCache, NamesHashWithTheStoredStartValue) {
    // Cached files are found again by this hash, so another start value would orphan the stems
    // already stored. The key joins path, size, time and a fixed suffix without separators: 1234
    // and -5 become "1234-5".
    EXPECT_EQ(hashKey("abc"), 16242233503745875709ull);
    EXPECT_NE(hashKey("abc"), 16654208175385433931ull);  // the published offset basis
    EXPECT_EQ(cacheKey("/a/film.mov", 1234, -5), "/a/film.mov1234-5dezizi-speech-v1");
    EXPECT_EQ(cacheFileName("/a/film.mov", 1234, 42),
              std::to_string(hashKey("/a/film.mov123442dezizi-speech-v1")) + ".ovdm");
}

TEST(StemCache, ThePathFollowsTheFilesSizeModificationTimeAndName) {
    Sandbox box;
    const std::string film = box.source("film.mov");
    // A known modification time, in nanoseconds since the Unix epoch.
    const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, film.c_str(), times, 0), 0);
    const std::string first = cachePath(film);
    // The source is 8 bytes long, and its time is 1700000000 * 10^9 + 123456789 nanoseconds.
    EXPECT_EQ(first, box.cacheFolder() + "/" + cacheFileName(film, 8, 1700000000123456789ll));
    struct stat st {};
    ASSERT_EQ(::stat(box.cacheFolder().c_str(), &st), 0);  // created with its parents
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // One nanosecond later is enough to give another path, so the time must not be rounded to
    // seconds.
    const timespec later[2] = {{1700000000, 123456790}, {1700000000, 123456790}};
    ASSERT_EQ(::utimensat(AT_FDCWD, film.c_str(), later, 0), 0);
    EXPECT_NE(cachePath(film), first);
    std::ofstream(film, std::ios::app) << "x";
    // Appending changed the modification time as well; setting it back leaves the size as the sole
    // difference.
    ASSERT_EQ(::utimensat(AT_FDCWD, film.c_str(), times, 0), 0);
    EXPECT_NE(cachePath(film), first);  // same time, other size

    const std::string renamed = box.home / "renamed.mov";
    std::filesystem::rename(film, renamed);
    EXPECT_NE(cachePath(renamed), cachePath(renamed + "x"));
    EXPECT_EQ(cachePath(box.home / "missing.mov"), "");
}

TEST(StemCache, ARelativeCacheVariableFallsBackToTheHomeCache) {
    const char* home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    const std::string saved = home ? home : "";
    ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/nonexistent-home-for-test", 1);
    EXPECT_EQ(cacheDirectory(), "/nonexistent-home-for-test/.cache/Orvane Voice/cache");
    ::setenv("HOME", saved.c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
}

TEST(StemCache, SidecarsAndListingNewestFirst) {
    TempDir dir;
    const std::string folder = dir.path.string();
    const char* names[] = {"old.ovdm", "new.ovdm", "middle.ovdm", "notes.txt", "x.ovdm.log", "x.ovdm.source"};
    // The times come out as old 1000, new 3000, middle 2500, so the expected order differs from
    // both creation and alphabetical order.
    long seconds = 1000;
    for (const char* n : names) {
        std::ofstream(dir / n) << "x";
        const timespec t[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, (dir / n).c_str(), t, 0);
        seconds += std::string(n) == "old.ovdm" ? 2000 : -500;
    }
    // A directory with the stem extension must not be listed, although it is the newest entry.
    std::filesystem::create_directory(dir / "folder.ovdm");
    const auto entries = listStems(folder);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, dir / "new.ovdm");
    EXPECT_EQ(entries[1].path, dir / "middle.ovdm");
    EXPECT_EQ(entries[2].path, dir / "old.ovdm");

    const std::string stem = dir / "new.ovdm";
    EXPECT_EQ(readSidecar(stem), "");
    const std::string odd = "/media/a film\nsecond line";
    ASSERT_TRUE(writeSidecar(stem, odd));
    EXPECT_EQ(readSidecar(stem), "/media/a film");  // readers take the first line
    ASSERT_TRUE(writeSidecar(stem, "/media/other.mov"));
    std::ifstream in(sidecarPath(stem), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "/media/other.mov");  // no line end
    EXPECT_TRUE(listStems(dir / "missing").empty());
}

}  // namespace
