#pragma once

// Checks of what the user typed into an add-record dialog. Input is UTF-8; a refusal says
// what is wrong so that the dialog can name the box and keep the user's text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/records.h"

namespace nemiro {

enum class InputFault {
    Empty,
    NotWholeNumber,
    OutOfRange,
    HalfWidthComma,
    Quoted,
    Unencodable,
    ControlCharacter,
};

struct InputError {
    InputFault fault = InputFault::Empty;
    int32_t min = 0, max = 0;  // OutOfRange: the values the line format holds unchanged
    std::string character{};   // Unencodable: the character (UTF-8)
    bool operator==(const InputError&) const = default;
};

struct NumberInput {
    int32_t value = 0;
    std::optional<InputError> error;
};
// ASCII or full-width digits with an optional sign ("+", "＋", "-", "－", "−"), blanks (half- or
// full-width) around. A year must lie in -999..9999 and a month or day in -9..99: beyond
// that its canonical text would lose a digit.
NumberInput ParseYearInput(std::string_view typed);
NumberInput ParseMonthDayInput(std::string_view typed);

struct TextInput {
    std::string bytes;  // CP932
    std::optional<InputError> error;
};
// A flag or a text, refused when the file would not read it back as typed (leading blanks
// apart, which the reader skips).
TextInput ParseTextInput(std::string_view typed);

// What kind of value each field of the kind's line holds, in field order.
std::vector<FieldRole> FieldRoles(Kind kind);

// The first field that was refused, counted in field order.
struct FieldError {
    size_t field = 0;
    InputError error;
};
// `typed` holds one text per field of the kind, in field order.
std::variant<Record, FieldError> CheckRecordInput(Kind kind, const std::vector<std::string>& typed);

// A polite Japanese message (UTF-8) naming the box by `label`.
std::string DescribeInputError(std::string_view label, const InputError& error);

}  // namespace nemiro
