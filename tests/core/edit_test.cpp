#include "core/edit.h"

#include <gtest/gtest.h>

#include "core/cp932.h"
#include "tests/core/test_support.h"

namespace nemiro {
namespace {

std::string Sjis(std::string_view utf8) {
    return EncodeCp932(utf8).bytes;
}

// Lines that are not records, an unpadded record and mixed line ends around the changes.
const std::string kFile = Sjis(
    "1996, 1, 5,新年会\r\n"
    "メモ：記録ではない\n"
    "1996,1,21,ボーリング大会\r\n"
    "\r\n"
    "1996, 4, 1,辞令交付\n"
    "1995,10, 7,ゴルフコンペ");

// Line numbers count from 1 and must lie within the six lines of kFile. The text is copied along
// with the number, since ChangeLines needs both to notice that a line is no longer the one listed.
ListedLine Listed(size_t number) {
    return {number, std::string(SplitLines(kFile)[number - 1])};
}

// A change without a record removes the line together with its line end.
LineChange Delete(size_t number) {
    return {Listed(number), std::nullopt};
}

// The new record has a fixed date, so it appears in the expected files as "2000, 2, 3," plus the
// text. It ends in CR LF whatever end the old line had, even none.
LineChange Replace(size_t number, const char* text) {
    return {Listed(number), DatedDay{2000, 2, 3, Sjis(text)}};
}

TEST(ChangeLines, TouchesOnlyTheChangedLines) {
    struct Case {
        const char* name;
        std::vector<LineChange> changes;
        std::string expected;
    } cases[] = {
        {"first line corrected",
         {Replace(1, "初")},
         Sjis("2000, 2, 3,初\r\nメモ：記録ではない\n1996,1,21,ボーリング大会\r\n\r\n"
              "1996, 4, 1,辞令交付\n1995,10, 7,ゴルフコンペ")},
        {"middle line with a lone LF corrected",
         {Replace(5, "中")},
         Sjis("1996, 1, 5,新年会\r\nメモ：記録ではない\n1996,1,21,ボーリング大会\r\n\r\n"
              "2000, 2, 3,中\r\n1995,10, 7,ゴルフコンペ")},
        {"last line without a line end corrected gets one",
         {Replace(6, "末")},
         Sjis("1996, 1, 5,新年会\r\nメモ：記録ではない\n1996,1,21,ボーリング大会\r\n\r\n"
              "1996, 4, 1,辞令交付\n2000, 2, 3,末\r\n")},
        {"record between lines that are not records deleted",
         {Delete(3)},
         Sjis("1996, 1, 5,新年会\r\nメモ：記録ではない\n\r\n"
              "1996, 4, 1,辞令交付\n1995,10, 7,ゴルフコンペ")},
        {"first line deleted",
         {Delete(1)},
         Sjis("メモ：記録ではない\n1996,1,21,ボーリング大会\r\n\r\n"
              "1996, 4, 1,辞令交付\n1995,10, 7,ゴルフコンペ")},
        {"last line deleted keeps the line before as it was",
         {Delete(6)},
         Sjis("1996, 1, 5,新年会\r\nメモ：記録ではない\n1996,1,21,ボーリング大会\r\n\r\n"
              "1996, 4, 1,辞令交付\n")},
        {"several at once, a line that is not a record among them",
         {Delete(2), Replace(3, "改"), Delete(6)},
         Sjis("1996, 1, 5,新年会\r\n2000, 2, 3,改\r\n\r\n1996, 4, 1,辞令交付\n")},
        {"every line deleted",
         {Delete(1), Delete(2), Delete(3), Delete(4), Delete(5), Delete(6)},
         ""},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps one result from becoming the input of the next.
        test::TempDataFolder data;
        data.Write(Kind::Sche2, kFile);
        const EditResult result = ChangeLines(data.path(), Kind::Sche2, c.changes);
        EXPECT_EQ(result.error, std::nullopt) << c.name;
        EXPECT_FALSE(result.changedOutside) << c.name;
        EXPECT_EQ(data.Read(Kind::Sche2), c.expected) << c.name;
    }
}

TEST(ChangeLines, RefusesWhenTheFileChangedSinceItWasListed) {
    struct Case {
        const char* name;
        std::string handEdited;
        std::vector<LineChange> changes;
    } cases[] = {
        {"line edited by hand", Sjis("1996, 1, 5,新年会\r\nメモ：書き換えた\n"), {Delete(2)}},
        {"line inserted above", "x\r\n" + kFile, {Delete(3)}},
        {"file cut short", Sjis("1996, 1, 5,新年会\r\n"), {Replace(3, "改")}},
        {"one of several changes stale",
         Sjis("1996, 1, 5,新年会\r\nメモ\n"),
         {Delete(1), Delete(2)}},
    };
    for (const Case& c : cases) {
        test::TempDataFolder data;
        data.Write(Kind::Sche2, c.handEdited);
        const EditResult result = ChangeLines(data.path(), Kind::Sche2, c.changes);
        // A stale line is reported through changedOutside and not as an error, so callers have to
        // look at both.
        EXPECT_EQ(result.error, std::nullopt) << c.name;
        EXPECT_TRUE(result.changedOutside) << c.name;
        EXPECT_EQ(data.Read(Kind::Sche2), c.handEdited) << c.name;
    }
}

// Bytes that no re-encoding gives back: NEC and IBM codes of the same character (EE E0 and
// FB FC are both 髙; ED 95 﨑, 87 90 ≒, EE F9 ￢), a CR before the CR LF, a lone LF and a last
// line without an end.
const std::string kHandKept =
    "1996, 1, 5,\xEE\xE0\r\n"
    "1996, 1, 6,\xED\x95\r\n"
    "x\r\r\n"
    "1996, 1, 7,\x87\x90\n"
    "1996, 1, 8,\xEE\xF9\r\n"
    "last";

TEST(EditedBytes, KeepsEveryLineTheUserLeftAsItWas) {
    const std::string text = EditText(kHandKept);
    ASSERT_EQ(text, "1996, 1, 5,髙\n1996, 1, 6,﨑\nx\r\n1996, 1, 7,≒\n1996, 1, 8,￢\nlast\n");
    auto edit = [&text](std::string_view from, std::string_view to) {
        std::string edited = text;
        edited.replace(edited.find(from), from.size(), to);
        return edited;
    };
    struct Case {
        const char* name;
        std::string edited;
        std::string expected;
        size_t kept;
    };
    const Case cases[] = {
        {"nothing changed", text, kHandKept, 6},
        {"a line appended: the last line gets its end", text + "2000, 1, 1,新\n",
         kHandKept + "\r\n" + Sjis("2000, 1, 1,新") + "\r\n", 6},
        {"one line changed", edit("1996, 1, 6,﨑", "1996, 1,16,﨑"),
         "1996, 1, 5,\xEE\xE0\r\n1996, 1,16,\xFA\xB1\r\nx\r\r\n1996, 1, 7,\x87\x90\n"
         "1996, 1, 8,\xEE\xF9\r\nlast",
         5},
        {"a line deleted", edit("x\r\n", ""),
         "1996, 1, 5,\xEE\xE0\r\n1996, 1, 6,\xED\x95\r\n1996, 1, 7,\x87\x90\n"
         "1996, 1, 8,\xEE\xF9\r\nlast",
         5},
        {"a line inserted and the first deleted",
         edit("1996, 1, 5,髙\n", "").insert(edit("1996, 1, 5,髙\n", "").find("1996, 1, 8"), "新\n"),
         "1996, 1, 6,\xED\x95\r\nx\r\r\n1996, 1, 7,\x87\x90\n" + Sjis("新") +
             "\r\n1996, 1, 8,\xEE\xF9\r\nlast",
         5},
        {"the last line moved to the front", "last\n" + text.substr(0, text.rfind("last")),
         "last\r\n1996, 1, 5,\xEE\xE0\r\n1996, 1, 6,\xED\x95\r\nx\r\r\n1996, 1, 7,\x87\x90\n"
         "1996, 1, 8,\xEE\xF9\r\n",
         6},
        {"a line moved to the end keeps its bytes", edit("1996, 1, 6,﨑\n", "") + "1996, 1, 6,﨑\n",
         "1996, 1, 5,\xEE\xE0\r\nx\r\r\n1996, 1, 7,\x87\x90\n1996, 1, 8,\xEE\xF9\r\nlast\r\n"
         "1996, 1, 6,\xED\x95\r\n",
         6},
        {"an editor that wrote CR LF and a byte order mark",
         "\xEF\xBB\xBF" + edit("1996, 1, 7,≒\n", "1996, 1, 7,≒\r\n"), kHandKept, 6},
        {"everything deleted", "", "", 0},
    };
    for (const Case& c : cases) {
        const EditedFile result = EditedBytes(kHandKept, c.edited);
        EXPECT_EQ(result.bytes, c.expected) << c.name;
        EXPECT_EQ(result.kept, c.kept) << c.name;
        EXPECT_EQ(result.unencodable, std::nullopt) << c.name;
    }
}

TEST(EditedBytes, SameTextsTwiceAndFarApartChanges) {
    // Of two equal lines, one is deleted: the rest keep their bytes.
    const std::string twice = Sjis("a\r\nb\r\na\r\nc\n");
    // Dropping the second "a" must still pair "c" with its old line, or its lone LF would become
    // CR LF. The next case drops the first "a" instead.
    EXPECT_EQ(EditedBytes(twice, "a\nb\nc\n").bytes, Sjis("a\r\nb\r\nc\n"));
    EXPECT_EQ(EditedBytes(twice, "b\na\nc\n").bytes, Sjis("b\r\na\r\nc\n"));

    // Changes at both ends of a long file leave the lines between as they were.
    std::string file, text;
    // Even lines end in CR LF and odd ones in LF, so a line that was rewritten or paired wrongly
    // shows in the bytes.
    for (int i = 0; i < 5000; ++i) {
        file += "1996, 1, 1," + std::to_string(i) + (i % 2 ? "\n" : "\r\n");
        text += "1996, 1, 1," + std::to_string(i) + "\n";
    }
    text.replace(0, text.find('\n'), "first");
    // The last "1996" starts the last line, as its own number is 4999. Replacing the first and
    // last of 5000 lines leaves 4998 kept.
    text.replace(text.rfind("1996"), std::string::npos, "last\n");
    const EditedFile result = EditedBytes(file, text);
    EXPECT_EQ(result.kept, 4998u);
    // The middle part runs from just after the first LF up to the start of the last line and is
    // compared with the original bytes.
    EXPECT_EQ(result.bytes,
              "first\r\n" +
                  file.substr(file.find('\n') + 1, file.rfind("1996") - file.find('\n') - 1) +
                  "last\r\n");
}

TEST(EditedBytes, ThousandsOfChangesLeaveTheOtherLinesAsTheyWere) {
    // Every other line of 5,000 changed: the lines between keep their NEC code and their ends.
    std::string file, expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string kept =
            "1996, 1, 1,\xEE\xE0" + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
        file += kept;
        expected += i % 2 ? kept : Sjis("1996, 2, 2,改" + std::to_string(i)) + "\r\n";
    }
    std::string text;
    int i = 0;
    ForEachLine(EditText(file), [&](std::string_view line) {
        text.append(i % 2 ? std::string(line) : "1996, 2, 2,改" + std::to_string(i)).append("\n");
        ++i;
    });
    const EditedFile result = EditedBytes(file, text);
    EXPECT_EQ(result.kept, 2500u);
    EXPECT_EQ(result.bytes, expected);
}

TEST(EditedBytes, FileSavedAsUtf8IsConvertedWholeAndUnencodableIsNamed) {
    // The first line is unchanged as text, but its old bytes are UTF-8 and cannot stay in a CP932
    // file, so nothing counts as kept and the lone LF becomes CR LF too.
    const EditedFile converted = EditedBytes("1945, 8,15,終戦\n", "1945, 8,15,終戦\nx\n");
    EXPECT_EQ(converted.bytes, Sjis("1945, 8,15,終戦\r\nx\r\n"));
    EXPECT_EQ(converted.kept, 0u);

    const EditedFile refused = EditedBytes(kHandKept, EditText(kHandKept) + "寿司🍣\n");
    EXPECT_EQ(refused.line, 7u);
    EXPECT_EQ(refused.unencodable, "🍣");
    EXPECT_EQ(refused.bytes, "");
}

TEST(PastSchedules, EndsBeforeTodayOnly) {
    const Date today{1996, 3, 14};
    const std::string days = Sjis(
        "1996, 3,13,昨日\r\n1996, 3,14,今日\r\n1996, 3,15,明日\r\n1995,12,31,昨年\r\n"
        "記録ではない 1990,1,1\r\n");
    EXPECT_EQ(
        PastSchedules(Kind::Sche2, days, today),
        (std::vector<ListedLine>{{1, Sjis("1996, 3,13,昨日")}, {4, Sjis("1995,12,31,昨年")}}));

    const std::string periods = Sjis(
        "1996, 1,14,1996, 3,13,  ,昨日まで\r\n1996, 1,14,1996, 3,14,  ,今日まで\r\n"
        "1996, 3,20,1996, 3,10,  ,始まりより前に終わる\r\n1996, 3,15,1996, 4, 1,頃,これから\r\n");
    // A period is judged by its end alone. The third one starts on 20 March, after today, but ends
    // on 10 March and is therefore listed.
    EXPECT_EQ(
        PastSchedules(Kind::Sche1, periods, today),
        (std::vector<ListedLine>{{1, Sjis("1996, 1,14,1996, 3,13,  ,昨日まで")},
                                 {3, Sjis("1996, 3,20,1996, 3,10,  ,始まりより前に終わる")}}));

    // A yearly day has no year, so 1 January is not past even in March.
    EXPECT_TRUE(PastSchedules(Kind::Event2, " 1, 1,x\r\n", today).empty());
}

}  // namespace
}  // namespace nemiro
