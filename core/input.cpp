/*
 * Checks what was typed into the boxes of a record dialog and builds the record from it. Numbers
 * share one parser that is given a range; texts are checked as typed, converted to CP932 and
 * checked again as bytes. The record check runs these box by box in field order, stops at the
 * first refusal and otherwise passes the collected values to MakeRecord. A refusal travels as an
 * InputError, which is turned into a message once the box's label is known.
 */
#include "core/input.h"

#include <algorithm>
#include <span>

#include "core/cp932.h"
#include "core/text.h"

namespace nemiro {

namespace {

constexpr std::string_view kFullWidthBlank = "\u3000";
constexpr std::string_view kFullWidthPlus = "\uFF0B";
constexpr std::string_view kFullWidthMinus = "\uFF0D";
// What an input method types for "-" in full-width mode; the text boxes save it as "－" too.
constexpr std::string_view kMinusSign = "\u2212";
constexpr std::string_view kFullWidthZero = "\uFF10";  // EF BC 90; digits run to EF BC 99

// Removes one blank per pass, the front before the back, so half- and full-width blanks may be
// mixed in any order. Text made only of blanks comes out empty.
std::string_view TrimBlanks(std::string_view text) {
    for (;;) {
        if (text.starts_with(' ')) {
            text.remove_prefix(1);
        } else if (text.starts_with(kFullWidthBlank)) {
            text.remove_prefix(kFullWidthBlank.size());
        } else if (text.ends_with(' ')) {
            text.remove_suffix(1);
        } else if (text.ends_with(kFullWidthBlank)) {
            text.remove_suffix(kFullWidthBlank.size());
        } else {
            return text;
        }
    }
}

// The digit at the front of `text` (ASCII or full-width) and its length in bytes, or -1.
int FrontDigit(std::string_view text, size_t& length) {
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        length = 1;
        return text[0] - '0';
    }
    if (text.size() >= 3 && text.substr(0, 2) == kFullWidthZero.substr(0, 2)) {
        // The third byte alone tells the digits apart: "５" is EF BC 95, and 0x95 - 0x90 is 5.
        // Neighbours that share the first two bytes fall outside 0 to 9: "：" (EF BC 9A) gives 10
        // and "＋" (EF BC 8B) gives -5.
        const int digit =
            static_cast<unsigned char>(text[2]) - static_cast<unsigned char>(kFullWidthZero[2]);
        if (digit >= 0 && digit <= 9) {
            length = 3;
            return digit;
        }
    }
    return -1;
}

// The value is 0 whenever an error is set, so callers must look at the error first. Blanks are
// accepted around the number but not after the sign: "- 5" is refused because the blank is no
// digit.
NumberInput ParseNumberInput(std::string_view typed, int32_t min, int32_t max) {
    std::string_view text = TrimBlanks(typed);
    if (text.empty()) {
        return {0, InputError{InputFault::Empty}};
    }
    bool negative = false;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    } else if (text.starts_with(kFullWidthPlus)) {
        text.remove_prefix(kFullWidthPlus.size());
    } else if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    } else if (text.starts_with(kFullWidthMinus)) {
        negative = true;
        text.remove_prefix(kFullWidthMinus.size());
    } else if (text.starts_with(kMinusSign)) {
        negative = true;
        text.remove_prefix(kMinusSign.size());
    }
    // A sign with nothing after it. Without this test the digit loop would not run and "-" would
    // be read as 0.
    if (text.empty()) {
        return {0, InputError{InputFault::NotWholeNumber}};
    }
    int64_t magnitude = 0;
    while (!text.empty()) {
        size_t length = 0;
        const int digit = FrontDigit(text, length);
        if (digit < 0) {
            return {0, InputError{InputFault::NotWholeNumber}};
        }
        // Capped so that any number of digits stays out of range without overflowing.
        magnitude = std::min<int64_t>(magnitude * 10 + digit, int64_t{1} << 40);
        text.remove_prefix(length);
    }
    // The cap of 2^40 lies beyond both ends of int32_t, so a capped number is refused with either
    // sign, and a value that passes fits the cast below.
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < min || value > max) {
        return {0, InputError{InputFault::OutOfRange, min, max}};
    }
    return {static_cast<int32_t>(value), std::nullopt};
}

// The test is made at every byte offset, including those inside a multi-byte character, not once
// per character.
bool HasControlCharacter(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (ControlCharacterLength(text, i) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

NumberInput ParseYearInput(std::string_view typed) {
    // With its sign, -999 takes four characters, as many as a four-digit year; -1000 would take
    // five.
    return ParseNumberInput(typed, -999, kLastYear);
}

NumberInput ParseMonthDayInput(std::string_view typed) {
    // Only the width is limited here, not the calendar: 45 passes as a month.
    return ParseNumberInput(typed, -9, 99);
}

// The comma and quote rules look at the bytes that will be saved, which is what the reader
// will see; the typed text may differ in characters that the conversion drops or maps.
TextInput ParseTextInput(std::string_view typed) {
    if (HasControlCharacter(typed)) {
        return {{}, InputError{InputFault::ControlCharacter}};
    }
    // Looking before the conversion reports the comma even when the text also holds a character
    // that CP932 lacks, which would otherwise be reported first.
    if (typed.find(',') != std::string_view::npos) {
        return {{}, InputError{InputFault::HalfWidthComma}};
    }
    EncodeResult encoded = EncodeCp932(typed);
    if (encoded.unencodable) {
        return {{}, InputError{InputFault::Unencodable, 0, 0, *encoded.unencodable}};
    }
    // CP932 never uses ',' or '"' as the second byte of a pair, so the bytes can be searched.
    if (encoded.bytes.find(',') != std::string::npos) {
        return {{}, InputError{InputFault::HalfWidthComma}};
    }
    if (HasEnclosingQuotes(encoded.bytes)) {
        return {{}, InputError{InputFault::Quoted}};
    }
    return {std::move(encoded.bytes), std::nullopt};
}

std::vector<FieldRole> FieldRoles(Kind kind) {
    const std::span<const FieldRole> fields = InfoOf(kind).fields;
    return {fields.begin(), fields.end()};
}

std::variant<Record, FieldError> CheckRecordInput(Kind kind,
                                                  const std::vector<std::string>& typed) {
    const std::span<const FieldRole> roles = InfoOf(kind).fields;
    LineFields fields;
    // The flag and text in `fields` are views, so these strings own the bytes and must live until
    // MakeRecord has run.
    std::string flag, text;
    size_t number = 0;
    for (size_t i = 0; i < roles.size(); ++i) {
        // A missing box counts as an empty one, so a missing number is refused as Empty; texts
        // beyond the kind's fields are ignored.
        const std::string_view box = i < typed.size() ? std::string_view(typed[i]) : "";
        std::optional<InputError> error;
        if (roles[i] == FieldRole::Year || roles[i] == FieldRole::MonthDay) {
            NumberInput input =
                roles[i] == FieldRole::Year ? ParseYearInput(box) : ParseMonthDayInput(box);
            error = input.error;
            // Counts numeric fields only. A refused number is stored as 0, which does no harm
            // because the function returns before using it.
            fields.numbers[number++] = input.value;
        } else {
            TextInput input = ParseTextInput(box);
            error = input.error;
            (roles[i] == FieldRole::Flag ? flag : text) = std::move(input.bytes);
        }
        if (error) {
            // The index counts all fields, not just the numeric ones, so it matches the position
            // in `typed`.
            return FieldError{i, *error};
        }
    }
    fields.flag = flag;
    fields.text = text;
    return MakeRecord(kind, fields);
}

std::string DescribeInputError(std::string_view label, const InputError& error) {
    const std::string box = "「" + std::string(label) + "」";
    switch (error.fault) {
        case InputFault::Empty:
            return box + "が入力されていません。数字を入力してください。";
        case InputFault::NotWholeNumber:
            return box + "には整数を数字で入力してください（例：12、-3）。";
        case InputFault::OutOfRange:
            return box + "には " + std::to_string(error.min) + " から " +
                   std::to_string(error.max) + " までの数を入力してください。";
        case InputFault::HalfWidthComma:
            return box +
                   "に半角のカンマ「,」は使えません。全角の「，」や「、」に置き換えてください。";
        case InputFault::Quoted:
            return box +
                   "の先頭と末尾を両方とも半角の「\"」にすると、その「\"」が保存されません。"
                   "どちらかを外すか、全角の「＂」に置き換えてください。";
        case InputFault::Unencodable: {
            // The brackets are left out when the character has no name to show.
            const std::string name = CodePointName(error.character);
            return box + "には保存できない文字「" + error.character + "」" +
                   (name.empty() ? "" : "（" + name + "）") +
                   "が含まれています。別の文字に置き換えてください。";
        }
        case InputFault::ControlCharacter:
            return box + "に改行などの制御文字は使えません。取り除いてください。";
    }
    // Reached only by a value outside the enumeration, as each named fault returns above.
    return box;
}

}  // namespace nemiro
