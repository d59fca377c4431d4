#pragma once
// Safe file primitives for per-user files: bounded reads of regular files only, atomic
// replacement through a uniquely named temporary file, and exclusive creation.

#include <cstddef>
#include <cstdio>
#include <string>

namespace files {

struct ReadResult {
    enum class Status {
        Ok,          // bytes hold the whole file
        Missing,     // no such file
        NotRegular,  // a directory, device, pipe, ...
        TooLarge,    // larger than the limit; bytes is empty
        Error        // could not be opened or read
    };
    Status status = Status::Error;
    std::string bytes;
};

// Reads a regular file of at most maxBytes bytes, never reading more than maxBytes + 1.
// Symbolic links are followed; the opened file itself must be regular.
ReadResult readRegularFile(const std::string& path, std::size_t maxBytes);

// Replaces path with bytes: writes a uniquely named temporary file in the same folder (mode 0600),
// flushes it to disk, renames it over path and flushes the folder. On any failure the temporary
// file is removed, path is left as it was, and the result is false. Missing parent folders are
// created first.
bool replaceFile(const std::string& path, const std::string& bytes);

// Copies the regular file path to target the way replaceFile writes; false when path is not a
// regular file or the copy fails.
bool copyFile(const std::string& path, const std::string& target);

// Creates a new file exclusively (never following a symbolic link, never truncating an existing
// file) with the given mode, opened for appending; nullptr when it exists or can't be created.
std::FILE* createExclusive(const std::string& path, unsigned mode);

}  // namespace files
