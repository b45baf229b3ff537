#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/cp932.h"
#include "core/edit.h"
#include "core/occurrences.h"
#include "core/panes.h"
#include "core/samples.h"
#include "tests/core/test_support.h"

namespace nemiro::cli {
namespace {

namespace fs = std::filesystem;

// Keeps only the bytes of the result, so text passed here must consist of characters CP932 has;
// one it lacks would not be reported at this point.
std::string Sjis(std::string_view utf8) {
    return EncodeCp932(utf8).bytes;
}

// The standard output and exit status of a command line run by the shell.
std::pair<std::string, int> RunShell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return {"", -1};
    }
    char buffer[4096];
    // fread returns 0 only at end of output or on an error, so everything is drained before pclose
    // waits for the command to end.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, the same as a pipe that could
    // not be opened, so neither can pass for status 0.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string WithLf(const std::string& pane) {
    std::string text;
    ForEachLine(pane, [&](std::string_view line) { text.append(line).append("\n"); });
    return text;
}

// The program's output on the worked examples is the window's panes, built by BuildPanes on a
// folder of its own where it writes the sample files, as on a first start.
TEST(TodayTest, WorkedExamplesEqualTheWindowsPanes) {
    test::TempDataFolder cliFolder;
    for (Kind kind : kAllKinds) {
        ASSERT_EQ(EnsureDataFile(cliFolder.path(), kind), std::nullopt);
    }
    std::vector<std::string> before;
    // Taken after the sample files exist and compared after the three runs, to show that printing
    // the day leaves the data files unchanged.
    for (Kind kind : kAllKinds) {
        before.push_back(cliFolder.Read(kind));
    }
    for (const char* date : {"1996-07-01", "1996-01-10", "1996-03-10"}) {
        // A new folder for each date makes BuildPanes start without files every time.
        test::TempDataFolder windowFolder;
        const Panes panes = BuildPanes(windowFolder.path(), *ParseDateOption(date));
        ASSERT_TRUE(panes.failures.empty());
        const std::string expected = "記 念 日\n" + WithLf(panes.memorial) + "\n継 続 中\n" +
                                     WithLf(panes.ongoing) + "\n近　々\n" + WithLf(panes.schedule);
        // The shell splits this line at spaces, so the paths of the program and of the temporary
        // folder must contain none.
        const auto [output, status] = RunShell(std::string(NEMIRO_CLI) + " today --date " + date +
                                               " --folder " + cliFolder.path().string());
        EXPECT_EQ(status, 0) << date;
        EXPECT_EQ(output, expected) << date;
    }
    for (size_t i = 0; i < kAllKinds.size(); ++i) {
        EXPECT_EQ(cliFolder.Read(kAllKinds[i]), before[i]);
    }
}

TEST(OptionTest, KindNamesAndDates) {
    EXPECT_EQ(ParseKindName("MEMORIAL"), Kind::Memorial);
    EXPECT_EQ(ParseKindName("sche2.dat"), Kind::Sche2);
    EXPECT_EQ(ParseKindName("Event1.DAT"), Kind::Event1);
    EXPECT_EQ(ParseKindName("SCHE3"), std::nullopt);
    EXPECT_EQ(ParseKindName("MEMORIAL.DAT.DAT"), std::nullopt);

    EXPECT_EQ(ParseDateOption("1996-07-01"), (Date{1996, 7, 1}));
    EXPECT_EQ(ParseDateOption("2000-02-29"), (Date{2000, 2, 29}));
    // Each entry breaks one rule: two digits for month and day, a day that exists, dashes as
    // separators, nothing after the day, a year from 1, digits only. 1900 is divisible by 100 but
    // not by 400, so it has no 29 February, unlike 2000 above.
    for (const char* bad : {"1996-7-1", "1996-02-30", "1900-02-29", "1996-13-01", "1996/07/01",
                            "1996-07-01x", "0000-01-01", "+996-07-01", ""}) {
        EXPECT_EQ(ParseDateOption(bad), std::nullopt) << bad;
    }
}

// A month over a period from last year, a period over the month's edge, a leap-day anniversary
// in a common year and one in its own year; the impossible records are left out.
class MonthTest : public ::testing::Test {
protected:
    void SetUp() override {
        data.Write(Kind::Memorial,
                   Sjis("2000, 2,29,うるう日\r\n2027, 2,11,その年\r\n1945,13, 1,月が変\r\n"));
        data.Write(Kind::Event1, Sjis("12, 5, 3,25,頃,冬\r\n 2,14, 2,14,  ,一日だけ\r\n"));
        data.Write(Kind::Event2, Sjis(" 2, 3,節分\r\n"));
        data.Write(Kind::Sche1,
                   Sjis("2027, 1,28,2027, 2, 3,  ,月をまたぐ\r\n2027, 2,20,2027, 2,10,  ,逆\r\n"));
        data.Write(Kind::Sche2, Sjis("2027, 2, 3,豆まき\r\n2027, 2,29,ない日\r\n"));
    }
    std::string Text(Date month, int months, Date today, bool terminal) {
        std::ostringstream out;
        EXPECT_TRUE(WriteMonthText(data.path(), month, months, today, terminal, out).empty());
        return out.str();
    }
    // The test framework builds a new fixture object for each test, so no test sees files changed
    // by another.
    test::TempDataFolder data;
};

TEST_F(MonthTest, PlainGridMarksDaysWithRecordsThenListsThem) {
    EXPECT_EQ(Text({2027, 2, 1}, 1, {2027, 2, 14}, false),
              "        2027年 2月\n"
              "日  月  火  水  木  金  土\n"
              "     1*  2*  3*  4*  5*  6*\n"
              " 7*  8*  9* 10* 11* 12* 13*\n"
              "14* 15* 16* 17* 18* 19* 20*\n"
              "21* 22* 23* 24* 25* 26* 27*\n"
              "28*\n"
              "\n"
              "12. 5(土)から 3.25(木)頃まで  冬\n"
              " 1.28(木)から 2. 3(水)まで  月をまたぐ\n"
              " 2. 3(水)  節分\n"
              " 2. 3(水)  豆まき\n"
              " 2.11(木)  建国記念の日（祝日）\n"
              " 2.11(木)  その年（2027年から0年）\n"
              " 2.14(日)から 2.14(日)まで  一日だけ\n"
              " 2.23(火)  天皇誕生日（祝日）\n"
              " 2.28(日)  うるう日（2000年から27年）\n");
}

TEST_F(MonthTest, TerminalShowsTodayReversedAndDaysWithRecordsBold) {
    const std::string text = Text({2027, 3, 1}, 1, {2027, 3, 26}, true);
    EXPECT_NE(text.find("日 月 火 水 木 金 土\n"), std::string::npos) << text;
    // The winter ends on the 25th: the 26th is today without records.
    EXPECT_NE(text.find("\x1b[1m25\x1b[0m \x1b[7m26\x1b[0m 27\n28 29 30 31\n"), std::string::npos)
        << text;
    // Bold takes the place of the star on a terminal, which is also why the columns are one
    // character narrower there.
    EXPECT_EQ(text.find('*'), std::string::npos);
    // When today also has records, both attributes must appear in one escape sequence.
    EXPECT_NE(Text({2027, 3, 1}, 1, {2027, 3, 25}, true).find("\x1b[1;7m25\x1b[0m"),
              std::string::npos);
}

TEST_F(MonthTest, MonthsOverTheYearEndEachListTheirOwn) {
    const std::string text = Text({2026, 12, 1}, 2, {2026, 12, 1}, false);
    const size_t january = text.find("        2027年 1月\n");
    ASSERT_NE(january, std::string::npos) << text;
    const std::string december = text.substr(0, january);
    EXPECT_TRUE(december.starts_with("        2026年12月\n")) << december;
    EXPECT_TRUE(december.ends_with("\n12. 5(土)から 3.25(木)頃まで  冬\n\n")) << december;
    // The winter starts on the 5th.
    EXPECT_NE(december.find("\n         1   2   3   4   5*\n 6*"), std::string::npos) << december;
    EXPECT_TRUE(
        text.ends_with("\n12. 5(土)から 3.25(木)頃まで  冬\n"
                       " 1. 1(金)  元日（祝日）\n"
                       " 1.11(月)  成人の日（祝日）\n"
                       " 1.28(木)から 2. 3(水)まで  月をまたぐ\n"))
        << text;
}

// The lines after a month's grid, without the grid.
std::string ListedLines(const std::string& text) {
    const size_t blank = text.find("\n\n");
    return blank == std::string::npos ? "" : text.substr(blank + 2);
}

TEST_F(MonthTest, HolidaysAreMarkedAndListedWhereTheLawHasThem) {
    struct Case {
        const char* name;
        Date month;
        const char* lines;
    } cases[] = {
        {"golden week alone",
         {2027, 5, 1},
         " 5. 3(月)  憲法記念日（祝日）\n"
         " 5. 4(火)  みどりの日（祝日）\n"
         " 5. 5(水)  こどもの日（祝日）\n"},
        {"a substitute day",
         {2027, 3, 1},
         "12. 5(土)から 3.25(木)頃まで  冬\n"
         " 3.21(日)  春分の日（祝日）\n"
         " 3.22(月)  振替休日（祝日）\n"},
        {"before the law", {1947, 1, 1}, "12. 5(木)から 3.25(火)頃まで  冬\n"},
        {"after the trusted years", {2100, 1, 1}, "12. 5(土)から 3.25(木)頃まで  冬\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListedLines(Text(c.month, 1, {2027, 1, 1}, false)), c.lines) << c.name;
    }
    // Only the holidays mark a month without records, bold on a terminal as records do.
    const std::string may = Text({2027, 5, 1}, 1, {2027, 1, 1}, false);
    EXPECT_NE(may.find("\n 2   3*  4*  5*  6   7   8\n"), std::string::npos) << may;
    EXPECT_EQ(std::count(may.begin(), may.end(), '*'), 3) << may;
    const std::string bold = Text({2027, 5, 1}, 1, {2027, 1, 1}, true);
    EXPECT_NE(bold.find("\n 2 \x1b[1m 3\x1b[0m \x1b[1m 4\x1b[0m \x1b[1m 5\x1b[0m  6"),
              std::string::npos)
        << bold;
}

// A month with far more lines than go out at a time, and months after it that get lines from a
// period over their edge before their own: shown together, each is as shown alone, and the
// long month lists every record once, by day and then in file order.
TEST(MonthLongTest, MonthsTogetherAreEachAsAlone) {
    test::TempDataFolder data;
    std::string event2;
    for (int i = 0; i < 3000; ++i) {
        event2 += " 2," + std::to_string(28 - i % 28) + ",予定" + std::to_string(i) + "\r\n";
    }
    data.Write(Kind::Memorial, "");
    data.Write(Kind::Event1, Sjis(" 2,20, 4, 2,,春まで\r\n"));
    data.Write(Kind::Event2, Sjis(event2));
    data.Write(Kind::Sche1, "");
    data.Write(Kind::Sche2, Sjis("2027, 3, 1,三月\r\n"));
    auto text = [&](Date month, int months) {
        std::ostringstream out;
        EXPECT_TRUE(WriteMonthText(data.path(), month, months, {2027, 1, 1}, false, out).empty());
        return out.str();
    };
    const std::string february = text({2027, 2, 1}, 1);
    EXPECT_EQ(text({2027, 2, 1}, 3),
              february + "\n" + text({2027, 3, 1}, 1) + "\n" + text({2027, 4, 1}, 1));

    std::vector<std::string> lines;
    std::istringstream listed(ListedLines(february));
    for (std::string line; std::getline(listed, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3000u + 3);  // with the period and two holidays
    std::vector<int> order;
    int lastDay = 0;
    for (const std::string& line : lines) {
        const int day = std::stoi(line.substr(3, 2));
        EXPECT_LE(lastDay, day) << line;
        lastDay = day;
        const size_t at = line.find("予定");
        if (at != std::string::npos) {
            order.push_back(std::stoi(line.substr(at + std::string("予定").size())));
        }
    }
    ASSERT_EQ(order.size(), 3000u);
    for (size_t i = 1; i < order.size(); ++i) {
        // By day, counted down in the file; in file order within a day.
        const int before = order[i - 1], now = order[i];
        EXPECT_TRUE(before % 28 > now % 28 || (before % 28 == now % 28 && before < now))
            << before << " " << now;
    }
}

// Only a single-day schedule with the holiday's own name on its day is the holiday again.
TEST(MonthHolidayTest, AnImportedHolidayIsListedOnce) {
    struct Case {
        const char* name;
        Kind kind;
        const char* record;
        const char* lines;
    } cases[] = {
        {"imported", Kind::Sche2, "2027, 2,11,建国記念の日", " 2.11(木)  建国記念の日（祝日）\n"},
        {"another name", Kind::Sche2, "2027, 2,11,建国記念日",
         " 2.11(木)  建国記念の日（祝日）\n 2.11(木)  建国記念日\n"},
        {"another day", Kind::Sche2, "2027, 2,12,建国記念の日",
         " 2.11(木)  建国記念の日（祝日）\n 2.12(金)  建国記念の日\n"},
        {"a yearly day", Kind::Event2, " 2,11,建国記念の日",
         " 2.11(木)  建国記念の日（祝日）\n 2.11(木)  建国記念の日\n"},
        {"a one-day period", Kind::Sche1, "2027, 2,11,2027, 2,11,  ,建国記念の日",
         " 2.11(木)  建国記念の日（祝日）\n 2.11(木)から 2.11(木)まで  建国記念の日\n"},
    };
    for (const Case& c : cases) {
        test::TempDataFolder data;
        for (Kind kind : {Kind::Memorial, Kind::Event1, Kind::Event2, Kind::Sche1, Kind::Sche2}) {
            data.Write(kind, kind == c.kind ? Sjis(std::string(c.record) + "\r\n") : "");
        }
        std::ostringstream out;
        EXPECT_TRUE(WriteMonthText(data.path(), {2027, 2, 1}, 1, {2027, 1, 1}, false, out).empty());
        EXPECT_EQ(ListedLines(out.str()), std::string(c.lines) + " 2.23(火)  天皇誕生日（祝日）\n")
            << c.name;
    }
}

TEST(OptionTest, Months) {
    EXPECT_EQ(ParseMonthOption("2027-01"), (Date{2027, 1, 1}));
    EXPECT_EQ(ParseMonthOption("0001-12"), (Date{1, 12, 1}));
    for (const char* bad : {"2027-1", "2027-13", "2027-00", "0000-01", "2027-01-01", "27-01", ""}) {
        EXPECT_EQ(ParseMonthOption(bad), std::nullopt) << bad;
    }
}

TEST(OptionTest, RefusedMonthsSayWhy) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"2026-13", "月「2026-13」の月 13 は 1 から 12 の範囲にありません。"},
        {"2026-00", "月「2026-00」の月 0 は 1 から 12 の範囲にありません。"},
        {"0000-12", "月「0000-12」の年 0 は 1 から 9999 の範囲にありません。"},
        {"2026-1", "月「2026-1」は YYYY-MM の形の月ではありません。"},
        {"2026-1x", "月「2026-1x」は YYYY-MM の形の月ではありません。"},
        {"2026--1", "月「2026--1」は YYYY-MM の形の月ではありません。"},
        {"202６-01", "月「202６-01」は YYYY-MM の形の月ではありません。"},
        {"", "月「」は YYYY-MM の形の月ではありません。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseMonthOption(c.text), std::nullopt) << c.text;
        EXPECT_EQ(MonthOptionProblem(c.text), c.message) << c.text;
    }
}

TEST(MonthCountTest, MonthsStopAtDecember9999) {
    struct Case {
        Date month;
        int asked, shown;
    } cases[] = {
        {{2026, 8, 1}, 120, 120}, {{9999, 12, 1}, 3, 1},    {{9999, 11, 1}, 3, 2},
        {{9999, 10, 1}, 3, 3},    {{9990, 1, 1}, 120, 120}, {{9990, 2, 1}, 120, 119},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MonthsShown(c.month, c.asked), c.shown) << c.month.year << "-" << c.month.month;
    }
}

TEST(CheckTest, BadLinesAreNamedWithTheirLine) {
    struct Case {
        const char* name;
        Kind kind;
        std::string line;
        std::string message;  // empty: a sound line
    } cases[] = {
        {"sound record", Kind::Memorial, Sjis("1945, 8,15,終戦記念日"), ""},
        {"empty line", Kind::Memorial, "", ""},
        {"too few fields", Kind::Memorial, Sjis("1945, 8,15"),
         "項目が足りません（4 個必要なところ 3 個）。半角のカンマ「,」で区切ってください。"},
        {"a field that is not a number", Kind::Sche2, Sjis("1996,７, 1,x"),
         "「月」が整数ではありません（「７」）。"},
        {"month 13", Kind::Event2, "13, 1,x", "日付の月 13 は 1 から 12 の範囲にありません。"},
        {"31 April", Kind::Sche2, "1996, 4,31,x", "日付の 1996 年 4 月 31 日 はありません。"},
        {"29 February of a yearly record", Kind::Event1, " 2,29, 3, 1,,x", ""},
        {"29 February of a common year", Kind::Sche2, "1997, 2,29,x",
         "日付の 1997 年 2 月 29 日 はありません。"},
        {"a period ending before it starts", Kind::Sche1, "1996, 3,14,1996, 1,14,,x",
         "期間の終了日が開始日より前です。"},
        {"bytes that are not CP932", Kind::Sche2, "1996, 1, 1,a\x81",
         "13 バイト目にシフトJIS（CP932）として読めないバイトがあります。"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> found = CheckBytes(c.kind, "F", "x\r\n" + c.line + "\r\n");
        std::vector<std::string> expected;
        if (!c.message.empty()) {
            expected.push_back("F:2: " + c.message);
        }
        // The first line "x" is never a record.
        ASSERT_GE(found.size(), 1u) << c.name;
        EXPECT_EQ(std::vector<std::string>(found.begin() + 1, found.end()), expected) << c.name;
    }
}

TEST(CheckTest, FileSavedAsUtf8IsSaidOnceAndItsLinesCheckedAsMeant) {
    const std::vector<std::string> found =
        CheckBytes(Kind::Memorial, "F", "1945, 8,15,終戦記念日\n1945,13,15,月が変\n");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].starts_with("F: UTF-8 で保存されています。")) << found[0];
    EXPECT_TRUE(found[1].starts_with("F:2: 日付の月 13 ")) << found[1];
}

TEST(EditTest, TextForTheEditorAndBack) {
    const std::string file = Sjis("1945, 8,15,終戦記念日\r\nメモ\r\n\r\nlast");
    const std::string text = EditText(file);
    EXPECT_EQ(text, "1945, 8,15,終戦記念日\nメモ\n\nlast\n");
    // The old file is passed along with the text: its last line had no line end, so the one added
    // for the editor is taken off again. With an empty old file, as in the next check, the last
    // line keeps its CR LF.
    EXPECT_EQ(EditedBytes(file, text).bytes, file);
    EXPECT_EQ(EditedBytes("", text).bytes, Sjis("1945, 8,15,終戦記念日\r\nメモ\r\n\r\nlast\r\n"));
    // A UTF-8 file is taken as it is.
    EXPECT_EQ(EditText("1945, 8,15,終戦\r\n"), "1945, 8,15,終戦\n");
    // An editor's CR LF and byte order mark do not reach the file twice.
    EXPECT_EQ(EditedBytes("",
                          "\xEF\xBB\xBF"
                          "a\r\nb")
                  .bytes,
              "a\r\nb\r\n");
    // Empty text must stay empty and not turn into a lone line end.
    EXPECT_EQ(EditedBytes("", "").bytes, "");

    const EditedFile refused = EditedBytes("", "a\nb\n寿司🍣\nc🍣\n");
    EXPECT_EQ(refused.line, 3u);
    EXPECT_EQ(refused.unencodable, "🍣");
    EXPECT_EQ(refused.bytes, "");
}

// The lines an edit wrote, against EditedBytes' own count of those it kept.
TEST(EditTest, NewLinesAreTheOnesTheEditWrote) {
    const std::string file = Sjis("a\r\nb\r\nb\r\nc\r\n");
    struct Case {
        const char* name;
        std::string fileBytes;
        std::string text;
        std::vector<bool> isNew;
    } cases[] = {
        {"unchanged", file, "a\nb\nb\nc\n", {false, false, false, false}},
        {"one changed", file, "a\nB\nb\nc\n", {false, true, false, false}},
        {"one added", file, "a\nb\nb\nc\nd\n", {false, false, false, false, true}},
        {"a twin added", file, "a\nb\nb\nb\nc\n", {false, false, false, true, false}},
        {"moved", file, "c\na\nb\nb\n", {false, false, false, false}},
        {"byte order mark",
         file,
         "\xEF\xBB\xBF"
         "a\nb\nx\nc\n",
         {false, false, true, false}},
        {"saved as UTF-8", "a\r\n終戦\r\n", "a\n終戦\n", {true, true}},
    };
    for (const Case& c : cases) {
        const EditedFile edited = EditedBytes(c.fileBytes, c.text);
        EXPECT_EQ(edited.isNew, c.isNew) << c.name;
        EXPECT_EQ(size_t(std::count(c.isNew.begin(), c.isNew.end(), false)), edited.kept) << c.name;
    }
}

}  // namespace
}  // namespace nemiro::cli
