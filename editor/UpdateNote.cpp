/*
 * Collects words greedily into the current line and starts a new one when the next word would not
 * fit. Runs of white space collapse to one space, and an empty or blank note gives no lines.
 */
#include "editor/UpdateNote.h"

namespace orvane {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::vector<std::string> wrapUpdateNote(std::string_view note) {
    std::vector<std::string> lines;
    std::string current;
    std::size_t i = 0;
    while (i < note.size() && lines.size() < kUpdateNoteLines) {
        while (i < note.size() && isSpace(note[i])) ++i;
        const std::size_t start = i;
        while (i < note.size() && !isSpace(note[i])) ++i;
        // Only white space was left, so there is no word to add.
        if (i == start) break;
        const std::string_view word = note.substr(start, i - start);
        // The joining space counts, so no wrapped line is longer than the limit.
        if (!current.empty() && current.size() + 1 + word.size() > kUpdateNoteLineBytes) {
            lines.push_back(std::move(current));
            // A moved-from string has no promised content, so it is emptied before the next word
            // goes in.
            current.clear();
            if (lines.size() == kUpdateNoteLines) return lines;
        }
        if (!current.empty()) current += ' ';
        current += word;
    }
    if (!current.empty() && lines.size() < kUpdateNoteLines) lines.push_back(std::move(current));
    return lines;
}

}  // namespace orvane
