#include "core/save.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>

#include "core/append.h"
#include "core/cp932.h"
#include "core/panes.h"
#include "core/samples.h"
#include "core/sys.h"
#include "tests/core/test_support.h"

namespace nemiro {
namespace {

namespace fs = std::filesystem;

std::string Sjis(std::string_view utf8) {
    return EncodeCp932(utf8).bytes;
}

// Runs `check` in a child process that the system ends after `seconds`, so that a hang fails
// the test instead of stopping it. Gives what `check` returned, or -1 when the child did not
// exit by itself.
int RunBounded(const std::function<int()>& check, unsigned seconds = 20) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(check());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SaveTest : public testing::Test {
protected:
    void TearDown() override { sys::Reset(); }
    fs::path File(Kind kind) const { return data_.File(kind); }

    test::TempDataFolder data_;
    const fs::path& folder_ = data_.path();
};

const std::string kOriginal = Sjis("1945, 8,15,終戦記念日\r\nメモ：記録ではない\n");
const Anniversary kNew{2000, 1, 2, Sjis("新")};
const std::string kAfter = Sjis("1945, 8,15,終戦記念日\r\nメモ：記録ではない\r\n2000, 1, 2,新\r\n");

// Fails on a save without a lock between processes: concurrent read-modify-writes lose lines.
TEST_F(SaveTest, ConcurrentSavesFromSeveralProcessesKeepEveryRecord) {
    data_.Write(Kind::Sche2, kOriginal);
    constexpr int kWriters = 4;
    constexpr int kEach = 150;
    // The test is about exclusion, not about how long one writer may be kept waiting.
    sys::lockWait = std::chrono::minutes(2);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0; i < kEach; ++i) {
                // Appended, not "w" + std::string: GCC 12's false -Wrestrict at -O2.
                const DatedDay record{2000 + w, 1, 1 + i % 28,
                                      std::string("w")
                                          .append(std::to_string(w))
                                          .append("-")
                                          .append(std::to_string(i))};
                if (AppendRecord(folder_, record)) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        writers.push_back(child);
    }
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
    }

    const std::string after = data_.Read(Kind::Sche2);
    const std::string earlier = Sjis("1945, 8,15,終戦記念日\r\nメモ：記録ではない\r\n");
    ASSERT_TRUE(after.starts_with(earlier));
    std::map<std::string, int> seen;
    for (std::string_view line : SplitLines(std::string_view(after).substr(earlier.size()))) {
        const std::optional<DatedDay> record = ParseRecordLine<DatedDay>(line);
        ASSERT_TRUE(record) << line;
        ++seen[record->text];
    }
    EXPECT_EQ(seen.size(), size_t(kWriters * kEach));
    for (const auto& [text, count] : seen) {
        EXPECT_EQ(count, 1) << text;
    }
}

TEST_F(SaveTest, SaveGivesUpWhenAnotherHoldsTheLock) {
    data_.Write(Kind::Memorial, kOriginal);
    const int holder =
        ::open((folder_ / ".MEMORIAL.DAT.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    sys::lockWait = std::chrono::milliseconds(100);
    EXPECT_EQ(AppendRecord(folder_, kNew),
              (FileError{FileOp::Lock, File(Kind::Memorial).string(), kLockBusy}));
    EXPECT_EQ(data_.Read(Kind::Memorial), kOriginal);

    ::close(holder);
    EXPECT_EQ(AppendRecord(folder_, kNew), std::nullopt);
    EXPECT_EQ(data_.Read(Kind::Memorial), kAfter);
}

// Readers never take the lock: the panes of a folder that cannot be written still build.
TEST_F(SaveTest, PanesBuildInAReadOnlyFolder) {
    for (Kind kind : kAllKinds) {
        ASSERT_EQ(EnsureDataFile(folder_, kind), std::nullopt);
    }
    fs::permissions(folder_, fs::perms(0555));
    const int status = test::RunUnprivileged([this] {
        const Panes panes = BuildPanes(folder_, Date{1996, 7, 1});
        return panes.failures.empty() && !panes.memorial.empty() ? 0 : 1;
    });
    fs::permissions(folder_, fs::perms(0700));
    EXPECT_EQ(status, 0) << "125: could not drop privileges";
}

TEST_F(SaveTest, NonRegularFilesAreRefusedAtStartAndOnSave) {
    const fs::path missingTarget = folder_ / "unmounted" / "SCHE2.DAT";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        int reason;
    } cases[] = {
        {"FIFO without a writer", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, kIsFifo},
        {"FIFO with a writer",
         [](const fs::path& p) {
             ::mkfifo(p.c_str(), 0600);
             // Kept open for the rest of the test: a writer that never ends its data.
             const int writer = ::open(p.c_str(), O_RDWR | O_NONBLOCK);
             (void)!::write(writer, "1996, 1, 5,x\r\n", 14);
         },
         kIsFifo},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, EISDIR},
        {"link to the zero device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         kIsDevice},
        // A lock file beside a link's target would show here as ".elsewhere.lock".
        {"link to a folder",
         [](const fs::path& p) {
             fs::create_directory(p.parent_path() / "elsewhere");
             fs::create_symlink("elsewhere", p);
         },
         EISDIR},
        {"link to a FIFO",
         [](const fs::path& p) {
             ::mkfifo((p.parent_path() / "pipe").c_str(), 0600);
             fs::create_symlink("pipe", p);
         },
         kIsFifo},
        {"dangling link",
         [&missingTarget](const fs::path& p) { fs::create_symlink(missingTarget, p); },
         kDanglingLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataFolder data;
        for (Kind kind : {Kind::Memorial, Kind::Event1, Kind::Event2, Kind::Sche1}) {
            ASSERT_EQ(EnsureDataFile(data.path(), kind), std::nullopt);
        }
        const fs::path odd = data.File(Kind::Sche2);
        c.make(odd);
        const std::vector<std::string> entriesBefore = Entries(data.path());
        const auto typeBefore = fs::symlink_status(odd).type();

        const int start = RunBounded([&] {
            const Panes panes = BuildPanes(data.path(), Date{1996, 1, 10});
            const bool one = panes.failures.size() == 1 && panes.failures[0].file == odd.string() &&
                             panes.failures[0].error == c.reason;
            return one && !panes.memorial.empty() && !panes.schedule.empty() ? 0 : 1;
        });
        EXPECT_EQ(start, 0) << "1: wrong failures or panes, -1: hung";

        const int save = RunBounded([&] {
            const std::optional<FileError> error =
                AppendRecord(data.path(), DatedDay{1996, 1, 11, "x"});
            return error && error->file == odd.string() && error->error == c.reason ? 0 : 1;
        });
        EXPECT_EQ(save, 0) << "1: wrong or no error, -1: hung";

        // Refused before any lock file is made.
        EXPECT_EQ(Entries(data.path()), entriesBefore);
        EXPECT_EQ(fs::symlink_status(odd).type(), typeBefore);
        EXPECT_FALSE(fs::exists(missingTarget.parent_path()));
        for (Kind kind : {Kind::Memorial, Kind::Event1, Kind::Event2, Kind::Sche1}) {
            std::string expected;
            for (std::string_view line : SampleLines(kind)) {
                expected += Sjis(line) + "\r\n";
            }
            EXPECT_EQ(data.Read(kind), expected) << FileName(kind);
        }
    }
}

TEST_F(SaveTest, SaveThroughALinkReplacesItsTargetAndKeepsTheLink) {
    const fs::path synced = folder_ / "synced";
    fs::create_directory(synced);
    const fs::path target = synced / "MEMORIAL.DAT";
    std::ofstream(target, std::ios::binary) << kOriginal;
    fs::permissions(target, fs::perms(0640));
    // A link to a link, the first relative: both are followed to the end.
    fs::create_symlink(target, synced / "current");
    fs::create_symlink("synced/current", File(Kind::Memorial));

    ASSERT_EQ(AppendRecord(folder_, kNew), std::nullopt);

    EXPECT_TRUE(fs::is_symlink(File(Kind::Memorial)));
    EXPECT_EQ(fs::read_symlink(File(Kind::Memorial)), "synced/current");
    EXPECT_EQ(fs::read_symlink(synced / "current"), target);
    EXPECT_EQ(data_.Read(Kind::Memorial), kAfter);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    // The lock and the temporary file lie beside the target.
    EXPECT_EQ(Entries(synced),
              (std::vector<std::string>{".MEMORIAL.DAT.lock", "MEMORIAL.DAT", "current"}));
    EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"MEMORIAL.DAT", "synced"}));
}

TEST_F(SaveTest, NoSampleFileThroughADanglingLink) {
    const fs::path target = folder_ / "unmounted" / "MEMORIAL.DAT";
    fs::create_symlink(target, File(Kind::Memorial));
    EXPECT_EQ(
        EnsureDataFile(folder_, Kind::Memorial),
        (FileError{FileOp::Create, File(Kind::Memorial).string(), kDanglingLink, target.string()}));
    EXPECT_EQ(AppendRecord(folder_, kNew), (FileError{FileOp::Write, File(Kind::Memorial).string(),
                                                      kDanglingLink, target.string()}));
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"MEMORIAL.DAT"});
}

TEST_F(SaveTest, SaveAfterAKilledSaveLeavesNoTemporaryFile) {
    data_.Write(Kind::Memorial, kOriginal);
    // Killed after its temporary file is written and synced, right before the rename.
    const int killed = RunBounded([this] {
        sys::rename = [](const char*, const char*) {
            ::kill(::getpid(), SIGKILL);
            return -1;
        };
        AppendRecord(folder_, kNew);
        return 0;
    });
    ASSERT_EQ(killed, -1);
    std::vector<std::string> entries = Entries(folder_);
    ASSERT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& name) {
                                return IsTemporaryFileName(name, "MEMORIAL.DAT");
                            }),
              1);
    EXPECT_EQ(data_.Read(Kind::Memorial), kOriginal);

    // Names that only look like a leftover are the user's.
    const std::vector<std::string> lookAlikes = {".MEMORIAL.DAT.tmp-keep",
                                                 ".MEMORIAL.DAT.tmp-abc1234", "MEMORIAL.DAT.backup",
                                                 ".EVENT1.DAT.tmp-abc123"};
    for (const std::string& name : lookAlikes) {
        std::ofstream(folder_ / name) << "mine";
    }
    ASSERT_EQ(AppendRecord(folder_, kNew), std::nullopt);
    EXPECT_EQ(data_.Read(Kind::Memorial), kAfter);
    std::vector<std::string> expected = lookAlikes;
    expected.insert(expected.end(), {".MEMORIAL.DAT.lock", "MEMORIAL.DAT"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(folder_), expected);
}

// The mode is on disk before the data is synced, so that it is there when the rename lands;
// a new file gets the umask's mode without the save touching the umask.
TEST_F(SaveTest, ModeIsSetBeforeTheSync) {
    static mode_t modeAtSync;
    modeAtSync = 0;
    sys::fsync = [](int fd) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            modeAtSync = info.st_mode & 07777;
        }
        return ::fsync(fd);
    };
    data_.Write(Kind::Memorial, kOriginal);
    fs::permissions(File(Kind::Memorial), fs::perms(0604));
    ASSERT_EQ(AppendRecord(folder_, kNew), std::nullopt);
    EXPECT_EQ(modeAtSync, 0604u);
    EXPECT_EQ(fs::status(File(Kind::Memorial)).permissions(), fs::perms(0604));

    const fs::path output = folder_ / "new.ics";
    const mode_t saved = ::umask(027);
    const std::optional<FileError> error = WriteFileAtomically(output, "x");
    EXPECT_EQ(::umask(saved), mode_t(027));
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(modeAtSync, 0640u);
    EXPECT_EQ(fs::status(output).permissions(), fs::perms(0640));
}

// What a user means by -o on a pipe: the reader gets the bytes and the FIFO stays, also
// through a link. The reader's end is opened first without waiting, so that a replaced FIFO
// fails the test instead of hanging it.
TEST_F(SaveTest, OutputOntoAFifoIsWrittenAsAStream) {
    const fs::path fifo = folder_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("pipe", folder_ / "link");
    for (const fs::path& name : {fifo, folder_ / "link"}) {
        SCOPED_TRACE(name.filename().string());
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        EXPECT_EQ(WriteOutputFile(name, "BEGIN:VCALENDAR\r\n"), std::nullopt);
        char buffer[64] = {};
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        ::close(reader);
        EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(got, 0))), "BEGIN:VCALENDAR\r\n");
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(fs::read_symlink(folder_ / "link"), "pipe");
    // Replacing whole is for regular files only.
    EXPECT_EQ(WriteFileAtomically(folder_ / "link", "x"),
              (FileError{FileOp::Write, (folder_ / "link").string(), kIsFifo}));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(Entries(folder_), (std::vector<std::string>{"link", "pipe"}));
}

// An export onto a link to a regular file replaces the target and keeps the link and the
// target's mode, as a data file's save does.
TEST_F(SaveTest, OutputThroughALinkReplacesItsTarget) {
    const fs::path target = folder_ / "calendars" / "mine.ics";
    fs::create_directory(target.parent_path());
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms(0640));
    fs::create_symlink("calendars/mine.ics", folder_ / "out.ics");
    ASSERT_EQ(WriteOutputFile(folder_ / "out.ics", "new"), std::nullopt);
    EXPECT_EQ(fs::read_symlink(folder_ / "out.ics"), "calendars/mine.ics");
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(Entries(target.parent_path()), std::vector<std::string>{"mine.ics"});
}

TEST(DescribeFileError, JapaneseWhateverTheLocaleAndNamingTheRightThing) {
    struct Case {
        const char* name;
        FileError error;
        std::string message;
    } cases[] = {
        {"full disk",
         {FileOp::Write, "/d/MEMORIAL.DAT", ENOSPC},
         "ファイル「/d/MEMORIAL.DAT」に書き込めませんでした。\n理由：ディスクの空きがありません。"},
        {"folder that cannot be written",
         {FileOp::Write, "/d/MEMORIAL.DAT", EACCES, "/d"},
         "ファイル「/d/MEMORIAL.DAT」を保存できませんでした。保存では同じフォルダーに一時ファイルを"
         "作って置き換えるため、フォルダー「/d」に書き込める必要があります。\n"
         "理由：アクセスが許可されていません。"},
        {"named pipe",
         {FileOp::Read, "/d/SCHE2.DAT", kIsFifo},
         "ファイル「/d/SCHE2.DAT」を読み込めませんでした。\n"
         "理由：通常のファイルではありません（名前付きパイプです）。"},
        {"dangling link",
         {FileOp::Create, "/d/SCHE2.DAT", kDanglingLink, "/m/SCHE2.DAT"},
         "ファイル「/d/SCHE2.DAT」を作成できませんでした。\n"
         "理由：シンボリックリンクのリンク先「/m/SCHE2.DAT」がありません。"},
        {"lock held too long",
         {FileOp::Lock, "/d/SCHE1.DAT", kLockBusy},
         "ファイル「/d/"
         "SCHE1.DAT」を保存できませんでした。少し待ってから、もう一度保存してください。"
         "\n理由：別のプログラムがこのファイルを保存中です。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeFileError(c.error), c.message) << c.name;
    }
    // An error without an entry of its own still says which one it was.
    EXPECT_NE(ReasonText(EBADMSG).find("（エラー番号 " + std::to_string(EBADMSG) + "）"),
              std::string::npos);
}

}  // namespace
}  // namespace nemiro
