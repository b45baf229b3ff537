// What sync says of the folder without the network, as a table: the state of the last sync and
// the files as they are now, against the changes, the uploads left over and the conflicts.
#include "sync/status.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/cp932.h"
#include "tests/cli/tokyo_time.h"

namespace nemiro::sync {

void PrintTo(const FileChanges& f, std::ostream* out) {
    *out << "{new " << f.fresh << ", changed " << f.changed << ", deleted " << f.deleted
         << ", pending " << f.pending << "}";
}

void PrintTo(const RecordAt& r, std::ostream* out) {
    *out << FileName(r.kind) << ":" << r.number << ": " << DecodeCp932(r.line);
}

void PrintTo(const OpenConflict& c, std::ostream* out) {
    *out << "{" << c.uids.here << " ";
    PrintTo(c.here, out);
    *out << ", " << c.uids.there << " ";
    PrintTo(c.there, out);
    *out << "}";
}

namespace {

std::string Sjis(const std::string& utf8) {
    return EncodeCp932(utf8).bytes;
}

// A record of its kind from a line as a person would type it (UTF-8).
Record RecordOf(Kind kind, const std::string& utf8Line) {
    return *ParseRecordLine(kind, Sjis(utf8Line));
}

std::string Canonical(Kind kind, const std::string& utf8Line) {
    return FormatRecordLine(RecordOf(kind, utf8Line));
}

struct Entry {
    Kind kind;
    std::string uid, line;  // UTF-8
    bool pending = false;
};

SyncState StateOf(const std::vector<Entry>& entries, std::vector<Conflict> conflicts = {}) {
    SyncState state;
    state.url = "https://nas.home/dav/tanaka/nemiro/";
    state.user = "tanaka";
    for (const Entry& e : entries) {
        state.entries.push_back({e.kind, e.uid, "/dav/tanaka/nemiro/" + e.uid + ".ics",
                                 e.pending ? "" : "\"" + e.uid + "\"", Canonical(e.kind, e.line),
                                 e.pending});
    }
    state.conflicts = std::move(conflicts);
    return state;
}

// Each file's lines in order, numbered from 1 per file.
LocalFiles FilesOf(const std::vector<std::pair<Kind, std::string>>& lines) {
    LocalFiles files;
    for (const auto& [kind, utf8] : lines) {
        std::vector<LocalLine>& file = files[size_t(kind)];
        const Record record = RecordOf(kind, utf8);
        file.push_back({file.size() + 1, Sjis(utf8), record, FormatRecordLine(record)});
    }
    return files;
}

RecordAt At(Kind kind, size_t number, const std::string& utf8Line) {
    return {kind, number, Canonical(kind, utf8Line)};
}

constexpr Kind kSche2 = Kind::Sche2, kMemorial = Kind::Memorial;
const std::string kDentist = "2027, 1, 5,歯医者", kMeeting = "2027, 1,10,会議",
                  kTrip = "2027, 1,20,旅行", kParty = "2027, 2, 1,新年会",
                  kClinic = "2027, 1, 5,歯科", kWar = "1945, 8,15,終戦";

// Four records synced, in two files.
const std::vector<Entry> kSynced = {
    {kMemorial, "m-war", kWar},
    {kSche2, "u-dentist", kDentist},
    {kSche2, "u-meeting", kMeeting},
    {kSche2, "u-trip", kTrip},
};

std::vector<Entry> With(std::vector<Entry> entries, std::vector<Entry> more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

TEST(StatusTest, PairsTheFilesWithTheLastSyncAsThePlanDoes) {
    // A conflict left both versions of the dentist in SCHE2.DAT.
    const std::vector<Entry> conflicted = With(kSynced, {{kSche2, "u-clinic", kClinic}});
    const std::vector<Conflict> dentist = {{"u-dentist", "u-clinic"}};
    const struct {
        const char* name;
        SyncState state;
        LocalFiles files;
        size_t synced;
        std::vector<std::pair<Kind, FileChanges>> changes;  // the other files: none
        std::vector<RecordAt> pending;
        std::vector<OpenConflict> open;
    } cases[] = {
        {"nothing changed",
         StateOf(kSynced),
         FilesOf({{kMemorial, kWar}, {kSche2, kDentist}, {kSche2, kMeeting}, {kSche2, kTrip}}),
         4,
         {},
         {},
         {}},
        {"moved lines are the same records",
         StateOf(kSynced),
         FilesOf({{kMemorial, kWar}, {kSche2, kTrip}, {kSche2, kDentist}, {kSche2, kMeeting}}),
         4,
         {},
         {},
         {}},
        {"new, changed and deleted per file",
         StateOf(kSynced),
         // A line added beside a deleted one would be its correction: the new ones stand
         // apart.
         FilesOf({{kMemorial, "1964,10,10,開会式"},
                  {kMemorial, kWar},
                  {kSche2, kParty},
                  {kSche2, "2027, 3, 3,ひな祭り"},
                  {kSche2, kDentist},
                  {kSche2, "2027, 1,10,会議（三階）"}}),
         4,
         {{kMemorial, {1, 0, 0, 0}}, {kSche2, {2, 1, 1, 0}}},
         {},
         {}},
        {"every record of a file new",
         StateOf({}),
         FilesOf({{kSche2, kDentist}, {kSche2, kMeeting}}),
         0,
         {{kSche2, {2, 0, 0, 0}}},
         {},
         {}},
        {"every record of a file deleted",
         StateOf(kSynced),
         FilesOf({{kMemorial, kWar}}),
         4,
         {{kSche2, {0, 0, 3, 0}}},
         {},
         {}},
        {"a pending upload is neither new nor synced",
         StateOf(With(kSynced, {{kSche2, "u-party", kParty, true}})),
         FilesOf({{kMemorial, kWar},
                  {kSche2, kDentist},
                  {kSche2, kMeeting},
                  {kSche2, kTrip},
                  {kSche2, kParty}}),
         4,
         {{kSche2, {0, 0, 0, 1}}},
         {At(kSche2, 4, kParty)},
         {}},
        // The next sync sends the line as it is now.
        {"a pending upload corrected since",
         StateOf(With(kSynced, {{kSche2, "u-party", kParty, true}})),
         FilesOf({{kMemorial, kWar},
                  {kSche2, kDentist},
                  {kSche2, kMeeting},
                  {kSche2, kTrip},
                  {kSche2, "2027, 2, 1,新年会（駅前）"}}),
         4,
         {{kSche2, {0, 0, 0, 1}}},
         {At(kSche2, 4, "2027, 2, 1,新年会（駅前）")},
         {}},
        {"a pending upload deleted is nothing to send",
         StateOf(With(kSynced, {{kSche2, "u-party", kParty, true}})),
         FilesOf({{kMemorial, kWar}, {kSche2, kDentist}, {kSche2, kMeeting}, {kSche2, kTrip}}),
         4,
         {{kSche2, {0, 0, 1, 0}}},
         {},
         {}},
        {"an open conflict",
         StateOf(conflicted, dentist),
         FilesOf({{kMemorial, kWar},
                  {kSche2, kDentist},
                  {kSche2, kMeeting},
                  {kSche2, kTrip},
                  {kSche2, kClinic}}),
         5,
         {},
         {},
         {{dentist[0], At(kSche2, 1, kDentist), At(kSche2, 4, kClinic)}}},
        {"a conflict resolved by deleting the server's version",
         StateOf(conflicted, dentist),
         FilesOf({{kMemorial, kWar}, {kSche2, kDentist}, {kSche2, kMeeting}, {kSche2, kTrip}}),
         5,
         {{kSche2, {0, 0, 1, 0}}},
         {},
         {}},
        {"a conflict resolved by deleting this computer's version",
         StateOf(conflicted, dentist),
         FilesOf({{kMemorial, kWar}, {kSche2, kMeeting}, {kSche2, kTrip}, {kSche2, kClinic}}),
         5,
         {{kSche2, {0, 0, 1, 0}}},
         {},
         {}},
        {"a conflict resolved by changing a version",
         StateOf(conflicted, dentist),
         FilesOf({{kMemorial, kWar},
                  {kSche2, "2027, 1, 5,歯医者 10時"},
                  {kSche2, kMeeting},
                  {kSche2, kTrip},
                  {kSche2, kClinic}}),
         5,
         {{kSche2, {0, 1, 0, 0}}},
         {},
         {}},
        {"a conflict whose version sync no longer knows",
         StateOf(kSynced, dentist),
         FilesOf({{kMemorial, kWar},
                  {kSche2, kDentist},
                  {kSche2, kMeeting},
                  {kSche2, kTrip},
                  {kSche2, kClinic}}),
         4,
         {{kSche2, {1, 0, 0, 0}}},
         {},
         {}},
        // A failed upload of this computer's version leaves it pending; the conflict stays.
        {"a conflict whose version is still to be sent",
         StateOf(With(kSynced, {{kSche2, "u-clinic", kClinic, true}}), dentist),
         FilesOf({{kMemorial, kWar},
                  {kSche2, kDentist},
                  {kSche2, kMeeting},
                  {kSche2, kTrip},
                  {kSche2, kClinic}}),
         4,
         {{kSche2, {0, 0, 0, 1}}},
         {At(kSche2, 4, kClinic)},
         {{dentist[0], At(kSche2, 1, kDentist), At(kSche2, 4, kClinic)}}},
        // A server's version may be of another kind: each side is found in its own file.
        {"a conflict across two files, of two, one resolved",
         StateOf(With(conflicted, {{kMemorial, "m-dentist", "2027, 1, 5,歯医者"}}),
                 {{"u-dentist", "m-dentist"}, {"u-dentist", "u-clinic"}}),
         FilesOf({{kMemorial, kWar},
                  {kMemorial, "2027, 1, 5,歯医者"},
                  {kSche2, kDentist},
                  {kSche2, kMeeting},
                  {kSche2, kTrip}}),
         6,
         {{kSche2, {0, 0, 1, 0}}},
         {},
         {{{"u-dentist", "m-dentist"},
           At(kSche2, 1, kDentist),
           At(kMemorial, 2, "2027, 1, 5,歯医者")}}},
    };
    for (const auto& c : cases) {
        const SyncStatus status = MakeStatus(c.state, c.files);
        std::array<FileChanges, kKinds.size()> changes{};
        for (const auto& [kind, file] : c.changes) {
            changes[size_t(kind)] = file;
        }
        for (Kind kind : kAllKinds) {
            EXPECT_EQ(status.files[size_t(kind)], changes[size_t(kind)])
                << c.name << ", " << FileName(kind);
        }
        EXPECT_EQ(status.synced, c.synced) << c.name;
        EXPECT_EQ(status.pending, c.pending) << c.name;
        EXPECT_EQ(status.conflicts, c.open) << c.name;
        std::vector<Conflict> stillOpen;
        for (const OpenConflict& open : c.open) {
            stillOpen.push_back(open.uids);
        }
        EXPECT_EQ(status.stillOpen, stillOpen) << c.name;
        EXPECT_EQ(status.url, c.state.url) << c.name;
        EXPECT_EQ(status.user, c.state.user) << c.name;
    }
}

// The time is the local one: these run in Tokyo's zone.
class StatusTextTest : public test::TokyoTimeTest {};

TEST_F(StatusTextTest, SaysEachItemOnALine) {
    const struct {
        const char* name;
        SyncState state;
        LocalFiles files;
        std::string expected;
    } cases[] = {
        {"everything to say",
         [] {
             SyncState state = StateOf(
                 With(kSynced, {{kSche2, "u-clinic", kClinic}, {kSche2, "u-party", kParty, true}}),
                 {{"u-dentist", "u-clinic"}});
             state.syncedAt = 1798761600 + 9 * 60;  // 2027-01-01 09:09 in Tokyo
             return state;
         }(),
         FilesOf({{kMemorial, kWar},
                  {kSche2, kDentist},
                  {kSche2, kClinic},
                  {kSche2, kParty},
                  {kSche2, "2027, 3, 3,ひな祭り"}}),
         "カレンダー: https://nas.home/dav/tanaka/nemiro/\n"
         "ユーザー: tanaka\n"
         "前回の同期: 2027-01-01 09:09\n"
         "同期した記録: 5 件\n"
         "SCHE2.DAT: 新しい記録 1 件、変えた記録 0 件、消した記録 2 件、送信待ち 1 件\n"
         "送信待ち: SCHE2.DAT:3: 2027, 2, 1,新年会\n"
         "競合: 次の 2 つの記録のどちらかを消すか直すと解けます。\n"
         "  SCHE2.DAT:1: 2027, 1, 5,歯医者（このコンピューターの版）\n"
         "  SCHE2.DAT:2: 2027, 1, 5,歯科（サーバーの版）\n"},
        {"nothing yet", SyncState{}, FilesOf({}),
         "カレンダー: （まだ決まっていません）\n"
         "ユーザー: （指定なし）\n"
         "前回の同期: まだありません\n"
         "同期した記録: 0 件\n"
         "前回の同期からのファイルの変更はありません。\n"},
        // A state file may hold any count of seconds.
        {"a time beyond the system's years",
         [] {
             SyncState state = StateOf({});
             state.syncedAt = std::numeric_limits<std::time_t>::max();
             return state;
         }(),
         FilesOf({}),
         "カレンダー: https://nas.home/dav/tanaka/nemiro/\n"
         "ユーザー: tanaka\n"
         "前回の同期: 不明（9223372036854775807）\n"
         "同期した記録: 0 件\n"
         "前回の同期からのファイルの変更はありません。\n"},
        // Neither the state nor a file may move the terminal's cursor.
        {"untrusted text escaped",
         [] {
             SyncState state = StateOf({{kSche2, "u-party", kParty, true}});
             state.url = "https://nas.home/\x1b[2J";
             state.user = "tanaka\r";
             state.syncedAt = 1798761600;
             state.entries[0].line = FormatRecordLine(DatedDay{2027, 2, 1, "\x1b[31mx"});
             return state;
         }(),
         [] {
             LocalFiles files;
             const Record record = DatedDay{2027, 2, 1, "\x1b[31mx"};
             files[size_t(kSche2)].push_back(
                 {1, FormatRecordLine(record), record, FormatRecordLine(record)});
             return files;
         }(),
         "カレンダー: https://nas.home/\\x1b[2J\n"
         "ユーザー: tanaka\\x0d\n"
         "前回の同期: 2027-01-01 09:00\n"
         "同期した記録: 0 件\n"
         "SCHE2.DAT: 新しい記録 0 件、変えた記録 0 件、消した記録 0 件、送信待ち 1 件\n"
         "送信待ち: SCHE2.DAT:1: 2027, 2, 1,\\x1b[31mx\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeStatus(c.state, c.files).Text(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace nemiro::sync
