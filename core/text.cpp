/*
 * Examines text byte by byte for enclosing quotes, control characters and UTF-8 sequences.
 * Malformed UTF-8 is not an error but counts as a sequence of one byte, so stepping by the length
 * always advances. CodePointName relies on that length to tell a malformed byte from ASCII.
 */
#include "core/text.h"

#include <cstdio>

namespace nemiro {

// Only leading blanks are skipped: a blank after the closing quote gives false. The size check
// keeps a lone quote from counting as both ends.
bool HasEnclosingQuotes(std::string_view field) {
    size_t start = 0;
    while (start < field.size() && IsFieldBlank(field[start])) {
        ++start;
    }
    field.remove_prefix(start);
    return field.size() >= 2 && field.front() == '"' && field.back() == '"';
}

size_t ControlCharacterLength(std::string_view utf8, size_t i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
        return 1;
    }
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, hence two bytes.
    if (byte == 0xC2 && i + 1 < utf8.size()) {
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        return next >= 0x80 && next <= 0x9F ? 2 : 0;
    }
    return 0;
}

// Needs at least one byte, as the lead is read unchecked.
size_t Utf8SequenceLength(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 1;
    if (length > bytes.size()) {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    const auto second = length > 1 ? static_cast<unsigned char>(bytes[1]) : 0;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 1;
    }
    return length;
}

std::string CodePointName(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const size_t length = Utf8SequenceLength(utf8);
    const auto lead = static_cast<unsigned char>(utf8[0]);
    if (length == 1 && lead >= 0x80) {
        return {};
    }
    uint32_t codePoint = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
    // Each continuation byte adds six bits: E3 81 82 goes from 3 to 0xC1 to 0x3042, named
    // "U+3042".
    for (size_t i = 1; i < length; ++i) {
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
    return name;
}

}  // namespace nemiro
