/*
 * Covers the path from typed text to a record. The number and text parsers each return either a
 * value or an InputError; CheckRecordInput applies them to the fields of a kind in order and gives
 * a finished Record or the first refused field, and DescribeInputError turns an error into a
 * message with the field's label. The rule behind the cases is that an accepted entry must survive
 * being written to a line and read back.
 */
#include "core/input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/cp932.h"

namespace nemiro {
namespace {

// Selects the parser in the test below: years and month or day fields differ in the range they
// take.
enum class Box { Year, MonthDay };

struct NumberCase {
    const char* name;
    Box box;
    const char* typed;
    std::optional<int32_t> expected;  // nullopt: refused with `fault`
    // Compared only when a refusal is expected; accepted cases leave the default, which means
    // nothing for them.
    InputFault fault = InputFault::Empty;
};

// The limits are what fits the width of a field: four characters for a year (-999 to 9999) and two
// for a month or day (-9 to 99). The calendar plays no part, so month 13 and day 0 are accepted. A
// number too long for 64 bits is still a whole number and must be reported as out of range.
TEST(NumberInput, AcceptsWhatTheLineHoldsUnchanged) {
    const NumberCase cases[] = {
        {"two digits", Box::Year, "96", 96},
        {"full-width digits", Box::Year, "１９９６", 1996},
        {"mixed digits", Box::Year, "1９9６", 1996},
        {"blanks around", Box::MonthDay, " 12 ", 12},
        {"full-width blanks around", Box::MonthDay, "\u30003\u3000", 3},
        {"plus sign", Box::MonthDay, "+5", 5},
        {"minus sign", Box::MonthDay, "-3", -3},
        {"full-width minus", Box::MonthDay, "－3", -3},
        {"full-width plus", Box::MonthDay, "＋3", 3},
        {"minus sign an input method types", Box::Year, "−３", -3},
        {"outside the calendar", Box::MonthDay, "13", 13},
        {"zero", Box::MonthDay, "0", 0},
        {"lowest year", Box::Year, "-999", -999},
        {"highest year", Box::Year, "9999", 9999},
        {"lowest month or day", Box::MonthDay, "-9", -9},
        {"highest month or day", Box::MonthDay, "99", 99},
        {"empty", Box::MonthDay, "", std::nullopt, InputFault::Empty},
        {"blanks only", Box::Year, " \u3000 ", std::nullopt, InputFault::Empty},
        {"decimal point", Box::MonthDay, "1.5", std::nullopt, InputFault::NotWholeNumber},
        {"trailing letter", Box::MonthDay, "12a", std::nullopt, InputFault::NotWholeNumber},
        {"sign only", Box::MonthDay, "-", std::nullopt, InputFault::NotWholeNumber},
        {"two signs", Box::MonthDay, "+-3", std::nullopt, InputFault::NotWholeNumber},
        {"blank inside", Box::Year, "19 96", std::nullopt, InputFault::NotWholeNumber},
        {"sign after digits", Box::MonthDay, "3-", std::nullopt, InputFault::NotWholeNumber},
        {"five-digit year", Box::Year, "10000", std::nullopt, InputFault::OutOfRange},
        {"four-digit negative year", Box::Year, "-1000", std::nullopt, InputFault::OutOfRange},
        {"three-digit month", Box::MonthDay, "100", std::nullopt, InputFault::OutOfRange},
        {"two-digit negative day", Box::MonthDay, "-10", std::nullopt, InputFault::OutOfRange},
        {"digits beyond 64 bits", Box::Year, "123456789012345678901234567890", std::nullopt,
         InputFault::OutOfRange},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NumberInput result =
            c.box == Box::Year ? ParseYearInput(c.typed) : ParseMonthDayInput(c.typed);
        if (c.expected) {
            EXPECT_FALSE(result.error);
            EXPECT_EQ(result.value, *c.expected);
        } else {
            // ASSERT stops the test here, since the next line reads the error and would be
            // undefined without one.
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->fault, c.fault);
        }
    }
}

TEST(NumberInput, OutOfRangeTellsTheRange) {
    // The bounds travel with the error so that the message can name the range of the field in
    // question.
    EXPECT_EQ(ParseYearInput("10000").error, (InputError{InputFault::OutOfRange, -999, 9999}));
    EXPECT_EQ(ParseMonthDayInput("-10").error, (InputError{InputFault::OutOfRange, -9, 99}));
}

struct TextCase {
    const char* name;
    const char* typed;
    std::optional<InputFault> fault;  // nullopt: accepted
};

// Quotes are refused when they enclose the whole text, even after leading blanks, because reading
// the line would strip them; a single or inner quote is harmless. A tag character is reported as
// unencodable even behind a quoted text, as it would vanish in conversion and leave the quotes
// enclosing everything.
TEST(TextInput, AcceptsWhatReadsBackAsTyped) {
    const TextCase cases[] = {
        {"empty", "", std::nullopt},
        {"plain", "終戦記念日", std::nullopt},
        {"full-width comma", "総務部、営業部合同新年会，他", std::nullopt},
        {"leading blanks", "  \u3000研修", std::nullopt},
        {"tab", "a\tb", std::nullopt},
        {"circled digit", "①", std::nullopt},
        {"one quote", "\"a", std::nullopt},
        {"quote inside", "a\"b\"", std::nullopt},
        {"lone quote", "\"", std::nullopt},
        {"half-width comma", "a,b", InputFault::HalfWidthComma},
        {"quoted", "\"a\"", InputFault::Quoted},
        {"quoted after blanks", "  \"a\"", InputFault::Quoted},
        {"empty quotes", "\"\"", InputFault::Quoted},
        {"emoji", "🍣", InputFault::Unencodable},
        {"wave dash, saved as the full-width tilde", "〜", std::nullopt},
        {"minus sign, saved as the full-width hyphen-minus", "−", std::nullopt},
        {"tag character, dropped by the converter", "a\U000E0041", InputFault::Unencodable},
        {"last tag character", "\U000E007F", InputFault::Unencodable},
        {"quoted but for a dropped tag character", "\"a\"\U000E0001", InputFault::Unencodable},
        {"line feed", "a\nb", InputFault::ControlCharacter},
        {"carriage return", "a\r", InputFault::ControlCharacter},
        {"escape", "\x1b", InputFault::ControlCharacter},
        {"delete", "\x7f", InputFault::ControlCharacter},
        {"C1 control", "\u0085", InputFault::ControlCharacter},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TextInput result = ParseTextInput(c.typed);
        if (c.fault) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->fault, *c.fault);
            // A refused text brings no bytes along, so a caller cannot save half of it by mistake.
            EXPECT_TRUE(result.bytes.empty());
        } else {
            EXPECT_FALSE(result.error);
            // Accepted text equals its plain encoding: leading blanks are neither trimmed nor
            // changed.
            EXPECT_EQ(result.bytes, EncodeCp932(c.typed).bytes);
        }
    }
}

TEST(TextInput, NulIsAControlCharacter) {
    // The length is given explicitly, since a literal converted to string_view would end at the
    // NUL and pass as "a".
    EXPECT_EQ(ParseTextInput(std::string_view("a\0b", 3)).error,
              InputError{InputFault::ControlCharacter});
}

TEST(TextInput, GivesCp932BytesAndNamesTheUnencodableCharacter) {
    EXPECT_EQ(ParseTextInput("頃").bytes, "\x8d\xa0");
    // The error carries the offending character itself, not the whole text or its position.
    EXPECT_EQ(ParseTextInput("寿司🍣です").error, (InputError{InputFault::Unencodable, 0, 0, "🍣"}));
}

TEST(CheckRecordInput, BuildsEachKindsRecordInFieldOrder) {
    EXPECT_EQ(std::get<Record>(CheckRecordInput(Kind::Memorial, {"1945", "8", "15", "a"})),
              Record(Anniversary{1945, 8, 15, "a"}));
    EXPECT_EQ(std::get<Record>(CheckRecordInput(Kind::Event1, {"1", "2", "3", "4", "頃", "b"})),
              Record(YearlyPeriod{1, 2, 3, 4, "\x8d\xa0", "b"}));
    EXPECT_EQ(std::get<Record>(CheckRecordInput(Kind::Event2, {"１", "１１", ""})),
              Record(YearlyDay{1, 11, ""}));
    // Values go in as typed: year 96 is not expanded to 1996, day -3 stays negative, the flag may
    // be empty and the blank before "c" is kept.
    EXPECT_EQ(std::get<Record>(
                  CheckRecordInput(Kind::Sche1, {"1996", "1", "14", "96", "3", "-3", "", " c"})),
              Record(DatedPeriod{1996, 1, 14, 96, 3, -3, "", " c"}));
    // Month 13 and day 40 still make a record here; CheckLine is what objects to such dates.
    EXPECT_EQ(std::get<Record>(CheckRecordInput(Kind::Sche2, {"1996", "13", "40", "d"})),
              Record(DatedDay{1996, 13, 40, "d"}));
}

// Fields 4, 5 and 6 are all bad, as "x" is no number, 100 is too large and "a,b" has a comma.
// Checking from the left reports field 4, counted from 0.
TEST(CheckRecordInput, ReportsTheFirstRefusedField) {
    const auto result =
        CheckRecordInput(Kind::Sche1, {"1996", "1", "1", "1996", "x", "100", "a,b", ""});
    // Confirms the alternative before std::get, which would throw if a Record were held.
    ASSERT_TRUE(std::holds_alternative<FieldError>(result));
    EXPECT_EQ(std::get<FieldError>(result).field, 4u);
    EXPECT_EQ(std::get<FieldError>(result).error.fault, InputFault::NotWholeNumber);

    const auto text = CheckRecordInput(Kind::Event2, {"1", "1", "\"x\""});
    ASSERT_TRUE(std::holds_alternative<FieldError>(text));
    EXPECT_EQ(std::get<FieldError>(text).field, 2u);
}

TEST(DescribeInputError, NamesTheLabelAndWhatIsWrong) {
    EXPECT_EQ(DescribeInputError("月", {InputFault::OutOfRange, -9, 99}),
              "「月」には -9 から 99 までの数を入力してください。");
    const std::string unencodable =
        DescribeInputError("イベント", {InputFault::Unencodable, 0, 0, "🍣"});
    EXPECT_TRUE(unencodable.starts_with("「イベント」"));
    // The code point is given in hexadecimal beside the character, which helps when the font
    // cannot show it.
    EXPECT_NE(unencodable.find("「🍣」（U+1F363）"), std::string::npos);
    for (InputFault fault :
         {InputFault::Empty, InputFault::NotWholeNumber, InputFault::HalfWidthComma,
          InputFault::Quoted, InputFault::ControlCharacter}) {
        // Beyond the label in front, the wording of these messages is left open.
        EXPECT_TRUE(DescribeInputError("西　暦", {fault}).starts_with("「西　暦」"));
    }
}

}  // namespace
}  // namespace nemiro
