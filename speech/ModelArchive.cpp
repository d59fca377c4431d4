/*
 * Loads a model archive into memory and walks its entries with libarchive, handing each one to a
 * callback together with a reader for its data. Both steps are bounded: the file by a fixed cap
 * before it is allocated, an entry by the cap its visitor passes. Failures of either step become
 * df::Error with libarchive's or the system's text as the cause where there is one.
 */
#include "speech/ModelArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "speech/Error.h"
#include "speech/Utf8.h"

namespace df {
namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive may have no text for an error, and building a std::string from null is undefined.
std::string archive_message(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

}  // namespace

// The result is a view into `path`, so it must not outlive the entry. A path ending in a slash
// gives an empty name.
std::string_view ArchiveEntry::name() const {
    const std::string_view p = path;
    const size_t slash = p.find_last_of('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::vector<uint8_t> read_archive_file(const std::string& path) {
    // The overloads taking `ec` do not throw; a path that cannot be queried falls through to the
    // open below, which reports the failure.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw Error("Could not open model tar file.", std::strerror(EISDIR));
    // Only a regular file: a FIFO or device would block or never end.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
        throw Error("Could not open model tar file.", "not a regular file");
    // Opened at the end so that tellg() gives the size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw Error("Could not open model tar file.", std::strerror(errno));
    const std::streamoff size = file.tellg();
    if (size < 0) throw Error("Could not open model tar file.", "cannot determine the file size");
    if (static_cast<size_t>(size) > kMaxArchiveFileBytes)
        throw Error("Could not open model tar file.",
                    "file larger than " + std::to_string(kMaxArchiveFileBytes) + " bytes");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
        throw Error("Could not open model tar file.", "read failed");
    return bytes;
}

void for_each_archive_entry(std::span<const uint8_t> bytes,
                            const std::function<void(const ArchiveEntry&, const EntryReader&)>& visit) {
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a) throw Error("Could not extract models from tar file.", "out of memory");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        throw Error("Could not extract models from tar file.", archive_message(a.get()));
    std::string current;  // the name of the entry being visited
    // One reader serves the whole walk: it reads whichever entry the archive stands at and names
    // it through `current`, so a visitor must call it during its own visit and not keep it for
    // later.
    const EntryReader read = [&](std::vector<uint8_t>& out, size_t cap) {
        uint8_t chunk[64 * 1024];
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), chunk, sizeof chunk);
            if (n < 0) throw Error(archive_message(a.get()));
            if (n == 0) return;
            // Counts what `out` already held and is tested before appending, so `out` never passes
            // the cap. With an empty `out`, a cap of 100000 and a first chunk of 65536 bytes, a
            // second chunk of 34465 throws. Earlier chunks stay in `out`.
            if (out.size() + static_cast<size_t>(n) > cap)
                throw Error("entry \"" + current + "\" is larger than " + std::to_string(cap) + " bytes");
            out.insert(out.end(), chunk, chunk + n);
        }
    };
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // ARCHIVE_WARN means the header is still usable, so the walk goes on.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            throw Error("Could not open model tar entry.", archive_message(a.get()));
        // libarchive also reads an uncompressed tar when the gzip filter is enabled, so the
        // compression has to be checked separately.
        if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
            throw Error("Could not extract models from tar file.", "the archive is not gzip-compressed");
        const char* rawPath = archive_entry_pathname(entry);
        if (rawPath == nullptr || !valid_utf8(rawPath))
            throw Error("Could not open model tar entry.", "entry path is not valid UTF-8");
        ArchiveEntry e;
        e.path = rawPath;
        e.is_file = archive_entry_filetype(entry) == AE_IFREG;
        e.size = archive_entry_size(entry);
        current = e.name();
        // Data the visitor leaves unread is skipped by the next header read.
        visit(e, read);
    }
}

}  // namespace df
