// The model bundle read from a gzip-compressed tar archive: the three networks as bytes and the
// parsed "config.ini". The archive is read from memory; nothing is extracted to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "speech/IniConfig.h"

namespace df {

// Caps against hostile archives (a gzip bomb or a forged entry size).
inline constexpr size_t kMaxArchiveFileBytes = size_t{128} << 20;
inline constexpr size_t kMaxNetworkEntryBytes = size_t{64} << 20;
inline constexpr size_t kMaxTextEntryBytes = size_t{1} << 20;

struct DfParams {
    IniConfig config;
    std::vector<uint8_t> enc;
    std::vector<uint8_t> erb_dec;
    std::vector<uint8_t> df_dec;

    // Both throw df::Error with a context message and its causes.
    static DfParams from_file(const std::string& path);
    static DfParams from_bytes(std::span<const uint8_t> bytes);
};

}  // namespace df
