// Any bytes as the favourites file, read by its rules. What is accepted must keep every rule
// (names, counts, value ranges) and read back whole and unchanged after a save.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/FavoritesFile.h"

namespace {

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
        const std::vector<orvane::FavoriteEntry> before(entries.begin(), entries.begin() + i);
        require(orvane::favorites::checkName(e.name, before, -1).empty());
        for (int p = 0; p < orvane::kValueCount; ++p) {
            require(std::isfinite(e.values[p]));
            require(e.values[p] >= orvane::parameters[p].min &&
                    e.values[p] <= orvane::parameters[p].max);
        }
        for (int p = orvane::kFirstSwitch; p < orvane::kBypassIndex; ++p)
            require(e.values[p] == 0.0 || e.values[p] == 1.0);
        const double demusic = e.values[orvane::kFavoriteDemusicSlot];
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
    require(again.complete);
    require(again.entries.size() == parsed.entries.size());
    for (std::size_t i = 0; i < again.entries.size(); ++i) {
        require(again.entries[i].id == parsed.entries[i].id);
        require(again.entries[i].name == parsed.entries[i].name);
        require(again.entries[i].values == parsed.entries[i].values);
    }
    return 0;
}
