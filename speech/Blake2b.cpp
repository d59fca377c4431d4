/*
 * Hashes a byte span with one call to the BLAKE2 library and writes a digest as hexadecimal text.
 */
#include "speech/Blake2b.h"

#include <blake2.h>

#include <stdexcept>

namespace df {

Blake2bDigest blake2b_256(std::span<const uint8_t> bytes) {
    Blake2bDigest digest{};
    if (blake2b(digest.data(), bytes.data(), nullptr, digest.size(), bytes.size(), 0) != 0)
        throw std::runtime_error("BLAKE2b digest failed");
    return digest;
}

std::string to_hex(const Blake2bDigest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (uint8_t b : digest) {
        // The high nibble comes first: 0xAF gives 10, 'a', then 15, 'f'.
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

}  // namespace df
