#pragma once
// Conversions between UTF-8 text and the host's null-terminated UTF-16 strings.

#include <string>

namespace kit {

// Writes text into a UTF-16 buffer of `capacity` units, always null-terminated.
void CopyToUtf16(const std::string& text, char16_t* out, int capacity);
std::string Utf16ToUtf8(const char16_t* text, int capacity);

}  // namespace kit
