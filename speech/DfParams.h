// The model bundle read from a gzip-compressed tar archive (ModelArchive.h): the three networks as
// bytes and the parsed "config.ini".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "speech/IniConfig.h"

namespace df {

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
