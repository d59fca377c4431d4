// Any bytes as the favourites file, read by its rules. What is accepted must keep every rule
// (names, counts, value ranges) and read back whole and unchanged after a save.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/FavoritesFile.h"

namespace {

// Aborts instead of using assert, so a broken rule ends the process even in a build with NDEBUG,
// and libFuzzer keeps the input as a crash.
void require(bool condition) {
    if (!condition) std::abort();
}

void checkRules(const std::vector<orvane::FavoriteEntry>& entries) {
    require(entries.size() <= orvane::favorites::kMaxEntries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const orvane::FavoriteEntry& e = entries[i];
        require(!e.id.empty());
        require(!e.name.empty() && e.name.size() <= orvane::favorites::kMaxNameBytes);
        require(orvane::favorites::trim(e.name) == e.name);
        // checkName gets only the entries ahead of this one, because the full list would hold the
        // name itself. For entry 2 that is entries 0 and 1. An empty answer counts as a pass.
        const std::vector<orvane::FavoriteEntry> before(entries.begin(), entries.begin() + i);
        require(orvane::favorites::checkName(e.name, before, -1).empty());
        for (orvane::Param p : orvane::kSettingValues) {
            const double v = e.values[orvane::favoriteSlot(p)];
            require(std::isfinite(v));
            require(v >= orvane::spec(p).min && v <= orvane::spec(p).max);
        }
        for (orvane::Param p : orvane::kSettingSwitches) {
            const double v = e.values[orvane::favoriteSlot(p)];
            // Switches are kept as doubles like the other values, so only exactly 0 or 1 will do;
            // 0.5 aborts.
            require(v == 0.0 || v == 1.0);
        }
        // Demusic is held to a literal 0 to 100 here, apart from the two loops over the setting
        // lists.
        const double demusic = e.values[orvane::favoriteSlot(orvane::Param::Demusic)];
        require(demusic >= 0.0 && demusic <= 100.0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const orvane::favorites::ParsedFile parsed = orvane::favorites::parse(text);
    checkRules(parsed.entries);

    const std::optional<std::string> saved = orvane::favorites::serialize(parsed.entries);
    require(saved.has_value());  // names read from JSON are valid UTF-8
    const orvane::favorites::ParsedFile again = orvane::favorites::parse(*saved);
    // Only the second parse has to be complete, as it reads text that serialize wrote. The first
    // one's flag is not looked at, since arbitrary bytes may be accepted in part.
    require(again.complete);
    require(again.entries.size() == parsed.entries.size());
    for (std::size_t i = 0; i < again.entries.size(); ++i) {
        require(again.entries[i].id == parsed.entries[i].id);
        require(again.entries[i].name == parsed.entries[i].name);
        // The comparison is exact, so each number must come back from its text form as an equal
        // double, not merely a close one.
        require(again.entries[i].values == parsed.entries[i].values);
    }
    return 0;
}
