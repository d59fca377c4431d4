/*
 * Unpacks a gzip-compressed tar into memory as a list of entries, with two small helpers for
 * cutting a path and loading a file. readArchive walks the headers in order and drains an entry's
 * data before asking for the next header; a failure on the way throws, so no partial list is
 * returned.
 */
#include "tools/df-inspect/ModelArchive.h"

#include "platform/nn/nn.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace nn {

std::vector<ArchiveEntry> readArchive(const std::string& bytes) {
    std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        throw Error(std::string("not a gzip-compressed tar archive: ") + archive_error_string(a.get()));
    std::vector<ArchiveEntry> out;
    archive_entry* e = nullptr;
    while (true) {
        // libarchive's warning status also ends in the throw below, as nothing but ARCHIVE_OK is
        // accepted.
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK)
            throw Error(std::string("archive entry unreadable: ") + archive_error_string(a.get()));
        ArchiveEntry entry;
        const char* p = archive_entry_pathname(e);
        entry.path = p ? p : "";
        entry.isFile = archive_entry_filetype(e) == AE_IFREG;
        if (entry.isFile) {
            char buf[65536];
            la_ssize_t n;
            while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0) entry.data.append(buf, size_t(n));
            // A negative count is an error, while 0 ends the entry's data normally.
            if (n < 0) throw Error(std::string("archive entry unreadable: ") + archive_error_string(a.get()));
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::string baseName(const std::string& path) {
    // "model/" gives "", and a path without a slash comes back whole.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw Error("cannot open '" + path + "'");
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace nn
