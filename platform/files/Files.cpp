/*
 * Reads regular files up to a size limit, replaces or copies files by way of a temporary one, and
 * creates new files that must not exist yet. replaceFile and copyFile differ only in the callback
 * they pass to replaceWith, which fills the temporary file before it is renamed over the target.
 * Failures are reported through return values.
 */
#include "platform/files/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

namespace files {

namespace {

// Owns one descriptor and closes it on every way out of a scope. Copying is deleted because two
// owners would close the same number twice, and by then it could belong to another file.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// write() may take only part of the data: if 65536 of 100000 bytes go out, the loop continues with
// the remaining 34464. An interrupted call is repeated, and a size of 0 succeeds without writing.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent path, so the current folder stands in for it.
    return parent.empty() ? std::string(".") : parent.string();
}

// Makes the renamed entry itself durable. Failure is ignored, since the file has already been
// replaced by then.
void syncFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace

// bytes is filled in only together with Status::Ok; a failed or oversized read hands back no
// partial content.
ReadResult readRegularFile(const std::string& path, std::size_t maxBytes) {
    ReadResult result;
    // Non-blocking, so that opening a pipe never waits for a writer; checked on the opened file.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.fd < 0) {
        result.status = errno == ENOENT ? ReadResult::Status::Missing : ReadResult::Status::Error;
        if (errno == EISDIR) result.status = ReadResult::Status::NotRegular;
        return result;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return result;
    if (!S_ISREG(info.st_mode)) {
        result.status = ReadResult::Status::NotRegular;
        return result;
    }
    // Grows with what is really there, reading at most one byte past the limit.
    std::string bytes;
    // The extra byte tells a full file from one that is too large: with maxBytes = 10, a file of
    // 10 bytes ends in time, while an eleventh byte gives TooLarge.
    const std::size_t limit = maxBytes + 1;
    // st_size only sizes the first allocation. The loop trusts what read() delivers, as the file
    // may change meanwhile.
    bytes.reserve(
        std::min<std::size_t>(limit, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1));
    char chunk[65536];
    while (bytes.size() < limit) {
        const ssize_t n = ::read(file.fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return result;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    if (bytes.size() > maxBytes) {
        result.status = ReadResult::Status::TooLarge;
        return result;
    }
    result.bytes = std::move(bytes);
    result.status = ReadResult::Status::Ok;
    return result;
}

namespace {

// Writes a uniquely named temporary file beside path with write(fd), flushes it and renames it
// over path; the temporary file never outlives a failure.
template <typename Writer>
bool replaceWith(const std::string& path, Writer&& write) {
    const std::string folder = folderOf(path);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;

    // The temporary file shares the target's folder, so the rename stays within one file system
    // and swaps the content in a single step. mkostemp replaces the six X characters in place,
    // hence the writable, null-terminated copy.
    std::string name = path + ".XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const std::string tempPath(temp.data());
    // Flushed before the rename; otherwise a crash could leave path naming a file whose data never
    // reached the disk.
    bool ok = write(fd) && ::fsync(fd) == 0;
    // close() stands first so that it runs even when writing failed, and its own error counts as a
    // failure too.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& bytes) {
    return replaceWith(path, [&](int fd) { return writeAll(fd, bytes.data(), bytes.size()); });
}

bool copyFile(const std::string& path, const std::string& target) {
    // The source is opened and checked before replaceWith creates anything, so a missing or
    // unsuitable source leaves the target as it was.
    Fd source(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (source.fd < 0) return false;
    struct stat info {};
    if (::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return replaceWith(target, [&](int fd) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(source.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            if (!writeAll(fd, chunk, static_cast<std::size_t>(n))) return false;
        }
    });
}

// O_EXCL makes this fail if anything, even a symbolic link, already has the name. The caller owns
// the returned stream and closes it with fclose.
std::FILE* createExclusive(const std::string& path, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND,
                          static_cast<mode_t>(mode));
    if (fd < 0) return nullptr;
    // The process's umask must not widen or narrow what was asked.
    ::fchmod(fd, static_cast<mode_t>(mode));
    std::FILE* file = ::fdopen(fd, "a");
    // fdopen takes over the descriptor only when it succeeds, so on failure it is closed here.
    if (!file) ::close(fd);
    return file;
}

}  // namespace files
