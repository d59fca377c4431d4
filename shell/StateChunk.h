#pragma once
// Reading the plug-in's state chunk: one double per parameter in table order, an int32 path
// length and the de-music source path. An older layout holds the parameters before de-music and
// nothing else. Pure functions, so tests can feed any bytes.

#include <string>

#include "engine/Parameters.h"
#include "platform/kit/IByteChunk.h"

namespace orvane {

struct StateChunk {
    // The older layout: every parameter before de-music.
    static constexpr int kLegacyValues = indexOf(Param::Demusic);
    static constexpr int kLegacyBytes = kLegacyValues * 8;
    // The kit appends its 32-bit host-bypass flag behind the chunk.
    static constexpr int kHostBypassBytes = 4;

    // A legacy chunk: exactly the older layout's doubles remain after startPos, or they are followed
    // only by the kit's bypass flag (how the older version's state arrives through the host's stream).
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
