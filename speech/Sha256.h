// SHA-256 digest of a byte buffer: the identity of a network's bytes in the plan cache.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace df {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::span<const uint8_t> bytes);
// Lower-case hexadecimal, 64 characters.
std::string to_hex(const Sha256Digest& digest);

}  // namespace df
