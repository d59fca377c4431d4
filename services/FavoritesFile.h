#pragma once
// The favourites file's contents: its JSON form, read and written without any I/O, and the
// name rules shared by the file reader and the store.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Parameters.h"

namespace orvane {

// A favourite's values (FavoriteValues): every parameter but bypass, in table order.

struct FavoriteEntry {
    std::string id;    // 32 lowercase hex digits when made here; kept as read otherwise
    std::string name;  // trimmed UTF-8, 1-64 bytes, unique ignoring ASCII case
    FavoriteValues values{};
};

namespace favorites {

inline constexpr std::size_t kMaxEntries = 100;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxFileBytes = 2 * 1024 * 1024;

inline constexpr const char* kEnterName = "Enter a name.";
inline constexpr const char* kNameTooLong = "Use up to 64 characters.";
inline constexpr const char* kDuplicateName = "A favorite already has this name.";

// The table defaults of every parameter a favourite holds.
FavoriteValues defaultValues();

// The text without leading and trailing ASCII white space.
std::string trim(std::string_view text);

// The first broken name rule's message against every entry but leaveOut (-1: none), or "".
std::string checkName(std::string_view name, const std::vector<FavoriteEntry>& entries, int leaveOut);

struct ParsedFile {
    std::vector<FavoriteEntry> entries;
    bool complete = false;  // every favourite in the text was accepted
};

// Reads the file's text by the reading rules; never throws. complete is false when anything in
// the text was dropped (a malformed or newer file, a skipped favourite, favourites past 100).
ParsedFile parse(std::string_view text);

// The file's text for these entries; nothing when a name is not valid UTF-8.
std::optional<std::string> serialize(const std::vector<FavoriteEntry>& entries);

}  // namespace favorites
}  // namespace orvane
