/*
 * Writes one line to stderr, flushes it, then aborts without running destructors.
 */
#include "speech/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace df {

void fatal(const std::string& message) {
    std::fprintf(stderr, "orvane_speech: fatal: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace df
