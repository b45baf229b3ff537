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

ListedLine Listed(size_t number) {
    return {number, std::string(SplitLines(kFile)[number - 1])};
}

LineChange Delete(size_t number) {
    return {Listed(number), std::nullopt};
}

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
        EXPECT_EQ(result.error, std::nullopt) << c.name;
        EXPECT_TRUE(result.changedOutside) << c.name;
        EXPECT_EQ(data.Read(Kind::Sche2), c.handEdited) << c.name;
    }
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
    EXPECT_EQ(
        PastSchedules(Kind::Sche1, periods, today),
        (std::vector<ListedLine>{{1, Sjis("1996, 1,14,1996, 3,13,  ,昨日まで")},
                                 {3, Sjis("1996, 3,20,1996, 3,10,  ,始まりより前に終わる")}}));

    EXPECT_TRUE(PastSchedules(Kind::Event2, " 1, 1,x\r\n", today).empty());
}

}  // namespace
}  // namespace nemiro
