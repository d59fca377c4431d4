/*
 * Tells the older state layout from the current one by size alone, and reads or writes the path
 * behind the doubles without trusting the stored length.
 */
#include "shell/StateChunk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orvane {

bool StateChunk::isLegacy(const kit::IByteChunk& chunk, int startPos) {
    if (startPos < 0) return false;
    const int remaining = chunk.Size() - startPos;
    // The current layout adds a double and a length, at least 12 bytes, so it matches neither
    // size.
    return remaining == kLegacyBytes || remaining == kLegacyBytes + kHostBypassBytes;
}

StateChunk::PathField StateChunk::readPathField(const kit::IByteChunk& chunk, int pos) {
    PathField field;
    field.endPos = pos;
    int32_t n = 0;
    if (pos < 0 || chunk.Size() - pos < 4 || chunk.Get(&n, pos) < 0) return field;  // nothing to read
    const int64_t lengthPos = pos;
    // Summed in 64 bits because a huge n would overflow an int. With n = 10 and 6 bytes left, the
    // path stays empty and endPos is the chunk's end.
    const int64_t end = lengthPos + 4 + static_cast<int64_t>(n);
    if (n >= 1 && end <= chunk.Size()) {
        const char* bytes = reinterpret_cast<const char*>(chunk.GetData() + lengthPos + 4);
        field.path.assign(bytes, strnlen(bytes, static_cast<size_t>(n)));
    }
    if (end > lengthPos) {
        field.present = true;
        // A length that claims more than the chunk holds ends the chunk: never point past it.
        field.endPos = static_cast<int>(std::min<int64_t>(end, chunk.Size()));
    }
    return field;
}

void StateChunk::writePathField(kit::IByteChunk& chunk, const std::string& path) {
    const int32_t n = static_cast<int32_t>(strnlen(path.c_str(), path.size()));
    chunk.Put(&n);
    chunk.PutBytes(path.data(), n);
}

}  // namespace orvane
