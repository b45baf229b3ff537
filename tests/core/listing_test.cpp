/*
 * Checks how a data file becomes a list of numbered lines and how a later change is noticed.
 * ListBytes splits the bytes and gives every line its record, numbers and date keys, even lines
 * that are no record; ListFile does this for a file on disk. ListFileIfChanged takes an earlier
 * listing and returns a new one if the file now differs, otherwise nothing.
 */
#include "core/listing.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/calendar.h"
#include "core/check.h"
#include "core/cp932.h"
#include "tests/core/test_support.h"

namespace nemiro {
namespace {

std::string Sjis(std::string_view utf8) {
    return EncodeCp932(utf8).bytes;
}

// The key of a line without a record. As the largest 64-bit value it sorts after the keys of real
// dates.
constexpr int64_t kNoKey = INT64_MAX;

TEST(ListBytes, ListsEveryLineWithItsNumberBytesAndRecord) {
    // Mixed line ends, an empty line, a line that is no record, a record the check refuses
    // (31 April) and a last line without a line end.
    const std::string bytes = Sjis(
        "1996, 1, 5,新年会\r\n"
        "メモ\n"
        "\r\n"
        "1996, 4,31,ない日\n"
        "1995,10,7,ゴルフ");
    const FileListing listing = ListBytes(Kind::Sche2, bytes);
    EXPECT_EQ(listing.kind, Kind::Sche2);
    EXPECT_EQ(listing.bytes, bytes);
    EXPECT_FALSE(listing.error);
    ASSERT_EQ(listing.lines.size(), 5u);
    const std::vector<std::string_view> lines = SplitLines(bytes);
    // SplitLines, CheckLine and ParseRecordLine serve as the reference, so a listed line must
    // agree with what they say about the raw line. Numbers count from 1, hence i + 1.
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const FileLine& line = listing.lines[i];
        EXPECT_EQ(line.line, (ListedLine{i + 1, std::string(lines[i])}));
        EXPECT_EQ(LineProblem(Kind::Sche2, line), CheckLine(Kind::Sche2, lines[i]));
        EXPECT_EQ(line.record, ParseRecordLine(Kind::Sche2, lines[i]));
    }
    EXPECT_EQ(listing.lines[0].record, Record(DatedDay{1996, 1, 5, Sjis("新年会")}));
    EXPECT_TRUE(LineProblem(Kind::Sche2, listing.lines[3]));  // a record, and yet wrong
    EXPECT_TRUE(listing.lines[3].record);
    EXPECT_EQ(listing.lines[1].keys, (std::array<int64_t, 2>{kNoKey, kNoKey}));
    // A dated day fills three of the six numbers, and the rest must be zero, as they are in the
    // shorter initializer.
    EXPECT_EQ(listing.lines[4].numbers, (std::array<int32_t, 6>{1995, 10, 7}));
}

// The two keys are start and end, and they are equal for a single day. Yearly kinds have no year,
// so 30 December gives 12 * 100 + 30 = 1230 and 3 January gives 103; an end below the start thus
// marks a period over the new year.
TEST(ListBytes, DateKeysOfEachKind) {
    struct Case {
        Kind kind;
        const char* line;
        std::array<int64_t, 2> keys;
    } cases[] = {
        {Kind::Memorial, "1945, 8,15,x", {DateKey(1945, 8, 15), DateKey(1945, 8, 15)}},
        {Kind::Event1, "12,30, 1, 3,,x", {1230, 103}},
        {Kind::Event2, " 2,29,x", {229, 229}},
        {Kind::Sche1, "1999,12,31,2000, 1, 2,,x", {DateKey(1999, 12, 31), DateKey(2000, 1, 2)}},
        {Kind::Sche2, "2024, 2,29,x", {DateKey(2024, 2, 29), DateKey(2024, 2, 29)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const FileListing listing = ListBytes(c.kind, c.line);
        ASSERT_EQ(listing.lines.size(), 1u);
        ASSERT_TRUE(listing.lines[0].record);
        EXPECT_EQ(listing.lines[0].keys, c.keys);
    }
}

// The steps build on each other: each listing is the basis for the next comparison.
TEST(ListFile, ReadsTheFileAndSaysWhenItIsNoLongerTheOneListed) {
    test::TempDataFolder folder;
    const FileListing missing = ListFile(folder.path(), Kind::Event2);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->error, ENOENT);
    EXPECT_TRUE(missing.lines.empty());
    // A missing file compared with a listing that already says so counts as unchanged, so polling
    // does not report it again and again.
    EXPECT_FALSE(ListFileIfChanged(folder.path(), missing));  // still missing

    folder.Write(Kind::Event2, " 1, 1,元日\r\n");
    std::optional<FileListing> listing = ListFileIfChanged(folder.path(), missing);
    ASSERT_TRUE(listing);
    EXPECT_FALSE(listing->error);
    ASSERT_EQ(listing->lines.size(), 1u);
    EXPECT_FALSE(ListFileIfChanged(folder.path(), *listing));

    // Another digit in the same size: only the bytes show it.
    folder.Write(Kind::Event2, " 1, 2,元日\r\n");
    // The size stays the same, so the comparison cannot rest on it; the bytes in the earlier
    // listing decide.
    listing = ListFileIfChanged(folder.path(), *listing);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->lines[0].numbers, (std::array<int32_t, 6>{1, 2}));

    std::filesystem::remove(folder.File(Kind::Event2));
    listing = ListFileIfChanged(folder.path(), *listing);
    ASSERT_TRUE(listing);
    // Disappearing is a change as well. The new listing carries the error and no lines or bytes
    // left over from the old one.
    EXPECT_TRUE(listing->error);
    EXPECT_TRUE(listing->bytes.empty());
    EXPECT_TRUE(listing->lines.empty());
}

}  // namespace
}  // namespace nemiro
