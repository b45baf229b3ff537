#include "core/samples.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/sys.h"
#include "tests/core/test_support.h"

namespace nemiro {
namespace {

using test::TempDataFolder;

// Gives an empty string for a file that cannot be opened as well as for an empty one. Binary mode
// keeps the line ends as they are on disk.
std::string FileContents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Encoded here with iconv itself, so that a fault in the program's encoder shows.
std::string IconvCp932(std::string utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    // Twice the input is always enough: a character takes at least one byte in UTF-8 and at most
    // two in CP932. For example 終 shrinks from three bytes to two.
    std::string out(utf8.size() * 2, '\0');
    char* in = utf8.data();
    size_t inLeft = utf8.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &outPtr, &outLeft), size_t(-1)) << utf8;
    iconv_close(cd);
    // iconv has moved outPtr just past the last byte written, so this cuts off the unused tail of
    // zeros.
    out.resize(size_t(outPtr - out.data()));
    return out;
}

// Each line gets its own CRLF, the last one too, so a file ends with a line end.
std::string ExpectedFile(const std::vector<const char*>& lines) {
    std::string bytes;
    for (const char* line : lines) {
        bytes += IconvCp932(line) + "\r\n";
    }
    return bytes;
}

// The order matters: the line counts in the first test go by position, and Event1Samples takes
// entry 1. Where 頃 is absent two spaces stand in its place, which is also its width in CP932
// bytes, so the columns stay aligned.
const std::vector<std::pair<Kind, std::vector<const char*>>>& ExpectedSamples() {
    static const std::vector<std::pair<Kind, std::vector<const char*>>> samples = {
        {Kind::Memorial,
         {"1945, 8,15,終戦記念日", "1964, 6,16,新潟地震発生", "1969, 3,10,○○○○子さん誕生日",
          "1989, 1, 7,平成最初の日"}},
        {Kind::Event1,
         {"12, 5, 3,25,頃,ほぼ冬の期間", " 3,10, 6,20,  ,一番好きな季節",
          " 6, 1, 9,30,頃,結構あつい頃", " 8, 7, 8, 9,  ,新潟祭り（９日：信濃川花火大会）",
          " 9, 1,12,31,頃,読書に励もう"}},
        {Kind::Event2,
         {" 1,11,鏡開き、蔵開き", " 4, 8,花祭り（釈迦生誕：甘茶）", " 8,14,阿賀野川の三尺玉花火",
          "11,27,感謝祭", "12,14,赤穂浪士討ち入り"}},
        {Kind::Sche1,
         {"1996, 1,14,1996, 3,14,  ,ピアノリサイタル前売", "1996, 3, 4,1996, 3,14,  ,スキー合宿",
          "1996, 8, 4,1996, 8,20,  ,研修", "1995,10, 1,1995,10,31,  ,営業成績強化月間"}},
        {Kind::Sche2,
         {"1996, 1, 5,総務部、営業部合同新年会", "1996, 1,21,ボーリング大会", "1996, 4, 1,辞令交付",
          "1996, 7,11,Ｍ響定期演奏会（於．市公会堂）", "1995,10, 7,ゴルフコンペ"}},
    };
    return samples;
}

TEST(EnsureDataFile, FirstStartWritesEverySampleFileByteForByte) {
    TempDataFolder folder;
    for (Kind kind : kAllKinds) {
        EXPECT_EQ(EnsureDataFile(folder.path(), kind), std::nullopt);
    }
    // The iterator lists dot files as well, so a leftover temporary or lock file would raise the
    // count above one file per kind.
    size_t fileCount = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ++fileCount;
    }
    EXPECT_EQ(fileCount, 5u);

    // Guards the table itself: a line lost both there and in the program would otherwise go
    // unnoticed.
    const size_t lineCounts[] = {4, 5, 5, 4, 5};
    for (size_t i = 0; i < ExpectedSamples().size(); ++i) {
        const auto& [kind, lines] = ExpectedSamples()[i];
        EXPECT_EQ(lines.size(), lineCounts[i]);
        EXPECT_EQ(FileContents(DataFilePath(folder.path(), kind)), ExpectedFile(lines))
            << FileName(kind);
    }
}

TEST(EnsureDataFile, FirstLineHasKnownBytes) {
    TempDataFolder folder;
    ASSERT_EQ(EnsureDataFile(folder.path(), Kind::Memorial), std::nullopt);
    const std::string bytes = FileContents(DataFilePath(folder.path(), Kind::Memorial));
    // Fixed bytes, so this check does not depend on iconv. The length is 11 for the date and
    // commas, 10 for five two-byte characters and 2 for CRLF, 23 in all.
    EXPECT_EQ(bytes.substr(0, 23), "1945, 8,15,\x8F\x49\x90\xED\x8B\x4C\x94\x4F\x93\xFA\r\n");
}

TEST(EnsureDataFile, ExistingFilesAreUntouched) {
    TempDataFolder folder;
    const std::filesystem::path empty = DataFilePath(folder.path(), Kind::Event2);
    // An empty file counts as existing, so it must not be filled with samples.
    std::ofstream(empty, std::ios::binary).flush();
    const std::filesystem::path edited = DataFilePath(folder.path(), Kind::Sche1);
    std::ofstream(edited, std::ios::binary) << "hand edited\n";

    EXPECT_EQ(EnsureDataFile(folder.path(), Kind::Event2), std::nullopt);
    EXPECT_EQ(EnsureDataFile(folder.path(), Kind::Sche1), std::nullopt);
    EXPECT_EQ(FileContents(empty), "");
    EXPECT_EQ(FileContents(edited), "hand edited\n");
}

TEST(EnsureDataFile, DeletedFileIsRecreatedAlone) {
    TempDataFolder folder;
    for (Kind kind : kAllKinds) {
        ASSERT_EQ(EnsureDataFile(folder.path(), kind), std::nullopt);
    }
    // The other files get contents unlike their samples, so that rewriting any of them would show.
    for (Kind kind : kAllKinds) {
        if (kind != Kind::Event1) {
            std::ofstream(DataFilePath(folder.path(), kind), std::ios::binary) << "mine";
        }
    }
    std::filesystem::remove(DataFilePath(folder.path(), Kind::Event1));

    for (Kind kind : kAllKinds) {
        ASSERT_EQ(EnsureDataFile(folder.path(), kind), std::nullopt);
    }
    for (const auto& [kind, lines] : ExpectedSamples()) {
        const std::string expected = kind == Kind::Event1 ? ExpectedFile(lines) : "mine";
        EXPECT_EQ(FileContents(DataFilePath(folder.path(), kind)), expected) << FileName(kind);
    }
}

TEST(EnsureDataFile, FailuresNameTheFileAndReason) {
    TempDataFolder folder;
    const std::filesystem::path missingFolder = folder.path() / "gone";
    EXPECT_EQ(EnsureDataFile(missingFolder, Kind::Sche2),
              (FileError{FileOp::Create, (missingFolder / "SCHE2.DAT").string(), ENOENT}));

    const std::filesystem::path notAFolder = folder.path() / "plain";
    // Without the call to flush() this would declare a new variable named notAFolder instead of
    // creating the file.
    std::ofstream(notAFolder).flush();
    EXPECT_EQ(EnsureDataFile(notAFolder, Kind::Memorial),
              (FileError{FileOp::Read, (notAFolder / "MEMORIAL.DAT").string(), ENOTDIR}));
}

// A half-written sample file would pass for the user's own, so none is left behind.
TEST(EnsureDataFile, FailedWriteLeavesNoFile) {
    TempDataFolder folder;
    sys::write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    const auto error = EnsureDataFile(folder.path(), Kind::Event2);
    sys::Reset();
    const std::filesystem::path file = DataFilePath(folder.path(), Kind::Event2);
    EXPECT_EQ(error, (FileError{FileOp::Create, file.string(), ENOSPC}));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Sorted because directory iteration has no specified order.
std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

const std::string& Event1Samples() {
    static const std::string bytes = ExpectedFile(ExpectedSamples()[1].second);
    return bytes;
}

// Until the file is whole and synced it has no name: a reader, or the next start after a
// kill, finds no file rather than a short one. Writes are short, as they may be.
TEST(EnsureDataFile, FileGetsItsNameOnlyWhenWholeAndSynced) {
    TempDataFolder folder;
    // Static because the lambdas capture nothing. The values are set anew below, as a static
    // initializer runs only once.
    static std::filesystem::path file;
    static int namedEarly, syncs;
    file = DataFilePath(folder.path(), Kind::Event1);
    namedEarly = syncs = 0;
    sys::write = [](int fd, const void* buf, size_t count) {
        namedEarly += std::filesystem::exists(file);
        // At most 7 bytes go out per call, so the first one gets no further than "12, 5, " and the
        // caller has to continue from there.
        return ::write(fd, buf, std::min<size_t>(count, 7));
    };
    sys::fsync = [](int fd) {
        struct stat info {};
        // A sync of a folder is passed on but not counted, since the file may rightly have its
        // name by then.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            namedEarly += std::filesystem::exists(file);
            ++syncs;
        }
        return ::fsync(fd);
    };
    const auto error = EnsureDataFile(folder.path(), Kind::Event1);
    sys::Reset();
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(namedEarly, 0);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(FileContents(file), Event1Samples());
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"EVENT1.DAT"});
}

// A file that appears while the samples are written is the other program's and stays; a file
// system without renameat2's no-replace flag gets the name by a hard link.
TEST(EnsureDataFile, NeverReplacesAFileMadeMeanwhile) {
    struct Case {
        const char* name;
        bool madeMeanwhile;
        bool noReplaceFlag;
        std::string expected;
    };
    const Case cases[] = {
        {"made meanwhile", true, true, "theirs"},
        {"made meanwhile, hard link", true, false, "theirs"},
        {"hard link", false, false, Event1Samples()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataFolder folder;
        static std::filesystem::path file;
        file = DataFilePath(folder.path(), Kind::Event1);
        if (c.madeMeanwhile) {
            sys::write = [](int fd, const void* buf, size_t count) {
                // The rival file appears at the first write, after EnsureDataFile has already
                // found the name free. Later writes leave it as it is.
                if (!std::filesystem::exists(file)) {
                    std::ofstream(file, std::ios::binary) << "theirs";
                }
                return ::write(fd, buf, count);
            };
        }
        if (!c.noReplaceFlag) {
            sys::renameNoReplace = [](const char*, const char*) {
                // EINVAL is what renameat2 reports when the file system does not support the flag.
                errno = EINVAL;
                return -1;
            };
        }
        const auto error = EnsureDataFile(folder.path(), Kind::Event1);
        sys::Reset();
        // Losing the name to another program is no error, as a data file exists either way.
        EXPECT_EQ(error, std::nullopt);
        EXPECT_EQ(FileContents(file), c.expected);
        EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"EVENT1.DAT"});
    }
}

// A write that makes no progress ends the save (the loop would never end), bounded by a
// child process that the system stops.
TEST(EnsureDataFile, WriteWithoutProgressFails) {
    TempDataFolder folder;
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        // A return of 0 is no failure to the system and sets no errno, so the expected EIO has to
        // come from the program itself.
        sys::write = [](int, const void*, size_t) -> ssize_t { return 0; };
        const auto error = EnsureDataFile(folder.path(), Kind::Sche2);
        ::_exit(error && error->error == EIO && error->op == FileOp::Create ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "1: wrong error; killed: spun";
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(SampleLines, MatchTheFiles) {
    for (const auto& [kind, lines] : ExpectedSamples()) {
        // The expected lines are UTF-8 without line ends, and string_view makes the comparison go
        // by text rather than by pointer.
        const std::vector<std::string_view> expected(lines.begin(), lines.end());
        EXPECT_EQ(SampleLines(kind), expected) << FileName(kind);
    }
}

}  // namespace
}  // namespace nemiro
