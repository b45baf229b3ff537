/*
 * Turns arbitrary bytes into UTF-8 fit to quote in a message. The main loop takes one sequence at
 * a time off the front: the decoder gives its length and code point, a second test picks the code
 * points to show as escapes, and the rest is copied byte for byte. Each pass removes at least one
 * byte, so the loop ends on any input.
 */
#include "core/escape.h"

#include <cstdint>
#include <cstdio>

namespace nemiro {

namespace {

// The length of the valid UTF-8 sequence at the start of `s` and its code point, or 0.
size_t DecodeOne(std::string_view s, uint32_t& codePoint) {
    // The first byte is read unchecked, so `s` must not be empty.
    const auto lead = static_cast<unsigned char>(s[0]);
    size_t length = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (s.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(s[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Six bits per byte: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if (codePoint < min || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
        return 0;
    }
    return length;
}

bool IsHidden(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string EscapeUntrusted(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        uint32_t c = 0;
        const size_t length = DecodeOne(text, c);
        if (length == 0) {
            result += "\uFFFD";
            // Only one byte goes, so a valid character after a broken start survives: E3 41 gives
            // U+FFFD, then "A".
            text.remove_prefix(1);
            continue;
        }
        if (IsHidden(c)) {
            char escape[12];
            std::snprintf(escape, sizeof escape, c < 0x80 ? "\\x%02x" : "\\u%04x",
                          static_cast<unsigned>(c));
            result += escape;
        } else {
            result.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return result;
}

}  // namespace nemiro
