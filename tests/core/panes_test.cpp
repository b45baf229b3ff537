#include "core/panes.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/samples.h"
#include "tests/cli/tokyo_time.h"
#include "tests/core/test_support.h"

namespace nemiro {
namespace {

namespace fs = std::filesystem;

// "頃" in CP932, as a hand-written file holds it.
const std::string kApprox = "\x8D\xA0";

// Joins expected lines the way a pane does, CR LF between them and none at the end. Going by index
// keeps the separator even after an empty line.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += (i > 0 ? "\r\n" : "") + lines[i];
    }
    return text;
}

// Each test starts with an empty temporary folder and chooses samples, empty files or its own
// lines. data comes before folder because folder is bound to data's path when the members are
// initialised.
class PanesTest : public ::testing::Test {
protected:
    void WriteSamples() {
        for (Kind kind : kAllKinds) {
            ASSERT_FALSE(EnsureDataFile(folder, kind).has_value()) << FileName(kind);
        }
    }
    void WriteFile(Kind kind, const std::string& bytes) { data.Write(kind, bytes); }
    // An empty file is not a missing one: BuildPanes leaves it alone, and reading it is no
    // failure. Writing all five keeps sample records out of a test.
    void WriteEmptyFiles() {
        for (Kind kind : kAllKinds) {
            WriteFile(kind, "");
        }
    }

    test::TempDataFolder data;
    const fs::path& folder = data.path();
};

TEST_F(PanesTest, SampleFilesOnFirstOfJuly) {
    WriteSamples();
    const Date today{1996, 7, 1};

    EXPECT_EQ(ReadPanes(folder, today).memorial, Lines({
                                                     " 1945. 8.15(木)  終戦記念日",
                                                     " 1989. 1. 7(日)  平成最初の日",
                                                     " 1969. 3.10(日)  ○○○○子さん誕生日",
                                                 }));

    // The only period running on 1 July is the yearly 6.1 to 9.30; its flag "頃" shows.
    EXPECT_EQ(ReadPanes(folder, today).ongoing, "  9.30(月)頃まで  結構あつい頃");

    // By hand: the dated items from 1 July 1996 on are SCHE2's 7.11 and SCHE1's 8.4; the yearly
    // ones of 1996 still to come are 8.7, 9.1 and 12.5 (EVENT1) and 8.14, 11.27 and 12.14
    // (EVENT2); then 1997's 1.11 (EVENT2) and 3.10 (EVENT1) make ten.
    EXPECT_EQ(ReadPanes(folder, today).schedule,
              Lines({
                  "  7.11(木)     Ｍ響定期演奏会（於．市公会堂）",
                  "  8. 4(日)から 研修",
                  "  8. 7(水)から 新潟祭り（９日：信濃川花火大会）",
                  "  8.14(水)     阿賀野川の三尺玉花火",
                  "  9. 1(日)から 読書に励もう",
                  " 11.27(水)     感謝祭",
                  " 12. 5(木)から ほぼ冬の期間",
                  " 12.14(土)     赤穂浪士討ち入り",
                  "  1.11(土)     鏡開き、蔵開き",
                  "  3.10(月)から 一番好きな季節",
              }));
}

TEST_F(PanesTest, SampleFilesOngoingAcrossTheYear) {
    WriteSamples();
    struct Case {
        const char* name;
        Date today;
        std::string expected;
    };
    // Lines are ordered by the full end date. On 5 December 1996 the end 12.31 comes before 3.25,
    // because the winter ends in 1997. The weekday follows that year too: 3.25 is 月 in 1996 and 火
    // in 1997. The two periods that both end on 3.14 keep their order in the file.
    const Case cases[] = {
        {"tenth of march: two dated periods, the winter, the spring",
         {1996, 3, 10},
         Lines({
             "  3.14(木)まで  ピアノリサイタル前売",
             "  3.14(木)まで  スキー合宿",
             "  3.25(月)頃まで  ほぼ冬の期間",
             "  6.20(木)まで  一番好きな季節",
         })},
        {"tenth of january: the winter that began last year",
         {1996, 1, 10},
         "  3.25(月)頃まで  ほぼ冬の期間"},
        {"winter starting this year ends next year",
         {1996, 12, 5},
         Lines({" 12.31(火)頃まで  読書に励もう", "  3.25(火)頃まで  ほぼ冬の期間"})},
        {"a day between the periods", {1996, 8, 1}, "  9.30(月)頃まで  結構あつい頃"},
    };
    for (const Case& c : cases) {
        const Panes panes = ReadPanes(folder, c.today);
        EXPECT_EQ(panes.ongoing, c.expected) << c.name;
        EXPECT_TRUE(panes.failures.empty()) << c.name;
    }
}

TEST_F(PanesTest, EmptyFilesGiveEmptyPanes) {
    WriteEmptyFiles();
    // BuildPanes is used rather than ReadPanes, since it is the one that could write samples. The
    // sizes checked below show that it left the existing empty files empty.
    Panes panes = BuildPanes(folder, Date{1996, 7, 1});
    EXPECT_EQ(panes.memorial, "");
    EXPECT_EQ(panes.ongoing, "");
    EXPECT_EQ(panes.schedule, "");
    EXPECT_TRUE(panes.failures.empty());
    for (Kind kind : kAllKinds) {
        EXPECT_EQ(fs::file_size(DataFilePath(folder, kind)), 0u) << FileName(kind);
    }
}

TEST_F(PanesTest, AnniversaryRecurrences) {
    struct Case {
        const char* name;
        std::string file;
        std::string expected;
    };
    // Today is 1 July 1996 and the pane holds three lines. In the first case the days are
    // 1996-7-1, 1996-7-2 and 1997-7-1; the second record's 1997-7-2 would be a fourth line and is
    // cut. "2001, 1, 1" has passed in 1996, so only 1997 remains, and a record from a later year
    // is shown all the same.
    const Case cases[] = {
        {"today comes first", "1990, 7, 2,later\r\n1980, 7, 1,today\r\n",
         Lines({" 1980. 7. 1(月)  today", " 1990. 7. 2(火)  later", " 1980. 7. 1(月)  today"})},
        {"one record later this year shows twice", "1950,12,24,eve\r\n",
         Lines({" 1950.12.24(火)  eve", " 1950.12.24(火)  eve"})},
        {"passed this year shows once, from next year", "2001, 1, 1,new\r\n",
         " 2001. 1. 1(月)  new"},
        {"same day keeps file order", "1,9,9,a\r\n2,9,9,b\r\n3,9,9,c\r\n",
         Lines({"  1. 9. 9(月)  a", "  2. 9. 9(月)  b", "  3. 9. 9(月)  c"})},
        {"leap day sorts between 28 february and 1 march",
         "2000, 3, 1,march\r\n2000, 2,29,leap\r\n2000, 2,28,feb\r\n",
         Lines({" 2000. 2.28(水)  feb", " 2000. 2.29(木)  leap", " 2000. 3. 1(金)  march"})},
        {"lines that are not records are skipped", "junk\r\n1945,x,15,bad\r\n\r\n1945,8,15,ok",
         Lines({" 1945. 8.15(木)  ok", " 1945. 8.15(木)  ok"})},
        {"invalid CP932 shows as a replacement character", "1945, 8,15,ok\xFF\r\n",
         Lines({" 1945. 8.15(木)  ok\uFFFD", " 1945. 8.15(木)  ok\uFFFD"})},
    };
    for (const Case& c : cases) {
        // The other four files stay missing. ReadPanes reports them as failures, but the memorial
        // pane does not depend on them.
        WriteFile(Kind::Memorial, c.file);
        EXPECT_EQ(ReadPanes(folder, Date{1996, 7, 1}).memorial, c.expected) << c.name;
    }
}

TEST_F(PanesTest, OngoingBoundsAreInclusive) {
    WriteFile(Kind::Event1, " 7, 1, 7, 1,,one day\r\n 6,30, 6,30,,yesterday\r\n");
    WriteFile(Kind::Sche1, "1996, 7, 1,1996, 7,31,,starts today\r\n1996, 6, 1,1996, 7, 1,\"" +
                               kApprox +
                               "\",ends today\r\n"
                               "1996, 7, 2,1996, 7, 9,,tomorrow\r\n");
    EXPECT_EQ(ReadPanes(folder, Date{1996, 7, 1}).ongoing, Lines({
                                                               "  7. 1(月)まで  one day",
                                                               "  7. 1(月)頃まで  ends today",
                                                               "  7.31(水)まで  starts today",
                                                           }));
}

TEST_F(PanesTest, UpcomingOrderAndBounds) {
    WriteFile(Kind::Event1, " 7, 1, 7, 3," + kApprox + ",yearly period\r\n");
    WriteFile(Kind::Event2, " 7, 1,yearly day\r\n 6,30,passed\r\n");
    WriteFile(Kind::Sche1,
              "1996, 6,20,1996, 7,20,,running\r\n1996, 7, 1,1996, 7, 2,,dated period\r\n");
    WriteFile(Kind::Sche2, "1996, 7, 1,dated day\r\n1997, 7, 1,next year\r\n");
    EXPECT_EQ(ReadPanes(folder, Date{1996, 7, 1}).schedule, Lines({
                                                                "  7. 1(月)から yearly period",
                                                                "  7. 1(月)     yearly day",
                                                                "  7. 1(月)から dated period",
                                                                "  7. 1(月)     dated day",
                                                                "  6.30(月)     passed",
                                                                "  7. 1(火)から yearly period",
                                                                "  7. 1(火)     yearly day",
                                                                "  7. 1(火)     next year",
                                                            }));
}

// The window shows BuildPanes and nemiro-cli ReadPanes: between items of one day, the candidate
// order (EVENT1, EVENT2, SCHE1, SCHE2 for 近　々; EVENT1, SCHE1 for 継 続 中) decides.
TEST_F(PanesTest, SameDayOrderInThePanesTheProgramsShow) {
    // Without this file BuildPanes would create the sample and ReadPanes would report a failure,
    // so the check for no failures below would not hold for both.
    WriteFile(Kind::Memorial, "");
    WriteFile(Kind::Event1, " 7, 1, 7, 2,,yearly period\r\n");
    WriteFile(Kind::Event2, " 7, 1,yearly day\r\n");
    WriteFile(Kind::Sche1, "1996, 7, 1,1996, 7, 2,,dated period\r\n");
    WriteFile(Kind::Sche2, "1996, 7, 1,dated day\r\n");
    const Date today{1996, 7, 1};
    // The same expectations run against both functions, and the name printed on failure tells
    // which one differs.
    for (const auto& [name, panes] : {std::pair{"BuildPanes", BuildPanes(folder, today)},
                                      std::pair{"ReadPanes", ReadPanes(folder, today)}}) {
        EXPECT_EQ(panes.schedule, Lines({
                                      "  7. 1(月)から yearly period",
                                      "  7. 1(月)     yearly day",
                                      "  7. 1(月)から dated period",
                                      "  7. 1(月)     dated day",
                                      "  7. 1(火)から yearly period",
                                      "  7. 1(火)     yearly day",
                                  }))
            << name;
        // Both periods end on 7.2, so the end date cannot separate them and the order of the files
        // decides.
        EXPECT_EQ(panes.ongoing,
                  Lines({"  7. 2(火)まで  yearly period", "  7. 2(火)まで  dated period"}))
            << name;
        EXPECT_TRUE(panes.failures.empty()) << name;
    }
}

// Today where the computer is, in Tokyo; under the faked clock of tests/CMakeLists.txt, a day
// ahead of UTC's.
TEST_F(PanesTest, BuildPanesWithoutADateUsesToday) {
    const test::InTokyo tokyo;
    WriteEmptyFiles();
    const Date before = test::TokyoToday();
    const Panes panes = BuildPanes(folder);
    const Date after = test::TokyoToday();
    EXPECT_TRUE(panes.today == before || panes.today == after);
    if (const std::optional<Date> faked = test::FakedToday()) {
        EXPECT_TRUE(panes.today == *faked);
    }
}

// The order in which BuildPanes created the data files, from the folder's inotify events.
TEST_F(PanesTest, FirstStartCreatesFilesInPaneOrder) {
    // Non-blocking, so that the read loop below ends when no events are left instead of waiting
    // for more.
    int watcher = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    // The watch must be in place before BuildPanes runs, or the first files would be missed.
    // IN_MOVED_TO also catches a file that is written under another name and then renamed.
    ASSERT_GE(inotify_add_watch(watcher, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);

    Panes panes = BuildPanes(folder, Date{1996, 7, 1});

    std::vector<std::string> created;
    // The bytes are read as inotify_event structures, so the buffer needs their alignment, which a
    // plain char array does not promise.
    alignas(inotify_event) char buffer[16384];
    ssize_t size;
    while ((size = read(watcher, buffer, sizeof buffer)) > 0) {
        // One read can return several events of different lengths, hence the inner loop has no
        // step of its own and moves on at its end.
        for (char* p = buffer; p < buffer + size;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            std::string name = event->len > 0 ? event->name : "";
            bool dataFile = false;
            for (Kind kind : kAllKinds) {
                dataFile = dataFile || name == FileName(kind);
            }
            // Names that are no data file are passed over, and a name already seen is not added
            // again. What remains is the order of first appearance.
            if (dataFile && std::find(created.begin(), created.end(), name) == created.end()) {
                created.push_back(name);
            }
            // len counts the name with its padding, so header plus len leads to the next event.
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watcher);

    // The files come in the order the panes need them: MEMORIAL for the first, EVENT1 and SCHE1
    // for the running periods, then the two that only the schedule adds.
    EXPECT_EQ(created, (std::vector<std::string>{"MEMORIAL.DAT", "EVENT1.DAT", "SCHE1.DAT",
                                                 "EVENT2.DAT", "SCHE2.DAT"}));
    EXPECT_TRUE(panes.failures.empty());
    EXPECT_EQ(panes.today, (Date{1996, 7, 1}));
    EXPECT_EQ(panes.memorial.substr(0, panes.memorial.find('\r')), " 1945. 8.15(木)  終戦記念日");
    EXPECT_EQ(panes.ongoing, "  9.30(月)頃まで  結構あつい頃");
    // Ten lines have nine line ends, since none follows the last.
    EXPECT_EQ(std::count(panes.schedule.begin(), panes.schedule.end(), '\n'), 9);
}

// Checked as a user that cannot write the folder. Exit status 0 means every check held.
int BuildPanesInReadOnlyFolder(const fs::path& folder) {
    // Permission bits do not stop a privileged user. If the folder can still be written, the
    // checks below would prove nothing, so this ends with a code of its own.
    if (access(folder.c_str(), W_OK) == 0) {
        return 11;
    }
    Panes panes = BuildPanes(folder, Date{1996, 7, 1});
    const char* expected[] = {"MEMORIAL.DAT", "EVENT1.DAT", "SCHE1.DAT", "EVENT2.DAT", "SCHE2.DAT"};
    // The code tells the number found: three failures give 23. The codes 40 to 44 below name the
    // first entry that is wrong by its index.
    if (panes.failures.size() != 5) {
        return 20 + static_cast<int>(panes.failures.size());
    }
    for (size_t i = 0; i < 5; ++i) {
        const FileError& error = panes.failures[i];
        // The operation must be Create, not Read: the missing files could not be made, and that is
        // the one error kept for each of them.
        if (fs::path(error.file).filename() != expected[i] || error.error != EACCES ||
            error.op != FileOp::Create) {
            return 40 + static_cast<int>(i);
        }
    }
    if (!panes.memorial.empty() || !panes.ongoing.empty() || !panes.schedule.empty()) {
        return 50;
    }
    return 0;
}

// EVENT1 and SCHE1 feed two panes each, yet the list must hold five failures and not seven.
TEST_F(PanesTest, UnwritableFolderReportsEachFileOnce) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    // The helper returns a number because its result comes back as an exit status, which gtest
    // assertions could not use.
    EXPECT_EQ(test::RunUnprivileged([this] { return BuildPanesInReadOnlyFolder(folder); }), 0)
        << "see BuildPanesInReadOnlyFolder for the code; 125: could not drop privileges";
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(PanesTest, ReadPanesWritesNoSampleFile) {
    WriteSamples();
    const Panes built = BuildPanes(folder, Date{1996, 7, 1});
    // BuildPanes has already run with all samples in place, so its result can serve as the
    // comparison for the folder without this file.
    fs::remove(DataFilePath(folder, Kind::Event2));

    const Panes read = ReadPanes(folder, Date{1996, 7, 1});
    ASSERT_EQ(read.failures.size(), 1u);
    EXPECT_EQ(read.failures[0],
              (FileError{FileOp::Read, DataFilePath(folder, Kind::Event2).string(), ENOENT}));
    EXPECT_FALSE(fs::exists(DataFilePath(folder, Kind::Event2)));
    // Neither of these two panes takes anything from EVENT2.DAT, so its loss must not change them.
    EXPECT_EQ(read.memorial, built.memorial);
    EXPECT_EQ(read.ongoing, built.ongoing);
    EXPECT_NE(read.schedule, built.schedule);  // without the yearly days
}

TEST_F(PanesTest, UnreadableFileLeavesOtherFilesShown) {
    WriteSamples();
    fs::remove(DataFilePath(folder, Kind::Sche1));
    // The directory takes the file's name, so BuildPanes finds something there and creates
    // nothing, but reading it fails with EISDIR.
    fs::create_directory(DataFilePath(folder, Kind::Sche1));

    Panes panes = BuildPanes(folder, Date{1996, 3, 10});

    ASSERT_EQ(panes.failures.size(), 1u);
    EXPECT_EQ(fs::path(panes.failures[0].file).filename(), "SCHE1.DAT");
    EXPECT_EQ(panes.failures[0].error, EISDIR);
    EXPECT_EQ(panes.memorial, Lines({
                                  " 1969. 3.10(日)  ○○○○子さん誕生日",
                                  " 1964. 6.16(日)  新潟地震発生",
                                  " 1945. 8.15(木)  終戦記念日",
                              }));
    // The two dated periods ending on 3.14, which this day shows when SCHE1.DAT can be read, are
    // gone; the yearly ones stay.
    EXPECT_EQ(panes.ongoing,
              Lines({"  3.25(月)頃まで  ほぼ冬の期間", "  6.20(木)まで  一番好きな季節"}));
    // Up to the first CR is the first line. A period that starts today is listed here as well as
    // among the running ones.
    EXPECT_EQ(panes.schedule.substr(0, panes.schedule.find('\r')), "  3.10(日)から 一番好きな季節");
}

}  // namespace
}  // namespace nemiro
