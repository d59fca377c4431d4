// Hand-written: a few lines of table-free decoding, no library needed for it.
#include "platform/gfx/Utf8.h"

namespace gfx {

namespace {
// U+FFFD in UTF-8, three bytes long.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid sequence starting at s[i], or 0 when it is not valid.
size_t validSequenceLength(std::string_view s, size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    size_t n = 0;
    char32_t cp = 0;
    // Leads 0xC0 and 0xC1 could start only overlong forms, so the range begins at 0xC2 and the
    // overlong test below needs no two-byte case.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        n = 2, cp = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        n = 3, cp = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        n = 4, cp = b0 & 0x07;
    else
        return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;  // overlong
    // Lead 0xF4 can still reach past 0x10FFFF, and surrogates fit the three-byte form, so both
    // need this check on the decoded value.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}
}  // namespace

std::string MakeValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t n = validSequenceLength(text, i);
        if (n == 0) {
            out += kReplacement;
            // Advancing a single byte lets decoding resume at the next good character: E2 82 41
            // becomes two replacements followed by "A".
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

void PopLastCodePoint(std::string& text) {
    while (!text.empty()) {
        const auto b = static_cast<unsigned char>(text.back());
        text.pop_back();
        // Continuation bytes are removed until the lead or ASCII byte has gone too; empty text
        // stays empty.
        if ((b & 0xC0) != 0x80) break;
    }
}

void AppendCodePoint(std::string& text, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        text += kReplacement;
    } else if (cp < 0x80) {
        text += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For example, 0xE9 splits into 0xC3 and 0xA9.
        text += static_cast<char>(0xC0 | (cp >> 6));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (cp >> 18));
        text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace gfx
