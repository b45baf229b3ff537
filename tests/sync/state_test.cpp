#include "sync/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/sys.h"
#include "sync/backup.h"
#include "tests/cli/tokyo_time.h"
#include "tests/core/test_support.h"

namespace nemiro {

void PrintTo(const FileError& error, std::ostream* out) {
    *out << "{op " << int(error.op) << ", " << error.file << ", error " << error.error << "}";
}

namespace sync {
namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ---- The state file ----

enum class Outcome { Read, Upgraded, Newer, Malformed };

Outcome OutcomeOf(const ParsedState& parsed) {
    if (parsed.newer) {
        return Outcome::Newer;
    }
    if (!parsed.state) {
        return Outcome::Malformed;
    }
    return parsed.upgraded ? Outcome::Upgraded : Outcome::Read;
}

TEST(StateFormatTest, WritesVersionTwoWithPendingLinesInPlace) {
    SyncState state;
    state.url = "https://cal.example.org/dav/tanaka/nemiro/";
    state.user = "tanaka";
    state.token = "tok-7";
    state.entries = {
        {Kind::Memorial, "m1", "/c/m1.ics", "\"1\"", "1945, 8,15,"},
        // A conflict's local version not yet on the server: CP932 "表" ends in a backslash.
        {Kind::Sche2, "p1", "/c/p1.ics", "", "2027, 1, 5,\x95\x5c\t100%", true},
        {Kind::Sche2, "s1", "/c/s1.ics", "\"2\"", "2027, 1, 6,x"},
    };
    state.serverOnly = {{"/c/weekly.ics", "\"w\""}};
    const std::string text = FormatState(state);
    EXPECT_EQ(text,
              "NEMIRO-SYNC 2\n"
              "url\thttps://cal.example.org/dav/tanaka/nemiro/\n"
              "user\ttanaka\n"
              "token\ttok-7\n"
              "record\tMEMORIAL\tm1\t/c/m1.ics\t\"1\"\t1945, 8,15,\n"
              "pending\tSCHE2\tp1\t/c/p1.ics\t\t2027, 1, 5,\x95\x5c%09100%25\n"
              "record\tSCHE2\ts1\t/c/s1.ics\t\"2\"\t2027, 1, 6,x\n"
              "server\t/c/weekly.ics\t\"w\"\n");
    const ParsedState parsed = ParseStateText(text);
    EXPECT_EQ(OutcomeOf(parsed), Outcome::Read);
    EXPECT_EQ(parsed.state, state);
}

TEST(StateFormatTest, CertificateSyncTimeAndConflictsRoundTrip) {
    SyncState state;
    state.url = "https://nas.home/dav/nemiro/";
    state.user = "tanaka";
    state.token = "tok-8";
    // A PEM's line ends (CR LF too) and a percent sign must come back byte for byte.
    state.caCert = "-----BEGIN CERTIFICATE-----\r\nMIIB%2F\r\n-----END CERTIFICATE-----\n";
    state.syncedAt = 1798761600;  // 2027-01-01 00:00 UTC
    state.entries = {
        {Kind::Sche2, "here-1", "/c/here-1.ics", "\"1\"", "2027, 1, 5,a"},
        {Kind::Sche2, "there-1", "/c/there-1.ics", "\"2\"", "2027, 1, 5,b"},
    };
    state.serverOnly = {{"/c/weekly.ics", "\"w\""}};
    state.conflicts = {{"here-1", "there-1"}, {"x\ty", "z%"}};
    const std::string text = FormatState(state);
    EXPECT_EQ(text,
              "NEMIRO-SYNC 2\n"
              "url\thttps://nas.home/dav/nemiro/\n"
              "user\ttanaka\n"
              "token\ttok-8\n"
              "cacert\t-----BEGIN CERTIFICATE-----%0D%0AMIIB%252F%0D%0A"
              "-----END CERTIFICATE-----%0A\n"
              "synced\t1798761600\n"
              "record\tSCHE2\there-1\t/c/here-1.ics\t\"1\"\t2027, 1, 5,a\n"
              "record\tSCHE2\tthere-1\t/c/there-1.ics\t\"2\"\t2027, 1, 5,b\n"
              "server\t/c/weekly.ics\t\"w\"\n"
              "conflict\there-1\tthere-1\n"
              "conflict\tx%09y\tz%25\n");
    const ParsedState parsed = ParseStateText(text);
    EXPECT_EQ(OutcomeOf(parsed), Outcome::Read);
    EXPECT_EQ(parsed.state, state);
}

TEST(StateFormatTest, OptionalLinesAreWrittenOnlyWhenTheyHoldSomething) {
    const struct {
        const char* name;
        std::string caCert;
        std::time_t syncedAt;
        std::vector<Conflict> conflicts;
        const char* expected;  // after the token line
        std::time_t readBack;
    } cases[] = {
        {"none", "", 0, {}, "", 0},
        {"a certificate alone", "PEM", 0, {}, "cacert\tPEM\n", 0},
        {"a sync time alone", "", 1, {}, "synced\t1\n", 1},
        // Read back, a sign would make the whole state malformed.
        {"a clock before the epoch", "", -5, {}, "", 0},
        {"a conflict alone", "", 0, {{"a", "b"}}, "conflict\ta\tb\n", 0},
    };
    for (const auto& c : cases) {
        SyncState state;
        state.caCert = c.caCert;
        state.syncedAt = c.syncedAt;
        state.conflicts = c.conflicts;
        const std::string text = FormatState(state);
        EXPECT_EQ(text, std::string("NEMIRO-SYNC 2\nurl\t\nuser\t\ntoken\t\n") + c.expected)
            << c.name;
        const std::optional<SyncState> back = ParseState(text);
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(back->caCert, c.caCert) << c.name;
        EXPECT_EQ(back->syncedAt, c.readBack) << c.name;
        EXPECT_EQ(back->conflicts, c.conflicts) << c.name;
    }
}

TEST(StateFormatTest, UpgradesVersionOneKeepingAllButTheToken) {
    const std::string v1 =
        "NEMIRO-SYNC 1\n"
        "url\thttps://cal.example.org/dav/tanaka/nemiro/\n"
        "user\ttanaka\n"
        "token\thttp://radicale.org/ns/sync/abc%25def\n"
        "record\tSCHE2\t0a1b-uid\t/tanaka/nemiro/0a1b-uid.ics\t\"etag-1\"\t2027, 1, 5,\x95\x5c\n"
        "record\tMEMORIAL\tx@phone\t/tanaka/nemiro/x%2540phone.ics\t\t1945, 8,15,\n"
        "server\t/tanaka/nemiro/weekly.ics\t\"w\"\n";
    SyncState expected;
    expected.url = "https://cal.example.org/dav/tanaka/nemiro/";
    expected.user = "tanaka";
    expected.entries = {
        {Kind::Sche2, "0a1b-uid", "/tanaka/nemiro/0a1b-uid.ics", "\"etag-1\"",
         "2027, 1, 5,\x95\x5c"},
        {Kind::Memorial, "x@phone", "/tanaka/nemiro/x%40phone.ics", "", "1945, 8,15,"},
    };
    expected.serverOnly = {{"/tanaka/nemiro/weekly.ics", "\"w\""}};

    const ParsedState parsed = ParseStateText(v1);
    EXPECT_EQ(OutcomeOf(parsed), Outcome::Upgraded);
    EXPECT_EQ(parsed.state, expected);
    // Written back, it is a version 2 state that reads as it is.
    const std::string v2 = FormatState(expected);
    EXPECT_TRUE(v2.starts_with("NEMIRO-SYNC 2\n")) << v2;
    EXPECT_NE(v2.find("\ntoken\t\n"), std::string::npos) << v2;
    EXPECT_EQ(OutcomeOf(ParseStateText(v2)), Outcome::Read);
    EXPECT_EQ(ParseState(v2), expected);
}

TEST(StateFormatTest, TheHeaderDecidesHowTheRestIsRead) {
    const struct {
        const char* name;
        const char* text;
        Outcome expected;
    } cases[] = {
        {"current", "NEMIRO-SYNC 2\nurl\thttps://x/\n", Outcome::Read},
        {"current with CR LF", "NEMIRO-SYNC 2\r\nurl\thttps://x/\r\n", Outcome::Read},
        {"header alone", "NEMIRO-SYNC 2\n", Outcome::Read},
        {"version one", "NEMIRO-SYNC 1\ntoken\tt\n", Outcome::Upgraded},
        {"version three", "NEMIRO-SYNC 3\nurl\thttps://x/\n", Outcome::Newer},
        {"newer with lines unknown to us", "NEMIRO-SYNC 3\nalarm\tx\ty\n%zz\n", Outcome::Newer},
        {"two digits", "NEMIRO-SYNC 10\n", Outcome::Newer},
        {"beyond any integer", "NEMIRO-SYNC 123456789012345678901234567890\n", Outcome::Newer},
        {"empty", "", Outcome::Malformed},
        {"no header", "url\thttps://x/\n", Outcome::Malformed},
        {"lower case", "nemiro-sync 2\n", Outcome::Malformed},
        {"no version", "NEMIRO-SYNC \n", Outcome::Malformed},
        {"version zero", "NEMIRO-SYNC 0\n", Outcome::Malformed},
        {"leading zero", "NEMIRO-SYNC 03\n", Outcome::Malformed},
        {"negative", "NEMIRO-SYNC -3\n", Outcome::Malformed},
        {"not only digits", "NEMIRO-SYNC 3a\n", Outcome::Malformed},
        {"blank after the version", "NEMIRO-SYNC 3 \n", Outcome::Malformed},
        {"pending in version one", "NEMIRO-SYNC 1\npending\tSCHE2\tu\th\te\t2027, 1, 5,x\n",
         Outcome::Malformed},
        {"unknown kind", "NEMIRO-SYNC 2\npending\tSCHE9\tu\th\te\tl\n", Outcome::Malformed},
        {"pending short of a field", "NEMIRO-SYNC 2\npending\tSCHE2\tu\th\te\n",
         Outcome::Malformed},
        {"bad escape", "NEMIRO-SYNC 2\nurl\t%zz\n", Outcome::Malformed},
        {"certificate, time and conflict",
         "NEMIRO-SYNC 2\ncacert\tPEM\nsynced\t1798761600\nconflict\ta\tb\n", Outcome::Read},
        {"the largest time", "NEMIRO-SYNC 2\nsynced\t9223372036854775807\n", Outcome::Read},
        {"a time beyond any", "NEMIRO-SYNC 2\nsynced\t9223372036854775808\n", Outcome::Malformed},
        {"a time that is no number", "NEMIRO-SYNC 2\nsynced\tyesterday\n", Outcome::Malformed},
        {"a time with a fraction", "NEMIRO-SYNC 2\nsynced\t17.5\n", Outcome::Malformed},
        {"a negative time", "NEMIRO-SYNC 2\nsynced\t-1\n", Outcome::Malformed},
        {"a signed time", "NEMIRO-SYNC 2\nsynced\t+1\n", Outcome::Malformed},
        {"a time of zero", "NEMIRO-SYNC 2\nsynced\t0\n", Outcome::Malformed},
        {"a time with a leading zero", "NEMIRO-SYNC 2\nsynced\t017\n", Outcome::Malformed},
        {"an empty time", "NEMIRO-SYNC 2\nsynced\t\n", Outcome::Malformed},
        {"a time with a blank", "NEMIRO-SYNC 2\nsynced\t17 \n", Outcome::Malformed},
        {"a conflict with one field", "NEMIRO-SYNC 2\nconflict\ta\n", Outcome::Malformed},
        {"a conflict with three fields", "NEMIRO-SYNC 2\nconflict\ta\tb\tc\n", Outcome::Malformed},
        {"a certificate with two fields", "NEMIRO-SYNC 2\ncacert\tA\tB\n", Outcome::Malformed},
        // No version 1 program wrote them.
        {"a certificate in version one", "NEMIRO-SYNC 1\ncacert\tPEM\n", Outcome::Malformed},
        {"a time in version one", "NEMIRO-SYNC 1\nsynced\t1\n", Outcome::Malformed},
        {"a conflict in version one", "NEMIRO-SYNC 1\nconflict\ta\tb\n", Outcome::Malformed},
        {"unknown line", "NEMIRO-SYNC 2\nsomething\telse\n", Outcome::Malformed},
        {"empty line", "NEMIRO-SYNC 2\n\nurl\thttps://x/\n", Outcome::Malformed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutcomeOf(ParseStateText(c.text)), c.expected) << c.name;
        EXPECT_EQ(ParseState(c.text).has_value(),
                  c.expected == Outcome::Read || c.expected == Outcome::Upgraded)
            << c.name;
    }
}

TEST(StateFileTest, ReadStateTellsNewerFromMalformed) {
    const struct {
        const char* name;
        std::optional<std::string> text;  // nothing: no state file
        bool exists, malformed, newer, upgraded;
        const char* url;
    } cases[] = {
        {"no state yet", std::nullopt, false, false, false, false, ""},
        {"current", "NEMIRO-SYNC 2\nurl\thttps://x/\n", true, false, false, false, "https://x/"},
        {"version one", "NEMIRO-SYNC 1\nurl\thttps://x/\ntoken\tt\n", true, false, false, true,
         "https://x/"},
        {"newer", "NEMIRO-SYNC 3\nurl\thttps://x/\n", true, false, true, false, ""},
        {"malformed", "NEMIRO-SYNC 2\nurl\t%zz\n", true, true, false, false, ""},
        {"not ours", "hello\n", true, true, false, false, ""},
    };
    for (const auto& c : cases) {
        test::TempDataFolder data;
        if (c.text) {
            WriteBytes(data.path() / kStateFileName, *c.text);
        }
        const StateRead read = ReadState(data.path());
        EXPECT_EQ(read.error, std::nullopt) << c.name;
        EXPECT_EQ(read.exists, c.exists) << c.name;
        EXPECT_EQ(read.malformed, c.malformed) << c.name;
        EXPECT_EQ(read.newer, c.newer) << c.name;
        EXPECT_EQ(read.upgraded, c.upgraded) << c.name;
        EXPECT_EQ(read.state.url, c.url) << c.name;
        EXPECT_EQ(read.state.token, "") << c.name;
        if (c.text) {
            EXPECT_EQ(ReadBytes(data.path() / kStateFileName), *c.text) << c.name;
        }
    }
}

TEST(StateFileTest, AnUpgradedStateWrittenBackReadsAsCurrent) {
    test::TempDataFolder data;
    WriteBytes(data.path() / kStateFileName,
               "NEMIRO-SYNC 1\nurl\thttps://x/\ntoken\tt\nrecord\tSCHE2\tu\th\te\t2027, 1, 5,x\n");
    const StateRead first = ReadState(data.path());
    ASSERT_TRUE(first.upgraded);
    ASSERT_EQ(WriteState(data.path(), first.state), std::nullopt);
    const StateRead second = ReadState(data.path());
    EXPECT_FALSE(second.upgraded);
    EXPECT_FALSE(second.malformed);
    EXPECT_EQ(second.state, first.state);
}

// ---- The state file and its lock on disk ----

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

SyncState SomeState(const char* url) {
    SyncState state;
    state.url = url;
    state.user = "tanaka";
    state.entries = {{Kind::Sche2, "u1", "/c/u1.ics", "\"1\"", "2027, 1, 5,x"}};
    return state;
}

const fs::path kLockName = std::string(kStateFileName) + ".lock";

// What a failed read, write or lock gave: the error as a FileError (the lock's from its errno)
// and the message the command shows.
struct Refusal {
    std::optional<FileError> error;
    std::string message;
};

TEST(StateFileTest, NeverGoesThroughALinkOrIntoWhatIsNoFile) {
    const struct {
        const char* name;
        FileOp op;
        fs::path file;
        std::function<Refusal(const fs::path& folder)> run;
    } operations[] = {
        {"read", FileOp::Read, kStateFileName,
         [](const fs::path& folder) {
             const StateRead read = ReadState(folder);
             EXPECT_FALSE(read.exists);
             return Refusal{read.error, read.error ? DescribeStateError(*read.error) : ""};
         }},
        {"write", FileOp::Write, kStateFileName,
         [](const fs::path& folder) {
             const std::optional<FileError> error = WriteState(folder, SomeState("https://x/"));
             return Refusal{error, error ? DescribeStateError(*error) : ""};
         }},
        {"lock", FileOp::Lock, kLockName,
         [](const fs::path& folder) {
             const StateLock lock(folder);
             if (lock.error() == 0) {
                 return Refusal{};
             }
             return Refusal{FileError{FileOp::Lock, (folder / kLockName).string(), lock.error()},
                            lock.Describe()};
         }},
    };
    const struct {
        const char* name;
        std::function<void(const fs::path& at, const fs::path& outside)> make;
        int reason;
    } standing[] = {
        {"link to a file outside",
         [](const fs::path& at, const fs::path& outside) {
             fs::create_symlink(outside / "precious", at);
         },
         kIsSymbolicLink},
        // Today's lock would create its target.
        {"dangling link out",
         [](const fs::path& at, const fs::path& outside) {
             fs::create_symlink(outside / "missing", at);
         },
         kIsSymbolicLink},
        {"link within the folder",
         [](const fs::path& at, const fs::path&) {
             WriteBytes(at.parent_path() / "copy", "NEMIRO-SYNC 2\n");
             fs::create_symlink("copy", at);
         },
         kIsSymbolicLink},
        // Opened, it would wait for a writer.
        {"named pipe",
         [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         kIsFifo},
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, EISDIR},
    };
    for (const auto& operation : operations) {
        for (const auto& stands : standing) {
            const std::string name = std::string(operation.name) + ", " + stands.name;
            test::TempDataFolder data, elsewhere;
            const fs::path outside = elsewhere.path();
            WriteBytes(outside / "precious", "NEMIRO-SYNC 2\nurl\thttps://mine/\n");
            const fs::path at = data.path() / operation.file;
            stands.make(at, outside);
            const std::set<std::string> before = NamesIn(data.path());
            const fs::file_status status = fs::symlink_status(at);

            const Refusal refusal = operation.run(data.path());
            EXPECT_EQ(refusal.error, (FileError{operation.op, at.string(), stands.reason})) << name;
            EXPECT_NE(refusal.message.find(at.string()), std::string::npos)
                << name << ": " << refusal.message;
            if (stands.reason == kIsSymbolicLink) {
                EXPECT_NE(refusal.message.find("シンボリックリンクです"), std::string::npos)
                    << name << ": " << refusal.message;
                EXPECT_EQ(refusal.message.find(ReasonText(ELOOP)), std::string::npos)
                    << name << ": " << refusal.message;
            }
            EXPECT_EQ(NamesIn(data.path()), before) << name;
            EXPECT_EQ(fs::symlink_status(at).type(), status.type()) << name;
            EXPECT_EQ(NamesIn(outside), std::set<std::string>{"precious"}) << name;
            EXPECT_EQ(ReadBytes(outside / "precious"), "NEMIRO-SYNC 2\nurl\thttps://mine/\n")
                << name;
        }
    }
}

TEST(StateFileTest, AStateBeyondTheLimitIsRefusedUnread) {
    const std::string header = "NEMIRO-SYNC 2\nurl\t";
    const struct {
        const char* name;
        uintmax_t size;
        bool refused;
    } cases[] = {
        {"at the limit", kMaxStateBytes, false},
        {"a byte beyond", kMaxStateBytes + 1, true},
        // Sparse: read, it would take the memory; its size cut to 32 bits would look small.
        {"a terabyte and a little", (uintmax_t(1) << 40) + 100, true},
    };
    for (const auto& c : cases) {
        test::TempDataFolder data;
        const fs::path file = data.path() / kStateFileName;
        if (c.size == kMaxStateBytes) {
            // Not a state: read whole, it is found malformed at once.
            WriteBytes(file, std::string(c.size, 'x'));
        } else {
            WriteBytes(file, header + "https://x/\n");
            fs::resize_file(file, c.size);
        }
        ASSERT_EQ(fs::file_size(file), c.size) << c.name;
        const StateRead read = ReadState(data.path());
        if (c.refused) {
            EXPECT_EQ(read.error, (FileError{FileOp::Read, file.string(), EFBIG})) << c.name;
            EXPECT_FALSE(read.exists) << c.name;
            EXPECT_NE(DescribeStateError(*read.error).find("64 MiB"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(read.error, std::nullopt) << c.name;
            EXPECT_TRUE(read.exists) << c.name;
            EXPECT_TRUE(read.malformed) << c.name;
        }
        EXPECT_EQ(fs::file_size(file), c.size) << c.name;
    }
}

class StateWriteTest : public ::testing::Test {
protected:
    void TearDown() override { sys::Reset(); }
    test::TempDataFolder data_;
    fs::path File() const { return data_.path() / kStateFileName; }
};

TEST_F(StateWriteTest, ReplacesTheFileKeepingItsPermissionBits) {
    ASSERT_EQ(WriteState(data_.path(), SomeState("https://old/")), std::nullopt);
    fs::permissions(File(), fs::perms(0640));
    const SyncState next = SomeState("https://new/");
    ASSERT_EQ(WriteState(data_.path(), next), std::nullopt);
    EXPECT_EQ(ReadBytes(File()), FormatState(next));
    EXPECT_EQ(ModeOf(File()), 0640u);
    EXPECT_EQ(NamesIn(data_.path()), std::set<std::string>{kStateFileName});
    EXPECT_EQ(ReadState(data_.path()).state, next);
}

TEST_F(StateWriteTest, ANewStateIsTheUsersAlone) {
    // It holds the records' lines: a loose umask must not widen it.
    const mode_t saved = ::umask(0);
    const std::optional<FileError> error = WriteState(data_.path(), SomeState("https://x/"));
    ::umask(saved);
    ASSERT_EQ(error, std::nullopt);
    EXPECT_EQ(ModeOf(File()), 0600u);
}

TEST_F(StateWriteTest, AFailedWriteLeavesTheStateAsItWas) {
    const std::string before = FormatState(SomeState("https://old/"));
    SyncState huge = SomeState("https://new/");
    // Its line is a third of the limit, escaped beyond it.
    huge.entries[0].line = std::string(kMaxStateBytes / 3 + 1, '%');
    const struct {
        const char* name;
        std::function<void()> fail;
        SyncState state;
        int reason;
    } cases[] = {
        {"disk full midway",
         [] {
             sys::write = [](int, const void*, size_t) -> ssize_t {
                 errno = ENOSPC;
                 return -1;
             };
         },
         SomeState("https://new/"), ENOSPC},
        {"sync fails",
         [] {
             sys::fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         SomeState("https://new/"), EIO},
        {"rename fails",
         [] {
             sys::rename = [](const char*, const char*) {
                 errno = EBUSY;
                 return -1;
             };
         },
         SomeState("https://new/"), EBUSY},
        // It could not be read back.
        {"beyond the limit", [] {}, huge, EFBIG},
    };
    for (const auto& c : cases) {
        WriteBytes(File(), before);
        c.fail();
        EXPECT_EQ(WriteState(data_.path(), c.state),
                  (FileError{FileOp::Write, File().string(), c.reason}))
            << c.name;
        sys::Reset();
        EXPECT_EQ(ReadBytes(File()), before) << c.name;
        EXPECT_EQ(NamesIn(data_.path()), std::set<std::string>{kStateFileName}) << c.name;
    }
}

TEST(StateLockTest, OneSyncOfAFolderAtATime) {
    test::TempDataFolder data;
    const mode_t saved = ::umask(0);
    std::optional<StateLock> first(data.path());
    ::umask(saved);
    ASSERT_EQ(first->error(), 0);
    EXPECT_EQ(ModeOf(data.path() / kLockName), 0600u);
    {
        const StateLock second(data.path());
        EXPECT_EQ(second.error(), EWOULDBLOCK);
        EXPECT_NE(second.Describe().find("ほかで動いています"), std::string::npos)
            << second.Describe();
    }
    first.reset();
    // The lock file stays, and the next sync takes it.
    EXPECT_EQ(StateLock(data.path()).error(), 0);
}

std::string Sche2Line(int month, int day, const char* text) {
    return FormatRecordLine(DatedDay{2027, month, day, text});
}

TEST(SyncUidsTest, RecordsKeepTheUidsOfTheLinesTheyContinue) {
    const std::string dentist = Sche2Line(1, 5, "dentist"), meeting = Sche2Line(1, 10, "meeting"),
                      trip = Sche2Line(1, 20, "trip"), party = Sche2Line(2, 1, "party");
    const std::string anniversary = FormatRecordLine(Anniversary{2027, 1, 10, "meeting"});
    SyncState state;
    state.entries = {
        {Kind::Memorial, "m-meeting", "h0", "e0", anniversary},
        {Kind::Sche2, "u-dentist", "h1", "e1", dentist},
        {Kind::Sche2, "u-meeting", "h2", "e2", meeting},
        {Kind::Sche2, "u-trip", "h3", "e3", trip},
        {Kind::Sche2, "u-party", "h4", "", party, true},
    };
    const struct {
        const char* name;
        Kind kind;
        std::vector<std::string> current;
        std::vector<std::string> expected;
    } cases[] = {
        {"unchanged, pending included",
         Kind::Sche2,
         {dentist, meeting, trip, party},
         {"u-dentist", "u-meeting", "u-trip", "u-party"}},
        {"moved", Kind::Sche2, {trip, dentist}, {"u-trip", "u-dentist"}},
        {"corrected in place",
         Kind::Sche2,
         {dentist, Sche2Line(1, 10, "meeting room"), trip, party},
         {"u-dentist", "u-meeting", "u-trip", "u-party"}},
        {"new line",
         Kind::Sche2,
         {dentist, Sche2Line(3, 3, "new"), meeting, trip, party},
         {"u-dentist", "", "u-meeting", "u-trip", "u-party"}},
        {"an equal line pairs once",
         Kind::Sche2,
         {dentist, dentist, meeting, trip, party},
         {"u-dentist", "", "u-meeting", "u-trip", "u-party"}},
        {"only the kind's own entries",
         Kind::Memorial,
         {anniversary, Sche2Line(1, 5, "dentist")},
         {"m-meeting", ""}},
        {"nothing synced of the kind", Kind::Sche1, {}, {}},
        {"empty file", Kind::Sche2, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SyncUids(state, c.kind, c.current), c.expected) << c.name;
    }
}

// ---- Backups ----

// The backups' folder names are the local time: the tests run in Tokyo's zone.
class BackupTest : public test::TokyoTimeTest {
protected:
    void TearDown() override {
        sys::Reset();
        TokyoTimeTest::TearDown();
    }

    // A moment in Tokyo (UTC+9, no summer time).
    static std::time_t Tokyo(int year, int month, int day, int hour, int minute, int second) {
        using namespace std::chrono;
        const sys_seconds utc = sys_days(std::chrono::year(year) / month / day) + hours(hour) +
                                minutes(minute) + seconds(second) - hours(9);
        return system_clock::to_time_t(utc);
    }
    static std::time_t Now() { return Tokyo(2027, 1, 1, 1, 53, 26); }

    fs::path Root() const { return data_.path() / kBackupFolderName; }
    std::set<std::string> Names(const fs::path& folder) const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    static unsigned Mode(const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    test::TempDataFolder data_;
};

TEST_F(BackupTest, KeepsTheFirstBytesOfEachKindExactly) {
    // Shift-JIS text, CR LF, and no line end after the last line.
    const std::string sche2 = "2027, 1, 5,\x8E\x95\x88\xE3\x8E\xD2\r\n2027, 1, 6,\x95\x5c";
    // A loose umask must not widen what holds the user's records.
    const mode_t saved = ::umask(0);
    Backup backup(data_.path(), Now());
    EXPECT_EQ(backup.where(), fs::path());
    const std::optional<FileError> first = backup.Keep(Kind::Sche2, sche2);
    const std::optional<FileError> empty = backup.Keep(Kind::Memorial, "");
    const std::optional<FileError> again = backup.Keep(Kind::Sche2, "2027, 1, 7,later\r\n");
    ::umask(saved);
    ASSERT_EQ(first, std::nullopt);
    ASSERT_EQ(empty, std::nullopt);
    ASSERT_EQ(again, std::nullopt);

    const fs::path run = Root() / "2027-01-01_015326";
    EXPECT_EQ(backup.where(), run);
    EXPECT_EQ(Names(Root()), std::set<std::string>{"2027-01-01_015326"});
    EXPECT_EQ(Names(run), (std::set<std::string>{"MEMORIAL.DAT", "SCHE2.DAT"}));
    EXPECT_EQ(ReadBytes(run / "SCHE2.DAT"), sche2);
    EXPECT_EQ(ReadBytes(run / "MEMORIAL.DAT"), "");
    EXPECT_EQ(Mode(Root()), 0700u);
    EXPECT_EQ(Mode(run), 0700u);
    EXPECT_EQ(Mode(run / "SCHE2.DAT"), 0600u);
    EXPECT_EQ(Mode(run / "MEMORIAL.DAT"), 0600u);
    EXPECT_EQ(backup.pruneError(), std::nullopt);
}

TEST_F(BackupTest, RunsOfOneSecondAreNumbered) {
    std::vector<fs::path> runs;
    for (std::time_t now : {Now(), Now(), Now(), Now() + 1}) {
        Backup backup(data_.path(), now);
        ASSERT_EQ(backup.Keep(Kind::Event1, "x"), std::nullopt);
        runs.push_back(backup.where().filename());
    }
    EXPECT_EQ(runs, (std::vector<fs::path>{"2027-01-01_015326", "2027-01-01_015326-2",
                                           "2027-01-01_015326-3", "2027-01-01_015327"}));
}

TEST_F(BackupTest, KeepsTheLastTenRuns) {
    std::vector<std::string> days;  // 2026-01-02 to 2026-01-09, then 2028's
    for (int day = 2; day <= 9; ++day) {
        days.push_back("2026-01-0" + std::to_string(day) + "_000000");
    }
    std::vector<std::string> later;
    for (int day = 1; day <= 10; ++day) {
        later.push_back("2028-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) +
                        "_120000");
    }
    const std::string run = "2027-01-01_015326";
    auto with = [](std::vector<std::string> names, std::initializer_list<std::string> more) {
        names.insert(names.end(), more);
        return std::set<std::string>(names.begin(), names.end());
    };
    const struct {
        const char* name;
        std::set<std::string> existing, expected;
    } cases[] = {
        // By name alone "-10" would sort before "-2".
        {"the oldest beyond ten go, in number order within a second",
         with(days, {"2026-01-01_000000", "2026-01-01_000000-2", "2026-01-01_000000-10"}),
         with(days, {"2026-01-01_000000-10", run})},
        {"fewer than ten stay", with({}, {"2026-01-01_000000", "2026-12-31_235959"}),
         with({}, {"2026-01-01_000000", "2026-12-31_235959", run})},
        {"after the clock went back this run stays", with(later, {}),
         with(std::vector<std::string>(later.begin() + 1, later.end()), {run})},
        {"other names neither count nor go",
         with(days, {"2026-01-01_000000", "2026-01-01_000001", "notes", "2026-01-01",
                     "2026-01-01_000000-1", "2026-01-01_000000-02", "2026-01-01_00000x",
                     "x2026-01-01_000000", "2026-01-01_000000.old"}),
         with(days, {"2026-01-01_000001", "notes", "2026-01-01", "2026-01-01_000000-1",
                     "2026-01-01_000000-02", "2026-01-01_00000x", "x2026-01-01_000000",
                     "2026-01-01_000000.old", run})},
    };
    for (const auto& c : cases) {
        test::TempDataFolder data;
        const fs::path root = data.path() / kBackupFolderName;
        for (const std::string& name : c.existing) {
            fs::create_directories(root / name);
            WriteBytes(root / name / "SCHE2.DAT", "old");
        }
        Backup backup(data.path(), Now());
        ASSERT_EQ(backup.Keep(Kind::Sche2, "new"), std::nullopt) << c.name;
        EXPECT_EQ(backup.pruneError(), std::nullopt) << c.name;
        EXPECT_EQ(Names(root), c.expected) << c.name;
        EXPECT_EQ(ReadBytes(root / run / "SCHE2.DAT"), "new") << c.name;
    }
}

TEST_F(BackupTest, RefusesALinkForTheBackupFolder) {
    const fs::path outside = data_.path() / "outside";
    const struct {
        const char* name;
        std::function<void(const fs::path& root)> make;
        int reason;
    } cases[] = {
        {"link to a folder",
         [&](const fs::path& root) {
             fs::create_directory(outside);
             fs::create_directory_symlink(outside, root);
         },
         ELOOP},
        {"dangling link", [&](const fs::path& root) { fs::create_symlink(outside, root); }, ELOOP},
        {"a file", [](const fs::path& root) { WriteBytes(root, "mine"); }, ENOTDIR},
    };
    for (const auto& c : cases) {
        c.make(Root());
        const std::set<std::string> before = Names(data_.path());
        Backup backup(data_.path(), Now());
        EXPECT_EQ(backup.Keep(Kind::Sche2, "x"),
                  (FileError{FileOp::Create, Root().string(), c.reason}))
            << c.name;
        EXPECT_EQ(backup.where(), fs::path()) << c.name;
        EXPECT_EQ(Names(data_.path()), before) << c.name;
        EXPECT_FALSE(fs::exists(outside / "2027-01-01_015326")) << c.name;
        fs::remove(Root());
        fs::remove_all(outside);
    }
}

TEST_F(BackupTest, NeverFollowsALinkInsideTheBackupFolder) {
    const fs::path outside = data_.path() / "outside";
    fs::create_directories(outside / "folder");
    WriteBytes(outside / "file", "precious");
    // The run's own name taken by a link, a run-like name that is a file or a link to a folder,
    // and the oldest run holding a link out.
    fs::create_directories(Root());
    fs::create_directory_symlink(outside / "folder", Root() / "2027-01-01_015326");
    WriteBytes(Root() / "2020-01-01_000000", "not a run");
    fs::create_directory_symlink(outside / "folder", Root() / "2020-01-01_000001");
    for (int day = 1; day <= 10; ++day) {
        const fs::path old = Root() / ("2026-02-" + std::string(day < 10 ? "0" : "") +
                                       std::to_string(day) + "_000000");
        fs::create_directory(old);
        fs::create_symlink(outside / "file", old / "SCHE2.DAT");
    }

    Backup backup(data_.path(), Now());
    ASSERT_EQ(backup.Keep(Kind::Sche2, "new"), std::nullopt);
    EXPECT_EQ(backup.where(), Root() / "2027-01-01_015326-2");
    EXPECT_EQ(ReadBytes(backup.where() / "SCHE2.DAT"), "new");
    EXPECT_FALSE(fs::exists(Root() / "2026-02-01_000000"));
    EXPECT_TRUE(fs::exists(Root() / "2026-02-02_000000"));
    EXPECT_TRUE(fs::is_symlink(Root() / "2027-01-01_015326"));
    EXPECT_TRUE(fs::is_symlink(Root() / "2020-01-01_000001"));
    EXPECT_EQ(ReadBytes(Root() / "2020-01-01_000000"), "not a run");
    EXPECT_EQ(Names(outside), (std::set<std::string>{"file", "folder"}));
    EXPECT_TRUE(fs::is_empty(outside / "folder"));
    EXPECT_EQ(ReadBytes(outside / "file"), "precious");
}

TEST_F(BackupTest, AFailedKeepLeavesNothingAndCountsForNothing) {
    const std::set<std::string> before = Names(data_.path());
    sys::renameNoReplace = [](const char*, const char*) {
        errno = ENOSPC;
        return -1;
    };
    Backup backup(data_.path(), Now());
    const fs::path file = Root() / "2027-01-01_015326" / "SCHE2.DAT";
    EXPECT_EQ(backup.Keep(Kind::Sche2, "first"),
              (FileError{FileOp::Create, file.string(), ENOSPC}));
    EXPECT_EQ(backup.where(), fs::path());
    EXPECT_EQ(Names(data_.path()), before);

    // The next call is then the first for the kind.
    sys::Reset();
    ASSERT_EQ(backup.Keep(Kind::Sche2, "second"), std::nullopt);
    EXPECT_EQ(ReadBytes(file), "second");
}

TEST_F(BackupTest, AnOldRunThatStaysDoesNotStopTheBackup) {
    fs::permissions(data_.path(), fs::perms::all);
    const fs::path stuck = Root() / "2026-01-01_000000";
    // Unprivileged, as root removes whatever it likes.
    const int status = test::RunUnprivileged([&] {
        fs::create_directories(stuck);
        WriteBytes(stuck / "SCHE2.DAT", "old");
        for (int day = 2; day <= 10; ++day) {
            fs::create_directory(Root() / ("2026-01-" + std::string(day < 10 ? "0" : "") +
                                           std::to_string(day) + "_000000"));
        }
        fs::permissions(stuck, fs::perms::owner_read | fs::perms::owner_exec);
        Backup backup(data_.path(), Now());
        const std::optional<FileError> error = backup.Keep(Kind::Sche2, "new");
        fs::permissions(stuck, fs::perms::owner_all);
        if (error || ReadBytes(backup.where() / "SCHE2.DAT") != "new") {
            return 1;
        }
        return backup.pruneError() == FileError{FileOp::Write, stuck.string(), EACCES} ? 0 : 2;
    });
    ASSERT_NE(status, 125) << "could not drop privileges";
    EXPECT_EQ(status, 0) << "1: not kept; 2: no or another prune error";
    EXPECT_TRUE(fs::exists(stuck / "SCHE2.DAT"));
}

}  // namespace
}  // namespace sync
}  // namespace nemiro
