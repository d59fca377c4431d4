#pragma once
// Reading the plug-in's state chunk: 77 doubles (parameters 0-76), an int32 path length and the
// de-music source path. An older layout holds 76 doubles and nothing else. Pure functions, so
// tests can feed any bytes.

#include <string>

#include "platform/kit/IByteChunk.h"

namespace orvane {

struct StateChunk {
    static constexpr int kLegacyValues = 76;
    static constexpr int kLegacyBytes = kLegacyValues * 8;
    // The kit appends its 32-bit host-bypass flag behind the chunk.
    static constexpr int kHostBypassBytes = 4;

    // A legacy chunk: exactly 76 doubles remain after startPos, or 76 doubles followed only by the
    // kit's bypass flag (how the older version's state arrives through the host's stream).
    static bool isLegacy(const kit::IByteChunk& chunk, int startPos);

    struct PathField {
        bool present = false;  // a length field was read and the path applies (restore runs)
        std::string path;      // cut at the first zero byte; empty when the bytes are missing
        int endPos = 0;        // position after the field, never beyond the chunk
    };

    // Reads the path field that follows the doubles at pos.
    static PathField readPathField(const kit::IByteChunk& chunk, int pos);

    // Appends the path field: length up to the first zero byte, then those bytes.
    static void writePathField(kit::IByteChunk& chunk, const std::string& path);
};

}  // namespace orvane
