/*
 * Walks a model archive once and sorts its entries by name into the three network buffers and the
 * parsed configuration. The entries may come in any order. Nothing here complains about a missing
 * one: its field stays empty, and network_plan in DfRuntime.cpp later refuses an empty network.
 */
#include "speech/DfParams.h"

#include "speech/Error.h"
#include "speech/Log.h"
#include "speech/ModelArchive.h"
#include "speech/Utf8.h"

namespace df {

DfParams DfParams::from_file(const std::string& path) { return from_bytes(read_archive_file(path)); }

DfParams DfParams::from_bytes(std::span<const uint8_t> bytes) {
    DfParams params;
    for_each_archive_entry(bytes, [&](const ArchiveEntry& entry, const EntryReader& read) {
        const std::string_view name = entry.name();
        if (entry.is_file && name == "enc.onnx") {
            read(params.enc, kMaxNetworkEntryBytes);
        } else if (entry.is_file && name == "erb_dec.onnx") {
            read(params.erb_dec, kMaxNetworkEntryBytes);
        } else if (entry.is_file && name == "df_dec.onnx") {
            read(params.df_dec, kMaxNetworkEntryBytes);
        } else if (entry.is_file && name == "config.ini") {
            std::vector<uint8_t> text;
            // Sits outside the try, so a read failure keeps its own message and parse errors alone
            // get the context below.
            read(text, kMaxTextEntryBytes);
            try {
                params.config = IniConfig::parse(
                    std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
            } catch (const Error& e) {
                throw Error("Could not load config from tar file.", e);
            }
        } else if (entry.is_file && name == "version.txt") {
            std::vector<uint8_t> text;
            try {
                read(text, kMaxTextEntryBytes);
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
            // An entry that is not a regular file lands here even under a known name; loading goes
            // on after the warning.
            DF_WARN("Found non-matching item in model tar file: \"", entry.path, "\"");
        }
    });
    return params;
}

}  // namespace df
