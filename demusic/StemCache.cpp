/*
 * Maps a source file to the path of its stem and lists the stems on disk. cachePath() joins the
 * steps: it examines the source, makes the folder, and hashes path, size and modification time
 * into a file name. A source that is edited therefore gets a new name, while the older stem stays
 * under its own. No state is kept in memory between calls, and failures come back as false, an
 * empty string or an empty list.
 */
#include "demusic/StemCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/files/Files.h"
#include "platform/kit/Paths.h"

namespace orvane::stemcache {

namespace {
constexpr std::uint64_t kHashStart = 1469598103934665603ull;
constexpr std::uint64_t kHashPrime = 1099511628211ull;
// Part of every key: changing this text changes the names looked up, so stems already on disk
// would no longer be found for their sources.
constexpr const char* kKeyVersion = "dezizi-speech-v1";
constexpr const char* kCacheSubfolder = "/Orvane Voice/cache";
constexpr const char* kStemExtension = ".ovdm";

std::int64_t mtimeOf(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool endsWith(const std::string& s, const std::string& tail) {
    // The strict comparison refuses a name that consists of the extension alone.
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

bool identify(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    identity.regular = S_ISREG(st.st_mode);
    identity.size = static_cast<std::uint64_t>(st.st_size);
    identity.mtimeNs = mtimeOf(st);
    return true;
}

std::uint64_t hashKey(const std::string& key) {
    std::uint64_t hash = kHashStart;
    // The exclusive-or comes before the multiplication, and the product wraps modulo 2^64. An
    // empty key returns the start value unchanged.
    for (const unsigned char byte : key) hash = (hash ^ byte) * kHashPrime;
    return hash;
}

std::string cacheKey(const std::string& source, std::uint64_t size, std::int64_t mtimeNs) {
    // For example "/a.wav" with size 10 and time 5 gives "/a.wav105" followed by the version text.
    return source + std::to_string(size) + std::to_string(mtimeNs) + kKeyVersion;
}

std::string cacheFileName(const std::string& source, std::uint64_t size, std::int64_t mtimeNs) {
    return std::to_string(hashKey(cacheKey(source, size, mtimeNs))) + kStemExtension;
}

std::string cacheDirectory() {
    const std::string base = kit::UserCachePath();
    return base.empty() ? std::string() : base + kCacheSubfolder;
}

bool createCacheDirectory(const std::string& directory) {
    if (directory.empty() || directory[0] != '/') return false;
    // Makes one folder per prefix, parents first: "/a/b" gives "/a", then find returns npos and
    // substr yields the whole "/a/b". The search starts at 1 to skip the root slash.
    for (std::size_t at = directory.find('/', 1);; at = directory.find('/', at + 1)) {
        const std::string part = directory.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    // EEXIST is also reported when a plain file has the name, so the final path is checked to be a
    // folder.
    struct stat st {};
    return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string cachePath(const std::string& source) {
    const std::string directory = cacheDirectory();
    FileIdentity id;
    // The source is examined before the folder is made, so an unreadable source leaves no new
    // folder behind.
    if (directory.empty() || !identify(source, id)) return {};
    if (!createCacheDirectory(directory)) return {};
    return directory + "/" + cacheFileName(source, id.size, id.mtimeNs);
}

std::string readSidecar(const std::string& stem) {
    std::ifstream in(sidecarPath(stem), std::ios::binary);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

bool writeSidecar(const std::string& stem, const std::string& source) {
    // Replaced whole, so a reader never sees half a path.
    return files::replaceFile(sidecarPath(stem), source);
}

std::vector<Entry> listStems(const std::string& directory) {
    std::vector<Entry> entries;
    DIR* dir = directory.empty() ? nullptr : ::opendir(directory.c_str());
    if (!dir) return entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!endsWith(name, kStemExtension)) continue;
        const std::string path = directory + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link is skipped here even when it points to a
        // regular file.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        entries.push_back({path, mtimeOf(st)});
    }
    ::closedir(dir);
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Equal times fall back to the path, because readdir gives no dependable order.
        return a.mtimeNs != b.mtimeNs ? a.mtimeNs > b.mtimeNs : a.path < b.path;
    });
    return entries;
}

}  // namespace orvane::stemcache
