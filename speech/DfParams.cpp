#include "speech/DfParams.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "speech/Error.h"
#include "speech/Log.h"
#include "speech/Utf8.h"

namespace df {
namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_message(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

// The last component of an entry path.
std::string_view file_name(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Appends the entry's data to `out`, refusing to grow past `cap`.
void read_entry(archive* a, std::vector<uint8_t>& out, size_t cap, std::string_view name) {
    uint8_t chunk[64 * 1024];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, chunk, sizeof chunk);
        if (n < 0) throw Error(archive_message(a));
        if (n == 0) return;
        if (out.size() + static_cast<size_t>(n) > cap)
            throw Error("entry \"" + std::string(name) + "\" is larger than " + std::to_string(cap) +
                        " bytes");
        out.insert(out.end(), chunk, chunk + n);
    }
}

DfParams read_archive(std::span<const uint8_t> bytes) {
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a) throw Error("Could not extract models from tar file.", "out of memory");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        throw Error("Could not extract models from tar file.", archive_message(a.get()));

    DfParams params;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            throw Error("Could not open model tar entry.", archive_message(a.get()));
        if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
            throw Error("Could not extract models from tar file.", "the archive is not gzip-compressed");
        const char* rawPath = archive_entry_pathname(entry);
        if (rawPath == nullptr || !valid_utf8(rawPath))
            throw Error("Could not open model tar entry.", "entry path is not valid UTF-8");
        const std::string path = rawPath;
        const std::string_view name = file_name(path);
        const bool isFile = archive_entry_filetype(entry) == AE_IFREG;
        if (isFile && name == "enc.onnx") {
            read_entry(a.get(), params.enc, kMaxNetworkEntryBytes, name);
        } else if (isFile && name == "erb_dec.onnx") {
            read_entry(a.get(), params.erb_dec, kMaxNetworkEntryBytes, name);
        } else if (isFile && name == "df_dec.onnx") {
            read_entry(a.get(), params.df_dec, kMaxNetworkEntryBytes, name);
        } else if (isFile && name == "config.ini") {
            std::vector<uint8_t> text;
            read_entry(a.get(), text, kMaxTextEntryBytes, name);
            try {
                params.config = IniConfig::parse(
                    std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
            } catch (const Error& e) {
                throw Error("Could not load config from tar file.", e);
            }
        } else if (isFile && name == "version.txt") {
            std::vector<uint8_t> text;
            try {
                read_entry(a.get(), text, kMaxTextEntryBytes, name);
            } catch (const Error& e) {
                throw Error("Could not read version.txt", e);
            }
            const std::string version(text.begin(), text.end());
            if (!valid_utf8(version)) throw Error("Could not read version.txt", "not valid UTF-8");
            // A NUL byte could not pass through the C interface's log strings.
            if (version.find('\0') != std::string::npos)
                throw Error("Could not read version.txt", "holds a NUL byte");
            DF_INFO("Loading model with id: ", version);
        } else {
            DF_WARN("Found non-matching item in model tar file: \"", path, "\"");
        }
    }
    return params;
}

}  // namespace

DfParams DfParams::from_file(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw Error("Could not open model tar file.", std::strerror(EISDIR));
    // Only a regular file: a FIFO or device would block or never end.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
        throw Error("Could not open model tar file.", "not a regular file");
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
    return read_archive(bytes);
}

DfParams DfParams::from_bytes(std::span<const uint8_t> bytes) { return read_archive(bytes); }

}  // namespace df
