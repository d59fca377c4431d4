/*
 * Writes a stem file laid out as a header, then the whole mix, then the whole music. Both signals
 * arrive together block by block, so the mix goes straight into the stem while the music waits in
 * an unnamed temporary file. Calls run open, append as often as needed, then finish, which copies
 * the music behind the mix and fills in the header last. The count of frames written drives the
 * length limits and the header.
 */
#include "tools/orvane-demusic/StemWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "demusic/StemFile.h"

namespace demusic_tool {

namespace {

// A write may take only part of the data, so the loop moves on by what was accepted and repeats a
// call that a signal interrupted.
bool writeAll(int fd, const void* data, std::uint64_t bytes) {
    auto* p = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t w = ::write(fd, p, bytes);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        bytes -= std::uint64_t(w);
    }
    return true;
}

// "/a/b.x" gives "/a", "/b.x" gives "/", and a bare "b.x" gives the current folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

StemWriter::~StemWriter() {
    if (file >= 0) ::close(file);
    if (musicFile >= 0) ::close(musicFile);
}

bool StemWriter::open(const std::string& path, std::uint32_t sampleRate, std::string& error) {
    rate = sampleRate;
    file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Beside the stem, so it is on the same disk; a folder that cannot hold unnamed files
    // falls back to the system's temporary folder.
    musicFile = ::open(folderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (musicFile < 0) {
        // Closing the FILE also closes its own descriptor; the duplicate keeps the already
        // nameless file alive.
        if (FILE* f = std::tmpfile()) musicFile = ::dup(::fileno(f)), std::fclose(f);
    }
    if (musicFile < 0) {
        error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    // Zeros reserve the header's place, since the frame count is known only at the end.
    const std::uint8_t placeholder[orvane::stemfile::kHeaderBytes] = {};
    if (!writeAll(file, placeholder, sizeof placeholder)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool StemWriter::append(const float* mix, const float* music, std::uint64_t frames, std::string& error) {
    // Tested before anything is written, so a block that would pass the limit leaves both files as
    // they were; reaching it exactly is allowed.
    if (written + frames > std::uint64_t(rate) * orvane::stemfile::kMaxSeconds) {
        error = "the programme is longer than " + std::to_string(orvane::stemfile::kMaxSeconds) +
                " seconds, the longest a stem holds";
        return false;
    }
    // A frame is two 4-byte floats, so 1000 frames put 8000 bytes in each file.
    if (!writeAll(file, mix, 8 * frames) || !writeAll(musicFile, music, 8 * frames)) {
        error = std::string("write failed: ") + std::strerror(errno);
        return false;
    }
    written += frames;
    return true;
}

bool StemWriter::finish(std::string& error) {
    if (written < orvane::stemfile::kMinFrames) {
        error = "the programme is too short (" + std::to_string(written) + " frames)";
        return false;
    }
    // Reading shares its offset with the earlier writes, which left it at the end.
    if (::lseek(musicFile, 0, SEEK_SET) != 0) {
        error = "cannot read back the music";
        return false;
    }
    std::vector<std::uint8_t> chunk(std::size_t(1) << 20);
    for (;;) {
        const ssize_t got = ::read(musicFile, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read back the music";
            return false;
        }
        if (got == 0) break;
        if (!writeAll(file, chunk.data(), std::uint64_t(got))) {
            error = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
    }
    const auto header = orvane::stemfile::encodeHeader({rate, written});
    // pwrite at offset 0 replaces the placeholder; fsync then reports disk errors before success
    // is claimed.
    if (::pwrite(file, header.data(), header.size(), 0) != ssize_t(header.size()) || ::fsync(file) != 0 ||
        ::close(file) != 0) {
        file = -1;
        error = "cannot finish the stem file";
        return false;
    }
    // Marks the descriptor as closed so the destructor doesn't close it again.
    file = -1;
    return true;
}

}  // namespace demusic_tool
