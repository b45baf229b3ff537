#pragma once

// The rules for text that every reader, check and import shares: how the reader takes a flag or
// a text field, which characters are control characters, UTF-8 sequences, and the years a date
// may have.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nemiro {

// The blanks the reader skips around a number and in front of a flag or a text.
constexpr bool IsFieldBlank(char c) {
    return c == ' ' || c == '\t';
}

// Whether the reader drops a pair of enclosing quotes from the field: after its leading blanks
// it begins and ends with a half-width quote.
bool HasEnclosingQuotes(std::string_view field);

// A flag or a text as the reader takes it: leading blanks dropped, then one pair of enclosing
// quotes. Inline: the reader runs it for every line.
inline std::string_view ReadFieldText(std::string_view field) {
    size_t begin = 0;
    while (begin < field.size() && IsFieldBlank(field[begin])) {
        ++begin;
    }
    field.remove_prefix(begin);
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        field = field.substr(1, field.size() - 2);
    }
    return field;
}

// The length of the control character at `utf8[i]`, or 0: C0 controls but the tab, DEL, and C1
// controls (U+0080..U+009F, C2 80..C2 9F in UTF-8).
size_t ControlCharacterLength(std::string_view utf8, size_t i);

// The length of the well-formed UTF-8 sequence at the start of `bytes` (no overlong form,
// surrogate or code point beyond U+10FFFF), or 1 when the first byte begins none.
size_t Utf8SequenceLength(std::string_view bytes);

// "U+1F363" for the first character of a UTF-8 text, or nothing when it begins with none.
std::string CodePointName(std::string_view utf8);

// The years a date of a record can have: the window and the calendar files hold four digits.
inline constexpr int64_t kFirstYear = 1;
inline constexpr int64_t kLastYear = 9999;
constexpr bool IsYearInRange(int64_t year) {
    return year >= kFirstYear && year <= kLastYear;
}

}  // namespace nemiro
