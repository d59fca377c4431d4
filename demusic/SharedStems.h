#pragma once
// Stems are large (up to gigabytes) and immutable, and several plug-in instances often use the
// same ones: one process-wide table shares each loaded stem, keyed by its path, size and
// modification time, and holds it only weakly, so a stem is freed when its last user lets go.

#include <atomic>
#include <memory>
#include <string>

#include "demusic/StemFile.h"

namespace orvane::sharedstems {

// The stem at `path`, shared with every other user of the same file version, or read and
// validated now. Null when the file is missing, not regular, invalid, or `stop` was set.
std::shared_ptr<const StemData> load(const std::string& path, const std::atomic<bool>* stop);

// Shares a stem just validated from another file that now sits at `path` (renamed into place).
// Returns the stem already shared for that file version, if any, else `data`.
std::shared_ptr<const StemData> adopt(const std::string& path, std::shared_ptr<const StemData> data);

// Number of stems alive in the table (tests).
int alive();

}  // namespace orvane::sharedstems
