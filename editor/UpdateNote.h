#pragma once
// The update panel's note, wrapped into the panel's few lines.

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline constexpr std::size_t kUpdateNoteLineBytes = 86;
inline constexpr std::size_t kUpdateNoteLines = 3;

// Splits at white space and fills lines of at most kUpdateNoteLineBytes bytes (a single longer
// word gets a line of its own); at most kUpdateNoteLines lines, the rest of the note is dropped.
std::vector<std::string> wrapUpdateNote(std::string_view note);

}  // namespace orvane
