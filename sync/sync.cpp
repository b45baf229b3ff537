/*
 * Runs one two-way sync between the data files of a folder and a CalDAV collection, a three-way
 * merge whose base is the state saved by the last sync. Sync takes the folder's lock, pairs the
 * present lines with the old entries, lists and fetches what changed on the server, and only then
 * plans: new entries go into `slots`, work for the server into `puts` and `deletes`, work for the
 * files into `appends` and marks on each LocalRecord. The plan is carried out server first, files
 * second, state last. A run that stops midway therefore leaves the old state, and the next one
 * recognises finished work by comparing content.
 */
#include "sync/sync.h"

#include <libical/ical.h>
#include <sys/random.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <unordered_map>
#include <utility>

#include "core/cp932.h"
#include "core/escape.h"
#include "core/edit.h"
#include "core/save.h"
#include "exchange/ics.h"
#include "sync/dav.h"
#include "sync/diff.h"
#include "sync/state.h"

namespace nemiro::sync {

namespace {

// The return values of Sync. kTrouble also covers a sync that went through but left single records
// behind.
constexpr int kDone = 0;
constexpr int kTrouble = 1;
// Returned only when no collection URL is known, neither from the options nor from the state.
constexpr int kUsage = 2;
// Hrefs per calendar-multiget: answers stay a few hundred kilobytes.
constexpr size_t kMultigetBatch = 200;
// One calendar object resource; anything larger is no event a file could hold.
constexpr size_t kMaxResourceBytes = size_t(1) << 20;

// Lines are held as CP932 bytes, so they are decoded before they go into a message.
std::string Shown(Kind kind, const std::string& line) {
    return std::string(FileName(kind)) + ": " + EscapeUntrusted(DecodeCp932(line));
}

// A random (version 4) UUID: RFC 7986 advises against UIDs made of what the event says.
std::string RandomUid() {
    unsigned char b[16] = {};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `got` until all 16 are there.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n > 0) {
            got += size_t(n);
        } else if (errno != EINTR) {
            break;
        }
    }
    // Byte 6 carries the version in its high four bits and byte 8 the variant in its top two: 0xff
    // becomes 0x4f in the one and 0xbf in the other. The remaining 122 bits stay as drawn.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

// Freeing a component frees its children and properties as well, so one Component on the root is
// enough, and pointers got from inside it end with it.
struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

// Takes the null of a failed parse as well as a bare VEVENT. The result is borrowed from `root`;
// only direct children are looked at, and only the first event is returned.
icalcomponent* FirstEvent(icalcomponent* root) {
    if (!root) {
        return nullptr;
    }
    if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
        return root;
    }
    return icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
}

// The _r form hands over a buffer that the caller must free, hence the copy into a string first.
std::string Serialize(icalcomponent* component) {
    char* text = icalcomponent_as_ical_string_r(component);
    std::string result = text ? text : "";
    icalmemory_free_buffer(text);
    return result;
}

// A server's event as the files see it.
struct Resource {
    // `text` keeps the whole object as the server sent it, because UpdatedEvent needs the
    // properties that a Record has no place for.
    std::string href, etag, text, uid;
    std::optional<Record> record;  // when a file can hold it
    bool cancelled = false;
    bool Holdable() const { return record && !cancelled; }
};

// Each early return still carries href and ETag, so that the caller can note the event as one no
// file can hold and skip it while its ETag stays. Such a resource has no record and is not
// Holdable.
Resource ReadResource(DavItem item) {
    Resource r{
        std::move(item.href), std::move(item.etag), std::move(item.calendarData), {}, {}, false};
    // Checked before the parser sees the text; an oversized object costs no parsing and is treated
    // as not holdable.
    if (r.text.size() > kMaxResourceBytes) {
        return r;
    }
    Component root(icalparser_parse_string(r.text.c_str()));
    icalcomponent* event = FirstEvent(root.get());
    if (!event) {
        return r;
    }
    const char* uid = icalcomponent_get_uid(event);
    r.uid = uid && *uid ? uid : r.href;  // an event without a UID is known by its href
    r.cancelled = icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
    IcsImport imported = ImportIcs(r.text);
    // Exactly one record with nothing skipped: an entry ties one href to one line. An object that
    // yields two records, or one record and a skipped part, stays on the server only.
    if (!imported.error && imported.records.size() == 1 && imported.skipped.empty()) {
        r.record = std::move(imported.records.front());
    }
    return r;
}

// Decides which of the server's properties UpdatedEvent drops. True means that our export is the
// authority for it, even when the export no longer contains it: a removed recurrence rule must
// vanish from the server's event too.
bool IsOurs(icalproperty* p, icalcomponent* ours) {
    const icalproperty_kind kind = icalproperty_isa(p);
    switch (kind) {
        case ICAL_SUMMARY_PROPERTY:
        case ICAL_DTSTART_PROPERTY:
        case ICAL_DTEND_PROPERTY:
        case ICAL_DURATION_PROPERTY:
        case ICAL_RRULE_PROPERTY:
        case ICAL_DTSTAMP_PROPERTY:
        case ICAL_SEQUENCE_PROPERTY:
            return true;
        case ICAL_UID_PROPERTY:
            // The server's event keeps its own UID; UpdatedEvent accordingly never copies ours.
            return false;
        case ICAL_X_PROPERTY: {
            const char* name = icalproperty_get_x_name(p);
            return name && std::string_view(name).starts_with("X-NEMIRO-");
        }
        default:
            // Whatever else our own export writes (the flag) is ours too.
            return icalcomponent_get_first_property(ours, kind) != nullptr;
    }
}

// The server's event with the properties we own taken from our export of the record, and every
// other one (alarms, notes, categories, time zones) kept; its SEQUENCE one higher.
std::optional<std::string> UpdatedEvent(const std::string& serverText, const std::string& ours,
                                        std::time_t now) {
    // Both trees live until the end of the function. `theirs` and `mine` point into them and are
    // not freed separately.
    Component serverRoot(icalparser_parse_string(serverText.c_str()));
    Component ourRoot(icalparser_parse_string(ours.c_str()));
    icalcomponent* theirs = FirstEvent(serverRoot.get());
    icalcomponent* mine = FirstEvent(ourRoot.get());
    // A server text that is no VCALENDAR with an event gives nothing, and Sync then sends the
    // plain export in its place.
    if (!theirs || !mine || icalcomponent_isa(serverRoot.get()) != ICAL_VCALENDAR_COMPONENT) {
        return std::nullopt;
    }
    // Read before the loop below drops SEQUENCE. A server event at 4 goes back as 5, one without
    // the property as 1.
    const int sequence = icalcomponent_get_sequence(theirs);
    // Collected first and removed afterwards, because libical keeps the position of the walk
    // inside the component and a removal during it would disturb the walk.
    std::vector<icalproperty*> drop;
    for (icalproperty* p = icalcomponent_get_first_property(theirs, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(theirs, ICAL_ANY_PROPERTY)) {
        if (IsOurs(p, mine)) {
            drop.push_back(p);
        }
    }
    for (icalproperty* p : drop) {
        icalcomponent_remove_property(theirs, p);
        // Removing a property only detaches it from the component; from then on it is ours to
        // free.
        icalproperty_free(p);
    }
    for (icalproperty* p = icalcomponent_get_first_property(mine, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(mine, ICAL_ANY_PROPERTY)) {
        const icalproperty_kind kind = icalproperty_isa(p);
        // The UID stays the server's, while DTSTAMP and SEQUENCE are added once below. Copying
        // them here would leave the event with two of each.
        if (kind != ICAL_UID_PROPERTY && kind != ICAL_DTSTAMP_PROPERTY &&
            kind != ICAL_SEQUENCE_PROPERTY) {
            // A clone, since the original belongs to `ourRoot` and is freed with it.
            icalcomponent_add_property(theirs, icalproperty_new_clone(p));
        }
    }
    icalcomponent_add_property(theirs, icalproperty_new_dtstamp(icaltime_from_timet_with_zone(
                                           now, 0, icaltimezone_get_utc_timezone())));
    icalcomponent_add_property(theirs, icalproperty_new_sequence(sequence + 1));
    return Serialize(serverRoot.get());
}

// One record of a file as sync found it, and what happens to it.
struct LocalRecord {
    Kind kind = Kind::Memorial;
    size_t number = 0;  // its line in the file, from 1
    // Number and bytes together name the line for ChangeLines, so the bytes must be those read,
    // not the canonical form used for comparing.
    std::string bytes;  // the line as it is
    Record record;
    std::string line;  // canonical
    // An index into `slots` in Sync. At -1 the line has no entry yet, and a fresh line still at -1
    // after all pairing is sent as new.
    int slot = -1;     // its entry in the new state, if it has one
    // Marks set while merging and carried out by ApplyToFiles; `removed` takes precedence over
    // `replacement`.
    bool removed = false;
    std::optional<Record> replacement;
};

// A server record to be added at the end of its kind's file, with the index of the entry that the
// new state gets for it.
struct Append {
    Kind kind;
    Record record;
    int slot;
};

struct Put {
    int slot;
    Record record;
    std::string ifMatch;     // empty: a new resource (If-None-Match: *)
    std::string serverText;  // the server's event to update, for an If-Match
    std::string message;
    // Points into the vectors of LocalSide, which must not grow or shrink once ReadLocal has
    // filled them.
    LocalRecord* local;
    SyncEntry before;  // the entry to keep when an update fails
    // Kept apart from `ifMatch`, which is overwritten with "-" for a put that is not sent; giving
    // up the put still has to know whether it was a creation.
    bool create = false;
};

// Holds a full copy of the entry, so that a deletion the server did not accept can go back into
// the new state and be tried again.
struct Delete {
    SyncEntry entry;
    std::string message;
};

// The server's side of an old entry: ETag as remembered, another ETag, or no longer there.
enum class Remote { Same, Changed, Gone };

// The kind goes in front so that equal lines in two different files do not count as the same
// record.
std::string Key(Kind kind, const std::string& line) {
    return std::string(1, char('0' + int(kind))) + line;
}

// Talks to the controlling terminal rather than to standard input and output, so the prompt does
// not mix with redirected output. Without a terminal the password is empty.
std::string ReadPassword(const std::string& user, const std::string& url) {
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) {
        return {};
    }
    std::fprintf(tty, "%s のパスワード（%s）: ", user.empty() ? "サーバー" : user.c_str(),
                 url.c_str());
    std::fflush(tty);
    termios old{};
    const bool terminal = tcgetattr(fileno(tty), &old) == 0;
    if (terminal) {
        termios silent = old;
        silent.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also throws away input typed before the prompt.
        tcsetattr(fileno(tty), TCSAFLUSH, &silent);
    }
    std::string password;
    for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';) {
        password += char(c);
    }
    if (terminal) {
        tcsetattr(fileno(tty), TCSAFLUSH, &old);
    }
    std::fputs("\n", tty);
    std::fclose(tty);
    return password;
}

// The first line of the command's standard output.
std::optional<std::string> RunPasswordCommand(const std::string& command, std::ostream& err) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        err << "nemiro-cli: パスワードのコマンドを実行できません。\n";
        return std::nullopt;
    }
    std::string password;
    for (int c; (c = std::fgetc(pipe)) != EOF && c != '\n' && password.size() < 4096;) {
        password += char(c);
    }
    // The rest of the output is read and dropped. Closing the pipe early could kill a command that
    // is still writing with SIGPIPE, and its status would then look like a failure.
    while (std::fgetc(pipe) != EOF) {
    }
    const int status = ::pclose(pipe);
    // A command that ends its line with CR LF leaves the CR behind, as only the LF ends the loop
    // above.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    // Whatever a failed command printed is not used; Sync stops before its first request.
    if (status != 0) {
        err << "nemiro-cli: パスワードのコマンドが失敗しました（終了状態 " << status << "）。\n";
        return std::nullopt;
    }
    return password;
}

std::string HttpProblem(const Response& response, const std::string& what) {
    // Without an HTTP status the reason is in `error`, which is passed on as it is.
    if (response.status == 0) {
        return what + ": " + response.error;
    }
    if (response.status == 401) {
        return what +
               ": 認証に失敗しました（HTTP 401）。ユーザー名とパスワードを確かめてください。";
    }
    if (response.status == 404) {
        return what +
               ": カレンダーのコレクションが見つかりません（HTTP 404）。URL を確かめてください。";
    }
    return what + ": サーバーが HTTP " + std::to_string(response.status) + " を返しました。";
}

const std::vector<std::string> kXmlHeaders = {"Content-Type: application/xml; charset=utf-8",
                                              "Depth: 1"};

// The records of the files, paired with the last sync's by a line diff of each file.
struct LocalSide {
    // The other two members point into these vectors. A map does not move its nodes when a kind is
    // added, and ReadLocal takes addresses only after a kind's vector is complete.
    std::map<Kind, std::vector<LocalRecord>> records;
    std::vector<LocalRecord*> ofEntry;  // per entry of the state: its line now, or none
    std::vector<LocalRecord*> fresh;    // lines new since the last sync
};

// False, said on `err`, when a file cannot be read or a file that held records holds none
// (unless `force`).
bool ReadLocal(const std::filesystem::path& folder, const SyncState& state, bool force,
               LocalSide& side, std::ostream& err) {
    // Points into `state.entries`, which must keep its size and place; the index computed further
    // down depends on it.
    std::map<Kind, std::vector<const SyncEntry*>> baseOf;
    for (const SyncEntry& entry : state.entries) {
        baseOf[entry.kind].push_back(&entry);
    }
    side.ofEntry.assign(state.entries.size(), nullptr);
    for (Kind kind : kAllKinds) {
        FileBytes file = ReadFileBytes(DataFilePath(folder, kind));
        // A missing file counts as one without records. If the last sync knew records of this
        // kind, the check below then stops the run.
        if (file.error && file.error->error != ENOENT) {
            err << "nemiro-cli: " << DescribeFileError(*file.error) << "（何も変えていません）\n";
            return false;
        }
        std::vector<LocalRecord>& records = side.records[kind];
        size_t number = 0;
        ForEachLine(file.bytes, [&](std::string_view line) {
            // Counts every line, also those that hold no record, because this is the number by
            // which ChangeLines finds the line. A line that does not parse gets no LocalRecord, so
            // it is neither sent nor altered.
            ++number;
            if (std::optional<Record> record = ParseRecordLine(kind, line)) {
                std::string canonical = FormatRecordLine(*record);
                records.push_back({kind, number, std::string(line), std::move(*record),
                                   std::move(canonical), -1, false, std::nullopt});
            }
        });
        const std::vector<const SyncEntry*>& base = baseOf[kind];
        // An emptied file would read as the wish to delete all its events on the server, so this
        // needs `force`. A file that never held synced records passes, since its `base` is empty.
        if (!base.empty() && records.empty() && !force) {
            err << "nemiro-cli: " << DataFilePath(folder, kind).string() << " に前回の同期で "
                << base.size()
                << " 件あった記録が 1 件もありません。サーバーから全部を消すことになるため、"
                   "同期しません（そのとおりなら --force を付けて実行してください）。\n";
            return false;
        }
        std::vector<std::string> baseLines, currentLines;
        for (const SyncEntry* entry : base) {
            baseLines.push_back(entry->line);
        }
        for (const LocalRecord& record : records) {
            currentLines.push_back(record.line);
        }
        // Both sides are canonical lines, so a difference in spelling that FormatRecordLine evens
        // out is no change. A line edited in place is paired with its old entry by its position in
        // the gap and shows up as a change, not as a deletion and an addition.
        const std::vector<size_t> match = MatchLines(baseLines, currentLines);
        for (size_t i = 0; i < records.size(); ++i) {
            if (match[i] == kNoLine) {
                side.fresh.push_back(&records[i]);
            } else {
                // Turns the pointer back into an index over all kinds. With three entries of a
                // first kind before it, base[1] of the second kind is entry 4.
                side.ofEntry[size_t(base[match[i]] - state.entries.data())] = &records[i];
            }
        }
    }
    return true;
}

// The files' share of a sync: lines changed in place first, additions after, so that a record
// moved to another file is never in both. False when a file could not be changed (said on
// `err`); the lines already changed then stay, and the next sync resumes from them.
bool ApplyToFiles(const std::filesystem::path& folder,
                  const std::map<Kind, std::vector<LocalRecord>>& locals,
                  const std::vector<Append>& appends, std::ostream& err) {
    bool filesOk = true;
    for (Kind kind : kAllKinds) {
        std::vector<LineChange> changes;
        for (const LocalRecord& local : locals.at(kind)) {
            if (local.removed) {
                changes.push_back({{local.number, local.bytes}, std::nullopt});
            } else if (local.replacement) {
                changes.push_back({{local.number, local.bytes}, local.replacement});
            }
        }
        if (changes.empty()) {
            continue;
        }
        const EditResult result = ChangeLines(folder, kind, changes);
        if (result.error) {
            err << "nemiro-cli: " << DescribeFileError(*result.error) << "\n";
            filesOk = false;
        } else if (result.changedOutside) {
            err << "nemiro-cli: " << DataFilePath(folder, kind).string()
                << " が同期の途中でほかのプログラムに変えられたため、サーバーからの変更を書き込んで"
                   "いません。"
                   "もう一度 nemiro-cli sync を実行してください。\n";
            // The other files are still changed after a failure, but the additions below are then
            // skipped.
            filesOk = false;
        }
    }
    for (Kind kind : kAllKinds) {
        std::string added;
        for (const Append& a : appends) {
            if (a.kind == kind) {
                added += FormatRecordLine(a.record) + "\r\n";
            }
        }
        // One failure anywhere holds back additions to the files that follow. The state is not
        // written then, so the next sync finds the missing records again.
        if (added.empty() || !filesOk) {
            continue;
        }
        const std::optional<FileError> error =
            ChangeDataFile(folder, kind, [&](std::string_view current) {
                std::string bytes(current);
                // The first new record would otherwise run on from a last line that has no line
                // end: "A" plus "B" must become "A", CR LF, "B", CR LF. The addition goes onto the
                // bytes the file has at this moment, not onto those ReadLocal saw.
                if (!bytes.empty() && bytes.back() != '\n') {
                    bytes += "\r\n";
                }
                return std::optional<std::string>(bytes + added);
            });
        if (error) {
            err << "nemiro-cli: " << DescribeFileError(*error) << "\n";
            filesOk = false;
        }
    }
    return filesOk;
}

}  // namespace

// Up to the first PUT the function only reads and plans, so each return before that point leaves
// server and data files as they were. The steps share their plan through local variables that the
// lambdas capture by reference.
int Sync(const std::filesystem::path& folder, const Options& options, std::ostream& out,
         std::ostream& err) {
    const std::time_t now = std::time(nullptr);
    std::error_code ignored;
    // Asked before the lock is taken, because StateLock creates its file and a mere usage error
    // should not leave one in the folder.
    if (!options.url && !std::filesystem::exists(folder / kStateFileName, ignored)) {
        err << "nemiro-cli: 初めての同期では --url でカレンダーのコレクションの URL "
               "を指定してください。\n"
               "使い方: nemiro-cli sync [--url URL] [--user NAME] [--dry-run] [--folder DIR]\n";
        return kUsage;
    }
    // Held until Sync returns, whichever way, so reading and writing the state are covered by one
    // lock.
    StateLock lock(folder);
    if (lock.error() != 0) {
        err << "nemiro-cli: "
            << (lock.error() == EWOULDBLOCK
                    ? std::string("このフォルダーの同期がほかで動いています。終わってからもう一度実"
                                  "行してください。")
                    : (folder / kStateFileName).string() + ".lock を開けません。理由：" +
                          ReasonText(lock.error()))
            << "\n";
        return kTrouble;
    }
    StateRead read = ReadState(folder);
    if (read.error) {
        err << "nemiro-cli: " << DescribeFileError(*read.error) << "\n";
        return kTrouble;
    }
    // An unreadable state is not treated as a first sync: without the base, old deletions and
    // edits would all look like new records.
    if (read.malformed) {
        err << "nemiro-cli: " << (folder / kStateFileName).string()
            << " は同期の状態のファイルとして読めません。何も変えていません。\n";
        return kTrouble;
    }
    SyncState state = std::move(read.state);
    if (options.url) {
        // With the closing slash in place, the same collection given with and without it compares
        // equal.
        const std::string url = CollectionUrl(*options.url);
        // The hrefs, ETags and token in the state belong to one collection. Compared with another,
        // all entries would seem deleted there.
        if (!state.url.empty() && state.url != url) {
            err << "nemiro-cli: このフォルダーは " << state.url
                << " と同期しています。別のコレクションと同期するには、"
                << (folder / kStateFileName).string()
                << " を別の場所に移してから --url を指定してください。\n";
            return kTrouble;
        }
        state.url = url;
    }
    // Reached when a state file exists but names no collection.
    if (state.url.empty()) {
        err << "nemiro-cli: 初めての同期では --url でカレンダーのコレクションの URL "
               "を指定してください。\n"
               "使い方: nemiro-cli sync [--url URL] [--user NAME] [--dry-run] [--folder DIR]\n";
        return kUsage;
    }
    if (const std::optional<std::string> problem = CheckCollectionUrl(state.url)) {
        err << "nemiro-cli: " << *problem << "\n";
        return kTrouble;
    }
    if (options.user) {
        state.user = *options.user;
    }

    // The files as they are now, and each record's place against the last sync.
    LocalSide here;
    // Local trouble ends the run before any request is sent.
    if (!ReadLocal(folder, state, options.force, here, err)) {
        return kTrouble;
    }
    std::map<Kind, std::vector<LocalRecord>>& locals = here.records;
    std::vector<LocalRecord*>& localOfEntry = here.ofEntry;
    std::vector<LocalRecord*>& fresh = here.fresh;

    // The server: what changed since the token, or everything.
    Connection connection(state.url);
    Credentials credentials{state.user, std::nullopt};
    if (options.passwordCommand) {
        credentials.password = RunPasswordCommand(*options.passwordCommand, err);
        if (!credentials.password) {
            return kTrouble;
        }
    }
    connection.SetCredentials(credentials);
    // All requests go through here, so a 401 at any of them can ask for the password. That happens
    // once at most: afterwards `password` is set, even if it is empty, and a further 401 is handed
    // to the caller.
    auto send = [&](const std::string& method, const std::string& href,
                    const std::vector<std::string>& headers, const std::string& body) {
        Response response = connection.Send(method, href, headers, body);
        if (response.status == 401 && !credentials.password && isatty(STDIN_FILENO)) {
            credentials.password = ReadPassword(state.user, state.url);
            connection.SetCredentials(credentials);
            response = connection.Send(method, href, headers, body);
        }
        return response;
    };
    const std::string what = "nemiro-cli: " + state.url;
    bool full = state.token.empty();
    Response listing = send("REPORT", "", kXmlHeaders, SyncCollectionBody(state.token));
    // 401, 404 and no answer are troubles of login, address or network that a new listing would
    // not cure. Any other refusal of a request with a token is taken to be about the token.
    if (!full && listing.status != 207 && listing.status != 401 && listing.status != 404 &&
        listing.status != 0) {
        full = true;  // the token is no longer valid: start again from a full listing
        listing = send("REPORT", "", kXmlHeaders, SyncCollectionBody(""));
    }
    bool viaToken = true;
    if (full && listing.status != 207 && listing.status != 401 && listing.status != 404 &&
        listing.status != 0) {
        // The ETag listing gives no token to go on from, so an empty one is saved and the next
        // sync lists everything again.
        viaToken = false;  // no sync-collection: ETags of everything
        listing = send("PROPFIND", "", kXmlHeaders, PropfindEtagsBody());
    }
    if (listing.status != 207) {
        err << HttpProblem(listing, what) << "何も変えていません。\n";
        return kTrouble;
    }
    Multistatus listed = ParseMultistatus(listing.body);
    if (!listed.ok) {
        err << what
            << ": サーバーの応答が WebDAV の multistatus ではありません。何も変えていません。\n";
        return kTrouble;
    }

    // Maps the server's names to indexes in `state.entries`; hrefs are compared as plain strings.
    std::unordered_map<std::string, size_t> entryOfHref;
    for (size_t i = 0; i < state.entries.size(); ++i) {
        entryOfHref[state.entries[i].href] = i;
    }
    std::unordered_map<std::string, std::string> serverOnly, knownServerOnly;  // href → ETag
    for (const ServerOnly& s : state.serverOnly) {
        knownServerOnly[s.href] = s.etag;
    }
    // A token answer names only changes, so the known events without a place in a file are carried
    // over. A full listing builds the set anew, and those that vanished drop out by themselves.
    if (!full) {
        serverOnly = knownServerOnly;
    }
    // What silence means depends on the listing: in a full one an entry not listed is gone, in a
    // token answer it is unchanged.
    std::vector<Remote> remote(state.entries.size(), full ? Remote::Gone : Remote::Same);
    std::vector<std::string> toFetch;
    std::unordered_map<std::string, std::string> listedEtag;
    for (DavItem& item : listed.items) {
        // An href outside the collection gets no further, so it is neither fetched nor matched
        // with an entry.
        if (!connection.Resolve(item.href)) {
            continue;
        }
        const auto known = entryOfHref.find(item.href);
        if (item.removed) {
            if (known != entryOfHref.end()) {
                remote[known->second] = Remote::Gone;
            }
            serverOnly.erase(item.href);
            continue;
        }
        listedEtag[item.href] = item.etag;
        if (known != entryOfHref.end()) {
            const SyncEntry& entry = state.entries[known->second];
            const LocalRecord* local = localOfEntry[known->second];
            // A deleted line counts as a change here, but when the ETag is still the old one it
            // needs no fetch: the DELETE gets by with entry and ETag.
            const bool changedHere = !local || local->line != entry.line;
            remote[known->second] = item.etag == entry.etag ? Remote::Same : Remote::Changed;
            // A change here updates the server's event: fetched to keep what we do not own.
            if (item.etag != entry.etag || (local && changedHere)) {
                toFetch.push_back(item.href);
            }
            continue;
        }
        const auto left = knownServerOnly.find(item.href);
        if (left != knownServerOnly.end() && left->second == item.etag) {
            serverOnly[item.href] = item.etag;  // still as it was: not fetched again
            continue;
        }
        // Unknown, or with a new ETag. What is fetched decides afterwards whether the event goes
        // into a file or back into `serverOnly`.
        serverOnly.erase(item.href);
        toFetch.push_back(item.href);
    }
    if (!full) {
        // Unchanged on the server, changed here: the server's event is still needed.
        for (size_t i = 0; i < state.entries.size(); ++i) {
            const LocalRecord* local = localOfEntry[i];
            // Entries the listing did mention were queued above if they needed it; the check on
            // `listedEtag` keeps an href from being fetched twice.
            if (remote[i] == Remote::Same && local && local->line != state.entries[i].line &&
                !listedEtag.count(state.entries[i].href)) {
                toFetch.push_back(state.entries[i].href);
            }
        }
    }
    // The counterpart of the check in ReadLocal, for the other direction. The test for entries
    // comes first because all_of is true for an empty range, and a first sync has nothing to lose.
    const bool serverEmptied =
        !state.entries.empty() &&
        std::all_of(remote.begin(), remote.end(), [](Remote r) { return r == Remote::Gone; });
    if (serverEmptied && !options.force) {
        err << what << ": 前回の同期でサーバーにあった " << state.entries.size()
            << " 件の予定が 1 件もありません（URL "
               "の誤り、または空にされたカレンダー）。ファイルから全部を消すことになるため、"
               "同期しません（そのとおりなら --force を付けて実行してください）。\n";
        return kTrouble;
    }

    std::unordered_map<std::string, Resource> fetched;
    // Matters after a 412: if that later fetch fails, the token is not saved, and the next sync
    // starts from a full listing so that no change is passed over.
    bool allReceived = true;
    auto fetch = [&](const std::vector<std::string>& hrefs) {
        // 450 hrefs make requests of 200, 200 and 50. With none to fetch no request is sent and
        // the result is true.
        for (size_t start = 0; start < hrefs.size(); start += kMultigetBatch) {
            const std::vector<std::string> batch(
                hrefs.begin() + long(start),
                hrefs.begin() + long(std::min(hrefs.size(), start + kMultigetBatch)));
            const Response response = send("REPORT", "", kXmlHeaders, MultigetBody(batch));
            Multistatus got =
                response.status == 207 ? ParseMultistatus(response.body) : Multistatus{};
            if (!got.ok) {
                err << HttpProblem(response, what) << "\n";
                allReceived = false;
                return false;
            }
            for (DavItem& item : got.items) {
                // Events that are gone or came without data are left out, so a missing href in
                // `fetched` is how callers notice them.
                if (!item.removed && !item.calendarData.empty()) {
                    // Copied first, because ReadResource takes the item by value and moving it
                    // empties its href.
                    std::string href = item.href;
                    fetched[href] = ReadResource(std::move(item));
                }
            }
        }
        return true;
    };
    if (!fetch(toFetch)) {
        err << "何も変えていません。\n";
        return kTrouble;
    }

    // The new state's entries, and what to do on both sides.
    std::vector<SyncEntry> slots;
    // Planned only; nothing in these lists takes effect before the dry run has had its chance to
    // leave.
    std::vector<Append> appends;
    std::vector<Put> puts;
    std::vector<Delete> deletes;
    std::vector<std::string> received;  // messages of local changes
    std::vector<std::string> notSynced;
    size_t sentCount = 0, receivedCount = 0, deletedCount = 0, conflictCount = 0;
    // An upload that did not happen: a new record stays new, a change stays a change.
    auto abandon = [&](const Put& put) {
        // The empty UID makes the final pass leave the entry out, so the line is new again next
        // time. In the other case the old line and ETag return, and the next run sees the same
        // difference.
        if (put.create) {
            slots[size_t(put.slot)].uid.clear();
        } else {
            slots[size_t(put.slot)] = put.before;
        }
    };
    // Gives out an index, not a reference, because `slots` keeps growing while indexes are in use.
    auto newSlot = [&](SyncEntry entry) {
        slots.push_back(std::move(entry));
        return int(slots.size() - 1);
    };
    auto upload = [&](LocalRecord* local, SyncEntry entry, std::string ifMatch,
                      std::string serverText, const std::string& label) {
        // Saved before line and kind are overwritten: this is the base that a failed or refused
        // upload falls back to.
        const SyncEntry before = entry;
        entry.line = local->line;
        entry.kind = local->kind;
        local->slot = newSlot(std::move(entry));
        // Has to be read before `ifMatch` is moved away on the next line.
        const bool create = ifMatch.empty();
        puts.push_back({local->slot, local->record, std::move(ifMatch), std::move(serverText),
                        label + Shown(local->kind, local->line), local, before, create});
    };
    auto uploadNew = [&](LocalRecord* local, const std::string& label) {
        // The file name is the UID, so "/user/calendar/" gives "/user/calendar/", the UID and
        // ".ics". The ETag stays empty until the PUT is answered, and the empty precondition makes
        // it a creation.
        const std::string uid = RandomUid();
        upload(local, {local->kind, uid, UrlPath(state.url) + uid + ".ics", "", local->line}, "",
               "", label);
    };
    auto bring = [&](const Resource& res, SyncEntry entry, const std::string& label) {
        // Needs a resource with a record; callers test Holdable first. The kind comes from the
        // record, so an event that now belongs to another file lands there. Counting is left to
        // the caller.
        const Kind kind = KindOf(*res.record);
        entry = {kind, res.uid.empty() ? entry.uid : res.uid, res.href, res.etag,
                 FormatRecordLine(*res.record)};
        appends.push_back({kind, *res.record, newSlot(entry)});
        received.push_back(label + Shown(kind, entry.line));
    };
    // A multimap, since a file may hold the same line twice; each lookup uses up one of them.
    std::unordered_multimap<std::string, LocalRecord*> freshByKey;
    for (LocalRecord* local : fresh) {
        freshByKey.emplace(Key(local->kind, local->line), local);
    }
    auto takeFresh = [&](const std::string& key) -> LocalRecord* {
        const auto found = freshByKey.find(key);
        if (found == freshByKey.end()) {
            return nullptr;
        }
        LocalRecord* local = found->second;
        freshByKey.erase(found);
        return local;
    };
    // New on the server: by href, those no entry knows.
    std::vector<Resource*> arrivals;
    std::unordered_multimap<std::string, Resource*> arrivalByKey;
    // Pointers into `fetched` stay valid while nothing is erased. It is cleared only after a 412,
    // when arrivals are no longer used.
    for (auto& [href, res] : fetched) {
        if (entryOfHref.count(href)) {
            continue;
        }
        if (!res.Holdable()) {
            serverOnly[href] = res.etag;
            continue;
        }
        arrivals.push_back(&res);
        arrivalByKey.emplace(Key(KindOf(*res.record), FormatRecordLine(*res.record)), &res);
    }
    std::unordered_map<const Resource*, LocalRecord*> pairedArrival;
    auto takeArrival = [&](const std::string& key) -> Resource* {
        // Finds but does not reserve: the caller has to enter the result in `pairedArrival`, which
        // also keeps the later pass over the arrivals from bringing it again.
        for (auto [it, end] = arrivalByKey.equal_range(key); it != end; ++it) {
            if (!pairedArrival.count(it->second)) {
                return it->second;
            }
        }
        return nullptr;
    };

    // One record whose server event changed (or answered 412): merged against its base.
    auto changedThere = [&](SyncEntry entry, LocalRecord* local, const Resource& res) {
        // The event can no longer be kept in a file. An unchanged line goes, following the server;
        // an edited one is not thrown away but sent as a new event under a new UID, and the
        // server's stays as it is.
        if (!res.Holdable()) {
            serverOnly[res.href] = res.etag;
            if (local && local->line == entry.line) {
                local->removed = true;
                received.push_back("削除: " + Shown(local->kind, local->line) +
                                   "（サーバーでファイルに入らない予定に変わりました）");
                ++deletedCount;
            } else if (local) {
                uploadNew(local, "送信: ");
            }
            return;
        }
        const Kind kind = KindOf(*res.record);
        const std::string line = FormatRecordLine(*res.record);
        // Both sides arrived at the same record: only the ETag needs learning, nothing is sent or
        // written.
        if (local && local->kind == kind && local->line == line) {
            entry.etag = res.etag;
            entry.line = line;
            local->slot = newSlot(std::move(entry));
            return;
        }
        if (local && local->line == entry.line) {
            ++receivedCount;
            // Within one file the line is replaced where it stands. If the kind changed, the line
            // is removed here and the record appended to the other file.
            if (kind == local->kind) {
                local->replacement = *res.record;
                entry.etag = res.etag;
                entry.line = line;
                local->slot = newSlot(std::move(entry));
                received.push_back("受信: " + Shown(kind, line));
            } else {
                local->removed = true;
                bring(res, entry, "受信: ");
            }
            return;
        }
        // Deleted here but changed there: the change wins and the record comes back.
        if (!local) {
            ++receivedCount;
            bring(res, entry, "受信: ");
            return;
        }
        // Changed on both sides: both stay, the local one as a new event.
        conflictCount += 2;
        // The server's version keeps the entry's identity, while the local line gets a UID and
        // href of its own, so neither overwrites the other.
        bring(res, entry, "競合: ");
        // Relies on `bring` having just added its message at the end, as the line after next
        // relies on uploadNew for `puts`.
        received.back() += "（サーバーの版を加えました）";
        uploadNew(local, "競合: ");
        puts.back().message += "（このコンピューターの版）";
    };

    for (size_t i = 0; i < state.entries.size(); ++i) {
        const SyncEntry& entry = state.entries[i];
        LocalRecord* local = localOfEntry[i];
        // Two flags span the cases below: what happened here, and in `r` what happened there. `r`
        // is a copy so that the fetched data can correct the listing.
        const bool changedHere = !local || local->line != entry.line;
        Remote r = remote[i];
        const auto got = fetched.find(entry.href);
        if (r == Remote::Changed && got == fetched.end()) {
            r = Remote::Gone;  // removed between the listing and the fetch
        }
        if (r == Remote::Same && got != fetched.end() && got->second.etag != entry.etag) {
            r = Remote::Changed;  // changed since the listing
        }
        if (r == Remote::Same) {
            if (!local) {
                // The saved ETag goes along as a precondition, so an event edited since the last
                // sync is not deleted.
                deletes.push_back(
                    {entry, "削除: " + Shown(entry.kind, entry.line) + "（サーバーから）"});
            } else if (!changedHere) {
                local->slot = newSlot(entry);
            } else if (got != fetched.end() && got->second.etag == entry.etag) {
                // The fetched text has the ETag sent as precondition, so the update is built on
                // the very version it replaces.
                upload(local, entry, entry.etag, got->second.text, "送信: ");
            } else {
                notSynced.push_back(Shown(local->kind, local->line) +
                                    ": サーバーの予定を取得できません。");
                // The old entry is kept unchanged, so the edit still differs from it next time and
                // is tried again.
                local->slot = newSlot(entry);
            }
            continue;
        }
        if (r == Remote::Gone) {
            // Deleted there and untouched here: the line follows. An entry without an ETag does
            // not count as deleted there and is sent again instead.
            if (local && !changedHere && !entry.etag.empty()) {
                local->removed = true;
                received.push_back("削除: " + Shown(local->kind, local->line) +
                                   "（サーバーで削除）");
                ++deletedCount;
            } else if (local) {
                SyncEntry again = entry;
                // An edit outlives the deletion on the server. Clearing the ETag makes the upload
                // a creation under the same UID and href.
                again.etag.clear();
                upload(local, again, "", "", "送信: ");
            }
            // Gone on both sides, the entry gets no slot and so disappears from the new state.
            continue;
        }
        // `got` is valid here: a change without fetched data was turned into Gone above.
        const Resource& res = got->second;
        if (res.Holdable() && changedHere) {
            const std::string key = Key(KindOf(*res.record), FormatRecordLine(*res.record));
            // An earlier sync stopped after adding the server's version here: that line is it.
            if (LocalRecord* same = takeFresh(key)) {
                // The entry passes to the line that already equals the server's version. Its
                // former partner, the edited local line, joins the fresh ones and is sent as a new
                // event further down.
                if (local) {
                    fresh.push_back(local);
                    freshByKey.emplace(Key(local->kind, local->line), local);
                }
                changedThere(entry, same, res);
                continue;
            }
            // An earlier sync stopped after sending this line as a new event: the server's
            // version is what is left to bring here.
            if (local) {
                if (Resource* sent = takeArrival(Key(local->kind, local->line))) {
                    // The local line takes the identity of the event already sent for it, and the
                    // entry goes on without a line, so the server's version is appended.
                    pairedArrival[sent] = local;
                    local->slot =
                        newSlot({local->kind, sent->uid, sent->href, sent->etag, local->line});
                    changedThere(entry, nullptr, res);
                    continue;
                }
            }
        }
        changedThere(entry, local, res);
    }

    // New on one side only, or on both as the same record (a second computer's first sync,
    // or a sync that stopped after sending): paired by content.
    for (Resource* res : arrivals) {
        if (pairedArrival.count(res)) {
            continue;
        }
        const Kind kind = KindOf(*res->record);
        const std::string line = FormatRecordLine(*res->record);
        // The same record on both sides with no common history: the line adopts the server's UID,
        // href and ETag, and nothing is sent or written. Two equal lines need two equal events; a
        // second line without a partner is uploaded.
        if (LocalRecord* local = takeFresh(Key(kind, line))) {
            local->slot = newSlot({kind, res->uid, res->href, res->etag, line});
            continue;
        }
        ++receivedCount;
        bring(*res, {kind, res->uid, res->href, res->etag, line}, "受信: ");
    }
    for (LocalRecord* local : fresh) {
        // Lines paired by content have a slot by now and are passed over.
        if (local->slot < 0 && !local->removed) {
            uploadNew(local, "送信: ");
        }
    }

    // What the files cannot be: exported or not at all.
    std::vector<std::string> bodies(puts.size());
    // `bodies` runs parallel to `puts`. It is filled before the dry run leaves, so that a trial
    // also reports the records that cannot be sent.
    for (size_t i = 0; i < puts.size(); ++i) {
        Put& put = puts[i];
        const SyncEntry& entry = slots[size_t(put.slot)];
        SourceRecord source{put.record, put.local->number, EventIdentity{entry.uid, now, 0}};
        IcsExport exported = ExportIcs({source});
        if (!exported.leftOut.empty()) {
            notSynced.push_back(DataFilePath(folder, put.local->kind).string() + ":" +
                                std::to_string(put.local->number) +
                                ": 日付にならないため送信しません。");
            // The mark works only because it is checked before each use of `ifMatch`; it must
            // never reach sendPut, which would send it as a precondition.
            put.ifMatch = "-";  // marks it as not sent
            continue;
        }
        // An update is merged into the server's event to keep alarms and notes. A creation has
        // nothing to keep and goes out as exported.
        if (!put.ifMatch.empty()) {
            std::optional<std::string> updated = UpdatedEvent(put.serverText, exported.text, now);
            bodies[i] = updated ? std::move(*updated) : std::move(exported.text);
        } else {
            bodies[i] = std::move(exported.text);
        }
    }

    const bool terminal = isatty(STDERR_FILENO);
    if (options.dryRun) {
        for (size_t i = 0; i < puts.size(); ++i) {
            if (puts[i].ifMatch != "-") {
                out << puts[i].message << "\n";
                ++sentCount;
            }
        }
        for (const Delete& d : deletes) {
            out << d.message << "\n";
        }
        for (const std::string& message : received) {
            out << message << "\n";
        }
        for (const std::string& problem : notSynced) {
            err << "nemiro-cli: " << problem << "\n";
        }
        out << "送信 " << sentCount << " 件、受信 " << receivedCount << " 件、削除 "
            << deletedCount + deletes.size() << " 件、競合 " << conflictCount
            << " 件になります（試しに調べただけで、どちらも何も変えていません）。\n";
        return notSynced.empty() ? kDone : kTrouble;
    }

    // The server first, each change with its precondition.
    bool connected = true;
    std::vector<std::pair<size_t, std::string>> refused;  // 412: (put, href)
    const size_t total = puts.size() + deletes.size();
    size_t done = 0;
    auto progress = [&]() {
        ++done;
        if (terminal && total >= 50 && (done % 10 == 0 || done == total)) {
            err << "\r同期中 " << done << "/" << total << std::flush;
            if (done == total) {
                err << "\r\033[K" << std::flush;
            }
        }
    };
    auto sendPut = [&](size_t i) {
        Put& put = puts[i];
        SyncEntry& entry = slots[size_t(put.slot)];
        // After one request without an answer the remaining ones are not tried, which spares a
        // wait for each. They are reported and left for the next sync.
        if (!connected) {
            notSynced.push_back(Shown(put.local->kind, put.local->line) +
                                ": 送信できませんでした。");
            abandon(put);
            return;
        }
        std::vector<std::string> headers = {
            "Content-Type: text/calendar; charset=utf-8",
            put.ifMatch.empty() ? "If-None-Match: *" : "If-Match: " + put.ifMatch};
        const Response response = send("PUT", entry.href, headers, bodies[i]);
        if (response.status >= 200 && response.status < 300) {
            // Written into the slot through the reference. A server may answer without an ETag;
            // the entry is then saved with an empty one, and the next listing shows it as changed.
            entry.etag = response.etag;
            out << put.message << "\n";
            ++sentCount;
        } else if (response.status == 412) {
            // Not given up yet: the server's present version is fetched below and merged.
            refused.emplace_back(i, entry.href);
        } else {
            connected = response.status != 0;
            notSynced.push_back(Shown(put.local->kind, put.local->line) + ": " +
                                HttpProblem(response, "送信できませんでした"));
            abandon(put);
        }
    };
    std::vector<SyncEntry> keptDeletes;
    std::vector<size_t> refusedDeletes;
    for (size_t i = 0; i < puts.size(); ++i) {
        if (puts[i].ifMatch == "-") {
            abandon(puts[i]);
            continue;
        }
        sendPut(i);
        progress();
    }
    for (size_t i = 0; i < deletes.size(); ++i) {
        const Delete& d = deletes[i];
        Response response;
        if (connected) {
            response = send("DELETE", d.entry.href, {"If-Match: " + d.entry.etag}, "");
        }
        // 404 is as good as success, since the event was to disappear anyway.
        if ((response.status >= 200 && response.status < 300) || response.status == 404) {
            out << d.message << "\n";
            ++deletedCount;
        } else if (response.status == 412) {
            refusedDeletes.push_back(i);
        } else {
            connected = connected && response.status != 0;
            // Status 0 with no error text means that the request was never made because the
            // connection had already failed.
            notSynced.push_back(Shown(d.entry.kind, d.entry.line) + ": " +
                                (response.status == 0 && response.error.empty()
                                     ? std::string("削除を送信できませんでした。")
                                     : HttpProblem(response, "削除を送信できませんでした")));
            // The entry returns to the new state without a line to match it, which is how the next
            // sync knows that the deletion is still due.
            keptDeletes.push_back(d.entry);
        }
        progress();
    }
    // 412: the server's event changed meanwhile. Fetched, and merged as a change there.
    if (!refused.empty() || !refusedDeletes.empty()) {
        std::vector<std::string> hrefs;
        for (const auto& [i, href] : refused) {
            hrefs.push_back(href);
        }
        for (size_t i : refusedDeletes) {
            hrefs.push_back(deletes[i].entry.href);
        }
        // What was fetched earlier is outdated for these hrefs; without clearing, a failed fetch
        // could pass off the old version as the current one.
        fetched.clear();
        const bool got = fetch(hrefs);
        // Marks where the puts added by the merge begin. Their bodies do not exist yet.
        const size_t before = puts.size();
        for (const auto& [i, href] : refused) {
            const auto res = fetched.find(href);
            // A copy, and `puts` is indexed afresh each time, because changedThere may append to
            // it and move its elements.
            SyncEntry entry = puts[i].before;
            if (!got || res == fetched.end()) {
                notSynced.push_back(Shown(puts[i].local->kind, puts[i].local->line) +
                                    ": サーバーで変わった予定を取得できません。");
                abandon(puts[i]);
                continue;
            }
            // Emptied but not erased, as the other records' slot numbers count positions in the
            // vector.
            slots[size_t(puts[i].slot)] = {};  // replaced by the merge's own entries
            slots[size_t(puts[i].slot)].uid.clear();
            changedThere(entry, puts[i].local, res->second);
        }
        for (size_t i : refusedDeletes) {
            const auto res = fetched.find(deletes[i].entry.href);
            if (!got || res == fetched.end()) {
                keptDeletes.push_back(deletes[i].entry);
                continue;
            }
            // The line was deleted here, but the event changed meanwhile, so it is brought back,
            // as for any such pair.
            changedThere(deletes[i].entry, nullptr, res->second);
        }
        bodies.resize(puts.size());
        // changedThere only ever uploads by uploadNew, so these are creations and the plain export
        // is enough.
        for (size_t i = before; i < puts.size(); ++i) {
            const SyncEntry& entry = slots[size_t(puts[i].slot)];
            SourceRecord source{puts[i].record, puts[i].local->number,
                                EventIdentity{entry.uid, now, 0}};
            bodies[i] = ExportIcs({source}).text;
            sendPut(i);
        }
        refused.clear();
    }
    for (const auto& [i, href] : refused) {
        notSynced.push_back(Shown(puts[i].local->kind, puts[i].local->line) +
                            ": サーバーで同時に変わったため送信できませんでした。");
        abandon(puts[i]);
    }

    // Then the files.
    const bool filesOk = ApplyToFiles(folder, locals, appends, err);
    // Returning without writing the state is what makes a repeat possible: measured against the
    // old base, what was already sent or written turns up again and is matched by content.
    if (!filesOk) {
        err << "nemiro-cli: 同期の状態は前回のままです。次の同期で残りを続けます。\n";
        return kTrouble;
    }
    // Held back until the files are really changed, so a failure above does not announce changes
    // that did not happen.
    for (const std::string& message : received) {
        out << message << "\n";
    }

    // The new state, each file's records in file order.
    SyncState next;
    next.url = state.url;
    next.user = state.user;
    // This token is older than our own uploads, so the next listing names them again. Their ETags
    // then equal the saved ones, and they are not fetched.
    next.token = allReceived && viaToken ? listed.syncToken : std::string();
    for (Kind kind : kAllKinds) {
        std::vector<const SyncEntry*> kept;
        // File order matters, because the next ReadLocal compares these entries with the file by a
        // line diff. Records without an identity, that is removed or not sent, are left out and
        // count as new if they are still there.
        for (const LocalRecord& local : locals[kind]) {
            if (local.slot >= 0 && !local.removed && !slots[size_t(local.slot)].uid.empty()) {
                SyncEntry entry = slots[size_t(local.slot)];
                if (entry.kind == kind) {
                    next.entries.push_back(std::move(entry));
                }
            }
        }
        // Same order as ApplyToFiles wrote them, after the lines that were there before.
        for (const Append& a : appends) {
            if (a.kind == kind) {
                next.entries.push_back(slots[size_t(a.slot)]);
            }
        }
        for (const SyncEntry& entry : keptDeletes) {
            if (entry.kind == kind) {
                next.entries.push_back(entry);
            }
        }
    }
    for (const auto& [href, etag] : serverOnly) {
        next.serverOnly.push_back({href, etag});
    }
    // The hash map has no fixed order; unsorted, two equal states could compare as different and
    // the file would be rewritten for nothing.
    std::sort(next.serverOnly.begin(), next.serverOnly.end(),
              [](const ServerOnly& a, const ServerOnly& b) { return a.href < b.href; });
    // A sync that changed nothing leaves the file as it is.
    if (!read.exists || !(next == state)) {
        if (const std::optional<FileError> error = WriteState(folder, next)) {
            err << "nemiro-cli: " << DescribeFileError(*error) << "\n";
            return kTrouble;
        }
    }

    for (const std::string& problem : notSynced) {
        err << "nemiro-cli: 同期できませんでした: " << problem << "\n";
    }
    out << "同期しました: 送信 " << sentCount << " 件、受信 " << receivedCount << " 件、削除 "
        << deletedCount << " 件、競合 " << conflictCount << " 件";
    if (!serverOnly.empty()) {
        out << "（ファイルに入らないサーバーの予定 " << serverOnly.size() << " 件はそのままです）";
    }
    out << "。\n" << std::flush;
    // The rest is synced and the state saved, but the return value still tells a calling script
    // that something is left to do.
    if (!notSynced.empty()) {
        err << "nemiro-cli: 同期できなかったもの " << notSynced.size() << " 件。\n";
        return kTrouble;
    }
    return kDone;
}

}  // namespace nemiro::sync
