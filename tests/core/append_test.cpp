/*
 * Adds records to data files in a temporary folder and compares the resulting bytes. AppendRecord
 * takes one record and finds the file from its type; AppendRecords takes a batch for a named kind
 * and tells for each record whether it was added. Both rewrite the file: lines that parse cleanly
 * come out in canonical form, others keep their bytes, and each ends in CRLF. The fault tests
 * start from a known file, replace one system call through the pointers in sys, and expect the
 * error together with an unchanged file.
 */
#include "core/append.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/cp932.h"
#include "core/samples.h"
#include "core/sys.h"
#include "tests/core/test_support.h"

namespace nemiro {
namespace {

// The data files are CP932 while these sources are UTF-8.
std::string Sjis(std::string_view utf8) {
    return EncodeCp932(utf8).bytes;
}

class AppendRecordTest : public testing::Test {
protected:
    // The replaced system calls are globals that outlive a test, so they are reset after each one,
    // here for the fault tests too.
    void TearDown() override { sys::Reset(); }

    std::filesystem::path File(Kind kind) const { return data_.File(kind); }
    void Write(Kind kind, std::string_view bytes) const { data_.Write(kind, bytes); }
    std::string Contents(Kind kind) const { return data_.Read(kind); }
    // Sorted because a directory is listed in no fixed order. Dot files are included, so lock
    // files and forgotten temporary files show up.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDataFolder data_;
    // Bound to data_.path(), so it must stay declared after data_: members are initialised in the
    // order of their declaration.
    const std::filesystem::path& folder_ = data_.path();
};

// The expected line for it is built with FormatRecordLine, not spelled out.
const Anniversary kNewAnniversary{2000, 1, 2, "新"};

// Numbers are not simply padded to a width: year 96 gets one blank before it, month 123 keeps only
// its last two characters, 23, and day -3 fills its two places with the sign.
TEST_F(AppendRecordTest, EmptyFileGetsExactlyOneLine) {
    Write(Kind::Memorial, "");
    EXPECT_EQ(AppendRecord(folder_, Anniversary{96, 123, -3, Sjis("記念")}), std::nullopt);
    EXPECT_EQ(Contents(Kind::Memorial), Sjis(" 96,23,-3,記念\r\n"));
}

TEST_F(AppendRecordTest, MissingFileCountsAsEmpty) {
    EXPECT_EQ(AppendRecord(folder_, YearlyPeriod{1, 2, 3, 4, "", Sjis("期間")}), std::nullopt);
    EXPECT_EQ(Contents(Kind::Event1), Sjis(" 1, 2, 3, 4,,期間\r\n"));
    // The lock file stays: removing it could let two saves hold two different locks.
    EXPECT_EQ(Entries(), (std::vector<std::string>{".EVENT1.DAT.lock", "EVENT1.DAT"}));
}

// EnsureDataFile fills the missing file with five samples, which the append reads back and
// rewrites. The two samples without a flag keep its place as an empty field between two commas.
TEST_F(AppendRecordTest, SampleEvent1GetsEmptyFlagsAndTheNewLineSixth) {
    ASSERT_EQ(EnsureDataFile(folder_, Kind::Event1), std::nullopt);
    ASSERT_EQ(AppendRecord(folder_, YearlyPeriod{1, 1, 1, 31, Sjis("頃"), Sjis("正月")}),
              std::nullopt);
    EXPECT_EQ(Contents(Kind::Event1), Sjis("12, 5, 3,25,頃,ほぼ冬の期間\r\n"
                                           " 3,10, 6,20,,一番好きな季節\r\n"
                                           " 6, 1, 9,30,頃,結構あつい頃\r\n"
                                           " 8, 7, 8, 9,,新潟祭り（９日：信濃川花火大会）\r\n"
                                           " 9, 1,12,31,頃,読書に励もう\r\n"
                                           " 1, 1, 1,31,頃,正月\r\n"));
}

// Blanks around numbers, a plus sign, plain quotes and blanks before the text go away, and a flag
// of blanks becomes empty. Only the commas that separate fields count, so the text "a,b" stays
// whole.
TEST_F(AppendRecordTest, RecordsAreRewrittenCanonically) {
    struct Case {
        const char* name;
        Kind kind;
        std::string_view line;
        std::string_view canonical;
    } cases[] = {
        {"unpadded numbers", Kind::Memorial, "1945,8,15,終戦記念日", "1945, 8,15,終戦記念日"},
        {"blanks and signs", Kind::Memorial, " 1945 ,+8,\t15, 終戦", "1945, 8,15,終戦"},
        {"negative numbers", Kind::Memorial, "-5,-3,-1,x", "-5,-3,-1,x"},
        {"three-digit year", Kind::Sche2, "96,1,1,x", " 96, 1, 1,x"},
        {"plain quotes dropped", Kind::Event2, "1,11,\"鏡開き\"", " 1,11,鏡開き"},
        {"blank flag", Kind::Sche1, "1996,1,14,1996,3,14,  ,研修", "1996, 1,14,1996, 3,14,,研修"},
        {"commas in text", Kind::Memorial, "1945,8,15,a,b", "1945, 8,15,a,b"},
    };
    for (const Case& c : cases) {
        Write(c.kind, Sjis(c.line));
        // The record must be of the kind under test, because its type picks the file. For kinds
        // other than Memorial the canonical line itself is parsed and added, so the file ends up
        // with that record twice: AppendRecord does not skip duplicates.
        const Record added = c.kind == Kind::Memorial ? Record(kNewAnniversary)
                                                      : *ParseRecordLine(c.kind, Sjis(c.canonical));
        ASSERT_EQ(AppendRecord(folder_, added), std::nullopt) << c.name;
        EXPECT_EQ(Contents(c.kind), Sjis(c.canonical) + "\r\n" + FormatRecordLine(added) + "\r\n")
            << c.name;
    }
}

// These lines would lose something in a canonical rewrite. Month 123 would shrink to 23, and the
// text "  x" without its quotes would lose its blanks on the next reading. Only the line end may
// change.
TEST_F(AppendRecordTest, OtherLinesAreKeptByteForByte) {
    struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"not a record", Sjis("メモ：これは記録ではない")},
        {"empty line", ""},
        {"blank line", "   "},
        {"invalid CP932 in the text", "1945, 8,15,\x85\x40\xFF"},
        {"invalid CP932 after a comma", "1945,8,15,a\x81,"},
        {"five-digit year", "12345, 1, 1,x"},
        {"three-digit month", "1945,123, 1,x"},
        {"number beyond 32 bits", "99999999999, 1, 1,x"},
        {"quoted text with leading blanks", "1945, 8,15,\"  x\""},
        {"doubly quoted text", "1945, 8,15,\"\"x\"\""},
        {"lone CR inside", "1945, 8,15,a\rb\rc"},
    };
    // Input and expectation grow side by side: LF goes in, CRLF must come out.
    std::string file;
    std::string expected;
    for (const Case& c : cases) {
        file += c.line + "\n";
        expected += c.line + "\r\n";
    }
    Write(Kind::Memorial, file);
    ASSERT_EQ(AppendRecord(folder_, kNewAnniversary), std::nullopt);
    EXPECT_EQ(Contents(Kind::Memorial), expected + FormatRecordLine(kNewAnniversary) + "\r\n");

    // Line by line too, so that a failure names the case.
    const std::string written = Contents(Kind::Memorial);
    // The views point into `written`, which therefore has to be a named string that outlives them.
    const std::vector<std::string_view> lines = SplitLines(written);
    // One more than the cases, for the new record. The final line end does not count as an extra
    // empty line, and the check guards the indexing below.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(lines[i], cases[i].line) << cases[i].name;
    }
}

TEST_F(AppendRecordTest, LastLineWithoutLineEndGetsOne) {
    // Without an added line end the new record would run on as "not a record12,14,y" and be lost.
    Write(Kind::Event2, "11,27,x\nnot a record");
    ASSERT_EQ(AppendRecord(folder_, YearlyDay{12, 14, "y"}), std::nullopt);
    EXPECT_EQ(Contents(Kind::Event2), "11,27,x\r\nnot a record\r\n12,14,y\r\n");
}

// The rewrite puts a new file in place by rename, so the old file's bits survive only if they are
// carried over.
TEST_F(AppendRecordTest, PermissionBitsAreKept) {
    Write(Kind::Sche2, "1996, 1, 5,x\r\n");
    std::filesystem::permissions(File(Kind::Sche2), std::filesystem::perms(0640));
    ASSERT_EQ(AppendRecord(folder_, DatedDay{1996, 1, 6, "y"}), std::nullopt);
    EXPECT_EQ(std::filesystem::status(File(Kind::Sche2)).permissions(),
              std::filesystem::perms(0640));
}

TEST_F(AppendRecordTest, NewFileHonoursUmask) {
    // 0666 without the bits of 027 gives 0640. The umask belongs to the whole process, so it is
    // put back before the first ASSERT, which may leave the test early.
    const mode_t previous = ::umask(027);
    const auto result = AppendRecord(folder_, DatedDay{1996, 1, 6, "y"});
    ::umask(previous);
    ASSERT_EQ(result, std::nullopt);
    EXPECT_EQ(std::filesystem::status(File(Kind::Sche2)).permissions(),
              std::filesystem::perms(0640));
}

TEST_F(AppendRecordTest, BatchAppendsInOrderInOneCanonicalRewrite) {
    Write(Kind::Sche2, "1996,1,5,old\nnot a record\n");
    const std::vector<Record> records = {DatedDay{1996, 1, 6, "a"}, DatedDay{1996, 1, 7, "b"}};
    const AppendResult result = AppendRecords(folder_, Kind::Sche2, records);
    ASSERT_EQ(result.error, std::nullopt);
    // One flag for each record, at the same index as in the batch.
    EXPECT_EQ(result.added, (std::vector<bool>{true, true}));
    EXPECT_EQ(Contents(Kind::Sche2),
              "1996, 1, 5,old\r\nnot a record\r\n1996, 1, 6,a\r\n1996, 1, 7,b\r\n");
}

// Each copy in the file cancels one equal record of the batch, and records of the batch do not
// cancel each other. With one x in the file, the first x of the batch is skipped and the second
// added. Comparison is by parsed record, so "1996,1,5,x" matches, while a blank after the x makes
// another text.
TEST_F(AppendRecordTest, BatchSkipsWhatTheFileHoldsAsOftenAsItHoldsIt) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<bool> added;
    } cases[] = {
        {"empty file: identical records all added", "", {true, true, true}},
        {"hand-written form of a record counts", "1996,1,5,x\n", {false, true, true}},
        {"each copy in the file counts once",
         "1996, 1, 5,x\r\n1996, 1, 5,x\r\n",
         {false, false, true}},
        {"a line that is not that record does not",
         "1996, 1, 5,x \r\n1996, 1, 5,\r\n",
         {true, true, true}},
    };
    const std::vector<Record> records = {DatedDay{1996, 1, 5, "x"}, DatedDay{1996, 1, 5, "x"},
                                         DatedDay{1996, 1, 6, "y"}};
    for (const Case& c : cases) {
        Write(Kind::Sche2, c.file);
        const AppendResult first = AppendRecords(folder_, Kind::Sche2, records, Duplicates::Skip);
        ASSERT_EQ(first.error, std::nullopt) << c.name;
        EXPECT_EQ(first.added, c.added) << c.name;
        // Appending the same batch again adds nothing and writes nothing.
        const std::string after = Contents(Kind::Sche2);
        const AppendResult second = AppendRecords(folder_, Kind::Sche2, records, Duplicates::Skip);
        ASSERT_EQ(second.error, std::nullopt) << c.name;
        EXPECT_EQ(second.added, std::vector<bool>(3, false)) << c.name;
        EXPECT_EQ(Contents(Kind::Sche2), after) << c.name;
    }
}

// When every record is skipped there is no rewrite at all; otherwise the line would have become "
// 1,11,x" with CRLF.
TEST_F(AppendRecordTest, BatchWithNothingToAddLeavesAHandWrittenFileAsItIs) {
    Write(Kind::Event2, "1,11,x\n");
    const AppendResult result =
        AppendRecords(folder_, Kind::Event2, {YearlyDay{1, 11, "x"}}, Duplicates::Skip);
    ASSERT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.added, std::vector<bool>{false});
    EXPECT_EQ(Contents(Kind::Event2), "1,11,x\n");
}

// CP932 lines added to a file saved as UTF-8 would make one that neither encoding reads.
TEST_F(AppendRecordTest, ImportIntoAFileSavedAsUtf8IsRefused) {
    const std::string utf8 = "1996, 1, 5,新年会\r\n";
    Write(Kind::Sche2, utf8);
    const AppendResult result =
        AppendRecords(folder_, Kind::Sche2, {DatedDay{1996, 1, 6, "y"}}, Duplicates::Skip);
    // kSavedAsUtf8 stands where other failures carry an errno value.
    EXPECT_EQ(result.error, (FileError{FileOp::Write, DataFilePath(folder_, Kind::Sche2).string(),
                                       kSavedAsUtf8}));
    EXPECT_EQ(result.added, std::vector<bool>{false});
    EXPECT_EQ(Contents(Kind::Sche2), utf8);
}

// Neither line is in the form a rewrite gives, the first lacking padding and the second its CR, so
// even a rewrite that added nothing would be noticed.
const std::string kOriginal = "1945,8,15,x\r\nnot a record\n";

// The error and the file as it stands after AppendRecord with one system call replaced.
class AppendFaultTest : public AppendRecordTest {
protected:
    // The file is written here, before a test body replaces any system call.
    void SetUp() override {
        AppendRecordTest::SetUp();
        Write(Kind::Memorial, kOriginal);
    }
    // The lock file may remain, but a temporary file left behind fails the check.
    void ExpectUntouched() const {
        EXPECT_EQ(Contents(Kind::Memorial), kOriginal);
        std::vector<std::string> entries = Entries();
        std::erase(entries, ".MEMORIAL.DAT.lock");
        EXPECT_EQ(entries, std::vector<std::string>{"MEMORIAL.DAT"});
    }
    // Failures of write, fsync and rename all name the data file, not the temporary file the call
    // was working on.
    FileError WriteError(int error) const {
        return FileError{FileOp::Write, File(Kind::Memorial).string(), error};
    }
};

TEST_F(AppendFaultTest, WriteFailingMidway) {
    // A lambda assigned to a function pointer cannot capture, hence the static counter. It is set
    // to 0 separately because its initialisation happens only once, even if the test is repeated
    // in one process.
    static int calls;
    calls = 0;
    sys::write = [](int fd, const void* buf, size_t count) -> ssize_t {
        if (++calls > 1) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, buf, count < 5 ? count : 5);
    };
    EXPECT_EQ(AppendRecord(folder_, kNewAnniversary), WriteError(ENOSPC));
    // The short first write was continued by a second call, and the ENOSPC from that one was not
    // retried.
    EXPECT_EQ(calls, 2);
    ExpectUntouched();
}

// Writing at most 3 bytes per call must still give the complete file, so the writer has to advance
// by what each call returns.
TEST_F(AppendFaultTest, ShortWritesAreContinued) {
    sys::write = [](int fd, const void* buf, size_t count) -> ssize_t {
        return ::write(fd, buf, count < 3 ? count : 3);
    };
    ASSERT_EQ(AppendRecord(folder_, kNewAnniversary), std::nullopt);
    EXPECT_EQ(Contents(Kind::Memorial),
              "1945, 8,15,x\r\nnot a record\r\n" + FormatRecordLine(kNewAnniversary) + "\r\n");
}

// Data that could not be synced must not replace the old file.
TEST_F(AppendFaultTest, FsyncFailing) {
    sys::fsync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(AppendRecord(folder_, kNewAnniversary), WriteError(EIO));
    ExpectUntouched();
}

TEST_F(AppendFaultTest, RenameFailing) {
    sys::rename = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    EXPECT_EQ(AppendRecord(folder_, kNewAnniversary), WriteError(EXDEV));
    ExpectUntouched();
}

TEST_F(AppendFaultTest, BatchRenameFailing) {
    sys::rename = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    const AppendResult result = AppendRecords(folder_, Kind::Memorial, {kNewAnniversary});
    EXPECT_EQ(result.error, WriteError(EXDEV));
    // The flag reports what reached the file, so it stays false although only the last step
    // failed.
    EXPECT_EQ(result.added, std::vector<bool>{false});
    ExpectUntouched();
}

TEST_F(AppendFaultTest, DataFileIsADirectory) {
    std::filesystem::remove(File(Kind::Event2));
    std::filesystem::create_directory(File(Kind::Event2));
    EXPECT_EQ(AppendRecord(folder_, YearlyDay{1, 1, "x"}),
              (FileError{FileOp::Read, File(Kind::Event2).string(), EISDIR}));
    EXPECT_TRUE(std::filesystem::is_directory(File(Kind::Event2)));
    // Nothing, such as a temporary file, may have been put inside the directory that stands in the
    // file's place.
    EXPECT_TRUE(std::filesystem::is_empty(File(Kind::Event2)));
    EXPECT_EQ(Contents(Kind::Memorial), kOriginal);
}

// Root ignores permission bits, so the child drops to an unprivileged user first.
TEST_F(AppendFaultTest, ReadOnlyFolder) {
    // The file itself is writable for everyone, so the refusal can only come from the folder,
    // where new files would have to be created.
    std::filesystem::permissions(File(Kind::Memorial), std::filesystem::perms(0666));
    std::filesystem::permissions(folder_, std::filesystem::perms(0555));
    const std::string expected = File(Kind::Memorial).string();
    const int status = test::RunUnprivileged([&] {
        const auto error = AppendRecord(folder_, kNewAnniversary);
        // The child reports through its exit status, since a failed EXPECT there would not reach
        // this process. The error names the folder as well as the file.
        return error && *error == FileError{FileOp::Write, expected, EACCES, folder_.string()} ? 0
                                                                                               : 1;
    });
    EXPECT_EQ(status, 0) << "1: wrong or no error, 125: could not drop privileges";
    // Entries of a folder can be removed only with write permission on it, so it is restored for
    // the cleanup.
    std::filesystem::permissions(folder_, std::filesystem::perms(0700));
    ExpectUntouched();
}

}  // namespace
}  // namespace nemiro
