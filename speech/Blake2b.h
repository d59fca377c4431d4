// BLAKE2b digest of a byte buffer: the identity of a network's bytes in the plan cache.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace df {

using Blake2bDigest = std::array<uint8_t, 32>;

// Unkeyed BLAKE2b with a 32-byte digest (BLAKE2b-256).
Blake2bDigest blake2b_256(std::span<const uint8_t> bytes);
// Lower-case hexadecimal, 64 characters.
std::string to_hex(const Blake2bDigest& digest);

}  // namespace df
