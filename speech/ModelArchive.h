// A model archive (gzip-compressed tar) read from memory entry by entry; nothing is extracted to
// disk, and an entry's data is read only when asked for, up to a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace df {

// Caps against hostile archives (a gzip bomb or a forged entry size).
inline constexpr size_t kMaxArchiveFileBytes = size_t{128} << 20;
inline constexpr size_t kMaxNetworkEntryBytes = size_t{64} << 20;
inline constexpr size_t kMaxTextEntryBytes = size_t{1} << 20;

struct ArchiveEntry {
    std::string path;  // as stored (valid UTF-8)
    bool is_file = false;
    int64_t size = 0;  // as the header declares it
    // The last component of the path ("model/enc.onnx" → "enc.onnx").
    std::string_view name() const;
};

// Appends the current entry's data to `out`, refusing to grow it past `cap` bytes; throws df::Error.
using EntryReader = std::function<void(std::vector<uint8_t>& out, size_t cap)>;

// The whole archive file: a regular file of at most kMaxArchiveFileBytes. Throws df::Error
// "Could not open model tar file." with the cause.
std::vector<uint8_t> read_archive_file(const std::string& path);

// Calls `visit` for every entry in archive order. Throws df::Error "Could not extract models from
// tar file." (not a gzip-compressed tar), "Could not open model tar entry." (a header that cannot be
// read or a path that is not UTF-8), or the read error of an entry's data.
void for_each_archive_entry(std::span<const uint8_t> bytes,
                            const std::function<void(const ArchiveEntry&, const EntryReader&)>& visit);

}  // namespace df
