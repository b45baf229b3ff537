#include "core/records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <set>

#include "core/cp932.h"
#include "core/samples.h"
#include "tests/core/test_support.h"

namespace nemiro {
namespace {

// Encodes test text and fails the test if a character has no CP932 form. Otherwise the empty bytes
// returned in that case could match by accident and hide a mistake in a table.
std::string Sjis(std::string_view utf8) {
    EncodeResult result = EncodeCp932(utf8);
    EXPECT_FALSE(result.unencodable) << utf8;
    return result.bytes;
}

// The test tables hold UTF-8; records and lines are CP932 bytes.
Record Encoded(Record record) {
    // One generic lambda serves all record types, since each of them has a text.
    std::visit(
        [](auto& r) {
            r.text = Sjis(r.text);
            // Decided at compile time for each type: only the two period types have a flag, and
            // the line inside would not compile for the others.
            if constexpr (requires { r.flag; }) {
                r.flag = Sjis(r.flag);
            }
        },
        record);
    return record;
}

using test::TempDataFolder;

// A line ends at LF, and one CR directly before it belongs to the end. A line end closes a line
// rather than opening a new one, so "a\r\nb\r\n" has two lines and an empty file none.
TEST(SplitLines, LineEnds) {
    struct Case {
        const char* name;
        std::string_view bytes;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"empty file", "", {}},
        {"no final line end", "a\r\nb", {"a", "b"}},
        {"final CR LF adds no empty line", "a\r\nb\r\n", {"a", "b"}},
        {"lone LF", "a\nb\n", {"a", "b"}},
        {"mixed ends", "a\nb\r\nc", {"a", "b", "c"}},
        {"empty lines kept", "\r\n\na\r\n\r\n", {"", "", "a", ""}},
        {"lone CR is data", "a\rb\r\n", {"a\rb"}},
        {"only the CR before LF is a line end", "a\r\r\n", {"a\r"}},
        {"CR at the very end is data", "a\r", {"a\r"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitLines(c.bytes), c.lines) << c.name;
    }
}

// Commas are counted only up to the last field, which takes the rest of the line with any further
// commas. Numbers may have blanks, tabs and one sign around or before them and must fit into 32
// bits, but no calendar check is made: month -3 and day 0 still give a record.
TEST(ParseRecordLine, Fields) {
    using R = std::optional<Record>;
    // For texts and flags, leading blanks go first, then one pair of quotes if it encloses all
    // that is left. In "\"a\" " the last character is a blank, so the quotes stay. A flag of two
    // blanks thus becomes empty, while "頃 " keeps its blank.
    struct Case {
        const char* name;
        Kind kind;
        std::string_view line;  // UTF-8
        R expected;             // texts UTF-8
    } cases[] = {
        {"canonical", Kind::Memorial, "1945, 8,15,終戦記念日",
         Anniversary{1945, 8, 15, "終戦記念日"}},
        {"unpadded", Kind::Memorial, "1945,8,15,終戦記念日",
         Anniversary{1945, 8, 15, "終戦記念日"}},
        {"year and month from 1996, 3", Kind::Sche2, "1996, 3, 1,x", DatedDay{1996, 3, 1, "x"}},
        {"blanks and tabs around numbers", Kind::Memorial, " \t1996 ,\t3\t , 5 ,x",
         Anniversary{1996, 3, 5, "x"}},
        {"signs", Kind::Memorial, "+1996,-3,+0,x", Anniversary{1996, -3, 0, "x"}},
        {"int32 limits", Kind::Memorial, "2147483647,-2147483648,0,x",
         Anniversary{INT32_MAX, INT32_MIN, 0, "x"}},
        {"above int32", Kind::Memorial, "2147483648,1,1,x", std::nullopt},
        {"below int32", Kind::Memorial, "-2147483649,1,1,x", std::nullopt},
        {"far above int32", Kind::Memorial, "99999999999999999999999,1,1,x", std::nullopt},
        {"sign alone", Kind::Memorial, "-,1,1,x", std::nullopt},
        {"two signs", Kind::Memorial, "+-1,1,1,x", std::nullopt},
        {"empty number", Kind::Memorial, "1945,,15,x", std::nullopt},
        {"blank number", Kind::Memorial, "1945,  ,15,x", std::nullopt},
        {"blank inside a number", Kind::Memorial, "19 45,8,15,x", std::nullopt},
        {"letter in a number", Kind::Memorial, "19a5,8,15,x", std::nullopt},
        {"full-width digits", Kind::Memorial, "１９４５,8,15,x", std::nullopt},
        {"too few fields", Kind::Memorial, "1945, 8,15", std::nullopt},
        {"empty line", Kind::Memorial, "", std::nullopt},
        {"empty text", Kind::Memorial, "1945, 8,15,", Anniversary{1945, 8, 15, ""}},
        {"commas in text", Kind::Memorial, "1945, 8,15,a,b,,c", Anniversary{1945, 8, 15, "a,b,,c"}},
        {"full-width commas", Kind::Sche2, "1996, 1, 5,総務部、営業部合同新年会",
         DatedDay{1996, 1, 5, "総務部、営業部合同新年会"}},
        {"leading blanks skipped, trailing kept", Kind::Event2, " 1,11, \t 鏡開き  ",
         YearlyDay{1, 11, "鏡開き  "}},
        {"quoted text", Kind::Event2, " 1,11,\"鏡開き\"", YearlyDay{1, 11, "鏡開き"}},
        {"quotes after blanks", Kind::Event2, " 1,11,  \" a,b \"", YearlyDay{1, 11, " a,b "}},
        {"one pair only", Kind::Event2, " 1,11,\"\"a\"\"", YearlyDay{1, 11, "\"a\""}},
        {"empty quotes", Kind::Event2, " 1,11,\"\"", YearlyDay{1, 11, ""}},
        {"lone quote kept", Kind::Event2, " 1,11,\"", YearlyDay{1, 11, "\""}},
        {"unclosed quote kept", Kind::Event2, " 1,11,\"abc", YearlyDay{1, 11, "\"abc"}},
        {"quote not at the end kept", Kind::Event2, " 1,11,\"a\" ", YearlyDay{1, 11, "\"a\" "}},
        {"blank flag of two blanks", Kind::Event1, " 3,10, 6,20,  ,一番好きな季節",
         YearlyPeriod{3, 10, 6, 20, "", "一番好きな季節"}},
        {"empty flag", Kind::Event1, " 3,10, 6,20,,一番好きな季節",
         YearlyPeriod{3, 10, 6, 20, "", "一番好きな季節"}},
        {"flag 頃", Kind::Event1, "12, 5, 3,25,頃,ほぼ冬の期間",
         YearlyPeriod{12, 5, 3, 25, "頃", "ほぼ冬の期間"}},
        {"quoted flag", Kind::Event1, "12, 5, 3,25, \"頃\",x",
         YearlyPeriod{12, 5, 3, 25, "頃", "x"}},
        {"flag keeps trailing blank", Kind::Event1, "12, 5, 3,25,頃 ,x",
         YearlyPeriod{12, 5, 3, 25, "頃 ", "x"}},
        {"period without flag field", Kind::Event1, " 3,10, 6,20,一番好きな季節", std::nullopt},
        {"dated period", Kind::Sche1, "1996, 1,14,1996, 3,14,  ,ピアノリサイタル前売",
         DatedPeriod{1996, 1, 14, 1996, 3, 14, "", "ピアノリサイタル前売"}},
        {"dated period, bad end year", Kind::Sche1, "1996, 1,14,199x, 3,14,  ,x", std::nullopt},
        {"yearly day", Kind::Event2, "11,27,感謝祭", YearlyDay{11, 27, "感謝祭"}},
        {"fields of another kind", Kind::Sche1, "1945, 8,15,終戦記念日", std::nullopt},
    };
    for (const Case& c : cases) {
        // Only an expected record is encoded; a line that must be refused has nothing to convert.
        // Both branches have to give the same optional type.
        const R expected = c.expected ? R(Encoded(*c.expected)) : std::nullopt;
        // The line is encoded too, so full-width characters reach the parser as the two-byte forms
        // a real file holds.
        EXPECT_EQ(ParseRecordLine(c.kind, Sjis(c.line)), expected) << c.name;
    }
}

// The parser does not judge the text's encoding and hands on the bytes unchanged. Replacement
// characters arise later, when the text is decoded for display.
TEST(ParseRecordLine, InvalidCp932IsStillARecord) {
    const auto record = ParseRecordLine<Anniversary>("1945,8,15,\x85\x40\xFF");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, "\x85\x40\xFF");
}

// Both forms of the call must read the same fields, and the kind found from the type must lead
// back to the kind that was passed in.
TEST(ParseRecordLine, TypedFormMatchesKindForm) {
    const std::string line = Sjis("1996, 1,14,1996, 3,14,頃,研修");
    const auto typed = ParseRecordLine<DatedPeriod>(line);
    ASSERT_TRUE(typed);
    EXPECT_EQ(ParseRecordLine(Kind::Sche1, line), Record(*typed));
    EXPECT_EQ(KindOf(*typed), Kind::Sche1);
}

// The results fit one rule: put a blank or the minus sign before the digits, then keep the last
// four characters for a year and the last two for a month or day. So 8 gives " 8" in both, 123
// gives " 123" and "23", and -12 gives "-12" and "12". INT64_MIN is among the values because its
// sign cannot be reversed within 64 bits.
TEST(FormatNumbers, CanonicalText) {
    struct Case {
        int64_t value;
        const char* year;
        const char* monthDay;
    } cases[] = {
        {1945, "1945", "45"},  {96, " 96", "96"},     {8, " 8", " 8"},           {15, " 15", "15"},
        {0, " 0", " 0"},       {-3, "-3", "-3"},      {123, " 123", "23"},       {-12, "-12", "12"},
        {12345, "2345", "45"}, {-1945, "1945", "45"}, {INT64_MIN, "5808", "08"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatYear(c.value), c.year) << c.value;
        EXPECT_EQ(FormatMonthDay(c.value), c.monthDay) << c.value;
    }
}

// Flag and text are written as they stand, without quotes and without trimming, so a flag of two
// blanks stays. Numbers too long for their column lose their front digits: year 12345 is written
// as 2345, which does not read back as the same record.
TEST(FormatRecordLine, CanonicalLines) {
    struct Case {
        Record record;
        std::string_view line;
    } cases[] = {
        {Anniversary{1945, 8, 15, "終戦記念日"}, "1945, 8,15,終戦記念日"},
        {YearlyPeriod{12, 5, 3, 25, "頃", "ほぼ冬の期間"}, "12, 5, 3,25,頃,ほぼ冬の期間"},
        {YearlyPeriod{3, 10, 6, 20, "", "一番好きな季節"}, " 3,10, 6,20,,一番好きな季節"},
        {YearlyDay{1, 11, "鏡開き、蔵開き"}, " 1,11,鏡開き、蔵開き"},
        {DatedPeriod{1996, 1, 14, 1996, 3, 14, "  ", "ピアノリサイタル前売"},
         "1996, 1,14,1996, 3,14,  ,ピアノリサイタル前売"},
        {DatedDay{1996, 1, 5, "総務部、営業部合同新年会"}, "1996, 1, 5,総務部、営業部合同新年会"},
        {DatedDay{96, 123, -3, ""}, " 96,23,-3,"},
        {Anniversary{12345, 1, 1, "  x "}, "2345, 1, 1,  x "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatRecordLine(Encoded(c.record)), Sjis(c.line)) << c.line;
    }
}

// Parses each sample line and formats it again. This shows that the samples are already in the
// canonical form, apart from blank flags.
TEST(FormatRecordLine, SampleLinesReadBackToThemselves) {
    for (Kind kind : kAllKinds) {
        for (std::string_view sample : SampleLines(kind)) {
            const std::string line = Sjis(sample);
            const auto record = ParseRecordLine(kind, line);
            ASSERT_TRUE(record) << sample;
            std::string expected = line;
            // Parsing turns a flag of two blanks into an empty one, so the formatted line has
            // nothing between the commas. The four characters ",  ," become ",," in the expected
            // line.
            if (const size_t blankFlag = expected.find(",  ,"); blankFlag != std::string::npos) {
                expected.replace(blankFlag, 4, ",,");
            }
            EXPECT_EQ(FormatRecordLine(*record), expected) << sample;
        }
    }
}

TEST(Cp932, RoundTrip) {
    // Besides plain ASCII these are symbols, half-width kana and extended kanji, where tables of
    // the Shift_JIS family differ or the byte lengths are mixed.
    std::vector<std::string_view> texts = {"～", "－", "○", "（）", "Ｍ", "．", "頃",
                                           "、", "\\", "~", "ｱｲｳ",  "①",  "髙", "abc 123"};
    for (Kind kind : kAllKinds) {
        for (std::string_view sample : SampleLines(kind)) {
            texts.push_back(sample);
        }
    }
    // Longer than a short text's buffer, with half-width kana, which grow most.
    std::string longText;
    // A half-width kana is one byte in CP932 but three in UTF-8, so the decoded text is much
    // longer than its bytes, and a hundred repeats make it large.
    for (int i = 0; i < 100; ++i) {
        longText += "終戦記念日ｱｲｳ～a";
    }
    texts.push_back(longText);
    for (std::string_view text : texts) {
        const EncodeResult encoded = EncodeCp932(text);
        ASSERT_FALSE(encoded.unencodable) << text;
        EXPECT_EQ(DecodeCp932(encoded.bytes), text) << text;
        EXPECT_TRUE(IsValidCp932(encoded.bytes)) << text;
        // The target already holds a character, which shows that the decoded text is added behind
        // it and does not replace it.
        std::string appended = "a";
        AppendCp932Text(appended, encoded.bytes);
        EXPECT_EQ(appended, "a" + std::string(text)) << text;
    }
}

// A wrong table used in both directions would still pass a round trip. Fixed bytes for a few
// characters rule that out.
TEST(Cp932, KnownBytes) {
    struct Case {
        std::string_view utf8;
        std::string_view bytes;
    } cases[] = {
        {"～", "\x81\x60"},           {"－", "\x81\x7C"},     {"○", "\x81\x9B"},
        {"（）", "\x81\x69\x81\x6A"}, {"Ｍ", "\x82\x6C"},     {"．", "\x81\x44"},
        {"頃", "\x8D\xA0"},           {"\u3000", "\x81\x40"}, {"ｱ", "\xB1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeCp932(c.utf8).bytes, c.bytes) << c.utf8;
    }
}

// One U+FFFD per invalid byte, but a lead byte with a byte of the trail range that together
// name no character is one U+FFFD for the pair.
TEST(Cp932, InvalidBytesDecodeAsReplacement) {
    struct Case {
        const char* name;
        std::string_view bytes;
        std::string_view utf8;
    } cases[] = {
        {"byte that is never valid",
         "a\x80"
         "b",
         "a\uFFFDb"},
        {"bytes FD to FF", "\xFD\xFE\xFF", "\uFFFD\uFFFD\uFFFD"},
        {"lead byte at the end", "a\x81", "a\uFFFD"},
        {"lead byte before ASCII keeps the ASCII", "\x81 x", "\uFFFD x"},
        {"lead byte before a comma", "\x81,", "\uFFFD,"},
        {"unassigned pair is one replacement",
         "\x85\x40"
         "a",
         "\uFFFDa"},
        {"valid text after an invalid byte", "\xFF\x8D\xA0", "\uFFFD頃"},
        {"invalid byte after valid text", "\x8D\xA0\xFF", "頃\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeCp932(c.bytes), c.utf8) << c.name;
        EXPECT_FALSE(IsValidCp932(c.bytes)) << c.name;
        // Appended after a text, the replacements are the same and the text stays.
        std::string appended = "a";
        AppendCp932Text(appended, c.bytes);
        EXPECT_EQ(appended, "a" + std::string(c.utf8)) << c.name;
    }
    // An invalid byte after more text than is decoded at a time.
    const std::string text(300, 'x');
    const std::string bytes = EncodeCp932(text + "頃").bytes;
    std::string appended = "a";
    AppendCp932Text(appended, bytes + bytes + "\xFF");
    EXPECT_EQ(appended, "a" + text + "頃" + text + "頃\uFFFD");
}

// Compares two separate answers over all 65536 pairs: the validity check, and whether decoding
// leaves a replacement character. They have to agree, since code that trusts one would otherwise
// contradict the other.
TEST(Cp932, ValidityAgreesWithDecodingForEveryBytePair) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const char bytes[] = {char(first), char(second)};
            // The length is given because either byte can be zero, and a view made from the
            // pointer alone would look for a terminator.
            const std::string_view pair(bytes, 2);
            const bool decodesCleanly = DecodeCp932(pair).find("\uFFFD") == std::string::npos;
            ASSERT_EQ(IsValidCp932(pair), decodesCleanly) << first << " " << second;
        }
    }
}

// Reports the first character that cannot be encoded and returns no bytes at all, not even those
// of the valid text before it.
TEST(Cp932, UnencodableCharacterIsReported) {
    // Input that is not valid UTF-8 is reported by byte: a stray FF as itself, and for the
    // three-byte sequence cut short after E3 81 only its first byte.
    struct Case {
        std::string_view utf8;
        std::string_view unencodable;
    } cases[] = {
        {"abc€def", "€"},
        {"終戦😀", "😀"},
        {"ä", "ä"},
        {"a\xFF"
         "b",
         "\xFF"},
        {"頃\xE3\x81", "\xE3"},
    };
    for (const Case& c : cases) {
        const EncodeResult result = EncodeCp932(c.utf8);
        EXPECT_EQ(result.unencodable, std::optional<std::string>(c.unencodable)) << c.utf8;
        EXPECT_TRUE(result.bytes.empty()) << c.utf8;
    }
}

// Other files (a calendar's, the sync state) know a kind by its name, the folder by its file:
// every name comes back as its kind, nothing else is taken for one, and no two kinds share a
// file, even where the file system ignores case.
TEST(Kinds, NamesComeBackAndNameOneFileEach) {
    std::set<std::string> folded;
    for (Kind kind : kAllKinds) {
        const std::string file = FileName(kind);
        const std::string_view name = KindName(kind);
        EXPECT_EQ(KindFromName(name), kind) << file;
        EXPECT_EQ(file, std::string(name) + ".DAT");
        EXPECT_TRUE(!name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        })) << file;
        EXPECT_EQ(DataFilePath("/x/y", kind), std::filesystem::path("/x/y") / file);
        std::string lower = file;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
        EXPECT_TRUE(folded.insert(lower).second) << file;
    }
    for (std::string_view other : {"", "MEMORIAL.DAT", "memorial", "MEMORIAL ", "SCHE"}) {
        EXPECT_FALSE(KindFromName(other)) << other;
    }
}

// Every field distinct, so that a field taken from the wrong place shows.
TEST(Kinds, FieldsOfAndMakeRecordAgreeForEveryKind) {
    const Record records[] = {
        Anniversary{1945, 8, 15, "a"}, YearlyPeriod{12, 5, 3, 25, "f", "b"},
        YearlyDay{1, 11, "c"},         DatedPeriod{1996, 1, 14, 1997, 3, 15, "g", "d"},
        DatedDay{1995, 10, 7, "e"},
    };
    // A new kind without a record in this table stops the build, so the loop below cannot silently
    // leave one out.
    static_assert(std::size(records) == kKinds.size());
    for (const Record& record : records) {
        const Kind kind = KindOf(record);
        // Taking a record apart and putting it together must give the same record, with each
        // number back in its own place.
        EXPECT_EQ(MakeRecord(kind, FieldsOf(record)), record) << FileName(kind);
        // The way through a text line works here without loss because the values fit their columns
        // and the texts are ASCII without outer blanks or quotes.
        EXPECT_EQ(ParseRecordLine(kind, FormatRecordLine(record)), record) << FileName(kind);
    }
}

// One file mixes CR LF and lone LF, has a bad line and an empty one in the middle, and ends
// without a line end. The three good lines must come out in file order and no error may be set,
// since a bad line is not a failure.
TEST(ReadRecords, LineByLineSkippingNonRecords) {
    TempDataFolder folder;
    // The bad line must not shift the records after it.
    folder.Write(Kind::Memorial, Sjis("1945,8,15,終戦記念日\r\nnot a record\r\n\r\n"
                                      "1964, 6,16,a,b\n1969, 3,10,最後"));
    const ReadResult<Anniversary> result = ReadRecords<Anniversary>(folder.path());
    EXPECT_FALSE(result.error);
    const std::vector<Anniversary> expected = {
        {1945, 8, 15, Sjis("終戦記念日")}, {1964, 6, 16, "a,b"}, {1969, 3, 10, Sjis("最後")}};
    EXPECT_EQ(result.records, expected);
}

// No records and no error together mean an empty file; a file that could not be read sets the
// error instead.
TEST(ReadRecords, EmptyFileHasNoRecords) {
    TempDataFolder folder;
    folder.Write(Kind::Event1, "");
    const ReadResult<YearlyPeriod> result = ReadRecords<YearlyPeriod>(folder.path());
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.records.empty());
}

// The two reasons stay apart: ENOENT for a file that is not there, EISDIR for a directory with its
// name. The error also holds the full path, not just the file name.
TEST(ReadRecords, FailuresNameTheFileAndReason) {
    TempDataFolder folder;
    const ReadResult<DatedDay> missing = ReadRecords<DatedDay>(folder.path());
    EXPECT_EQ(missing.error,
              (FileError{FileOp::Read, (folder.path() / "SCHE2.DAT").string(), ENOENT}));

    std::filesystem::create_directory(folder.path() / "SCHE1.DAT");
    const ReadResult<DatedPeriod> directory = ReadRecords<DatedPeriod>(folder.path());
    EXPECT_EQ(directory.error,
              (FileError{FileOp::Read, (folder.path() / "SCHE1.DAT").string(), EISDIR}));
}

TEST(ReadFileBytes, ReadsFilesLargerThanOneRead) {
    TempDataFolder folder;
    // Three million equal bytes with a single line feed inside. The comparison of the whole text
    // would show a piece that is lost, doubled or put in the wrong place.
    std::string bytes(3'000'000, 'x');
    bytes[1234567] = '\n';
    folder.Write(Kind::Event2, bytes);
    EXPECT_EQ(ReadFileBytes(DataFilePath(folder.path(), Kind::Event2)).bytes, bytes);
}

// The limit itself is allowed: four bytes pass with a limit of 4. With a limit of 3 the result is
// EFBIG and no bytes, so a caller does not get a shortened file that looks complete.
TEST(ReadFileBytes, AFileOverTheLimitIsRefusedAndOneAtItRead) {
    TempDataFolder folder;
    folder.Write(Kind::Event2, "1234");
    const std::filesystem::path file = DataFilePath(folder.path(), Kind::Event2);
    EXPECT_EQ(ReadFileBytes(file, 4).bytes, "1234");
    const FileBytes over = ReadFileBytes(file, 3);
    EXPECT_EQ(over.error, (FileError{FileOp::Read, file.string(), EFBIG}));
    EXPECT_TRUE(over.bytes.empty());
}

}  // namespace
}  // namespace nemiro
