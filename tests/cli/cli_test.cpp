#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/cp932.h"
#include "core/edit.h"
#include "core/panes.h"
#include "core/samples.h"
#include "tests/core/test_support.h"

namespace nemiro::cli {
namespace {

namespace fs = std::filesystem;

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
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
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
    for (Kind kind : kAllKinds) {
        before.push_back(cliFolder.Read(kind));
    }
    for (const char* date : {"1996-07-01", "1996-01-10", "1996-03-10"}) {
        test::TempDataFolder windowFolder;
        const Panes panes = BuildPanes(windowFolder.path(), *ParseDateOption(date));
        ASSERT_TRUE(panes.failures.empty());
        const std::string expected = "記 念 日\n" + WithLf(panes.memorial) + "\n継 続 中\n" +
                                     WithLf(panes.ongoing) + "\n近　々\n" + WithLf(panes.schedule);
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
    for (const char* bad : {"1996-7-1", "1996-02-30", "1900-02-29", "1996-13-01", "1996/07/01",
                            "1996-07-01x", "0000-01-01", "+996-07-01", ""}) {
        EXPECT_EQ(ParseDateOption(bad), std::nullopt) << bad;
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
    EXPECT_EQ(EditedBytes("", "").bytes, "");

    const EditedFile refused = EditedBytes("", "a\nb\n寿司🍣\nc🍣\n");
    EXPECT_EQ(refused.line, 3u);
    EXPECT_EQ(refused.unencodable, "🍣");
    EXPECT_EQ(refused.bytes, "");
}

}  // namespace
}  // namespace nemiro::cli
