/*
 * Converts text both ways between UTF-8 bytes and UTF-16 units, one code point at a time. The
 * functions share no state; the capacity, counted in units, bounds writes in one and reads in the
 * other.
 */
#include "platform/kit/Utf16.h"

#include <cstdint>

namespace kit {

void CopyToUtf16(const std::string& text, char16_t* out, int capacity) {
    if (capacity <= 0) return;
    int n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.c_str());
    while (*s && n < capacity - 1) {
        uint32_t cp = *s++;
        int extra = 0;
        if (cp >= 0xF0) {
            cp &= 0x07;
            extra = 3;
        } else if (cp >= 0xE0) {
            cp &= 0x0F;
            extra = 2;
        } else if (cp >= 0xC0) {
            cp &= 0x1F;
            extra = 1;
        }
        // The null byte is not a continuation byte, so a sequence cut short at the end of the text
        // stops here without reading past it.
        for (; extra > 0 && (*s & 0xC0) == 0x80; --extra) cp = (cp << 6) | (*s++ & 0x3F);
        if (cp >= 0x10000) {
            // A surrogate pair goes in whole or not at all: with capacity 4 and n at 2 only one
            // unit is left, so the output ends here.
            if (n + 2 > capacity - 1) break;
            cp -= 0x10000;
            out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(cp);
        }
    }
    out[n] = 0;
}

std::string Utf16ToUtf8(const char16_t* text, int capacity) {
    std::string out;
    for (int i = 0; i < capacity && text[i]; ++i) {
        uint32_t cp = text[i];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
        // the extra increment of i skips the second unit.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < capacity && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace kit
