#pragma once
// The per-user stem cache: where a source file's stem lives, its companion files, and the stems
// on disk newest first. Every instance of every process shares the folder without a lock.

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::stemcache {

// Identity of a file as the cache sees it: its size and its modification time.
struct FileIdentity {
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // nanoseconds since 1970-01-01 UTC
};
// False when the path cannot be examined (the target of a symbolic link is examined).
bool identify(const std::string& path, FileIdentity& identity);

// 64-bit FNV-1a with the start value 1469598103934665603 (not the usual offset basis): stems
// already on disk carry names made with it.
std::uint64_t hashKey(const std::string& key);
// Source path, decimal size, decimal modification time, then the version text; no separators.
std::string cacheKey(const std::string& source, std::uint64_t size, std::int64_t mtimeNs);
// "<hash>.ovdm" for a source of that identity.
std::string cacheFileName(const std::string& source, std::uint64_t size, std::int64_t mtimeNs);

// The user's cache folder + "Orvane Voice/cache"; empty when there is no home. Not created.
std::string cacheDirectory();
// Creates the cache folder with its parents (owner-only for the folders made here).
bool createCacheDirectory(const std::string& directory);
// The stem path of a source file, creating the cache folder; empty when there is no cache
// folder or the source's size or modification time cannot be read.
std::string cachePath(const std::string& source);

inline std::string sidecarPath(const std::string& stem) { return stem + ".source"; }
inline std::string logPath(const std::string& stem) { return stem + ".log"; }
// First line of the sidecar (the source path), empty when missing.
std::string readSidecar(const std::string& stem);
// Replaces the sidecar with the source path (no line end); false when it could not be written.
bool writeSidecar(const std::string& stem, const std::string& source);

struct Entry {
    std::string path;
    std::int64_t mtimeNs = 0;
};
// Regular files named "*.ovdm" in the folder, newest first; a listing error ends the list.
std::vector<Entry> listStems(const std::string& directory);

}  // namespace orvane::stemcache
