#pragma once
// Text from files or the network reaches the drawing layer only as valid UTF-8: an invalid byte
// sequence would put the drawing context into a permanent error state.

#include <string>
#include <string_view>

namespace gfx {

// Replaces every invalid, overlong, surrogate or truncated sequence by U+FFFD; valid text is
// returned unchanged.
std::string MakeValidUtf8(std::string_view text);

// Removes the last code point of valid UTF-8 text (for backspace in text entry).
void PopLastCodePoint(std::string& text);

// Appends the UTF-8 form of a code point (invalid ones become U+FFFD).
void AppendCodePoint(std::string& text, char32_t cp);

}  // namespace gfx
