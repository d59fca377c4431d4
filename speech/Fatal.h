// Ends the process with a diagnostic: reserved for programming errors (a null handle, a
// buffer of the wrong size, an index outside a band layout), never for outside input.
#pragma once

#include <string>

namespace df {

[[noreturn]] void fatal(const std::string& message);

// Stops with an index error when `index` is not below `size` (a band beyond its spectrum).
inline void check_index(size_t index, size_t size) {
    if (index >= size) {
        fatal("index out of bounds: the len is " + std::to_string(size) + " but the index is " +
              std::to_string(index));
    }
}

}  // namespace df
