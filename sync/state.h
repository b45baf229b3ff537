#pragma once

// What sync remembers between runs, in a hidden text file beside the data files: the
// collection, the server's sync token, and per record its UID, where it lives on the server and
// its canonical line as last synced (the base of the three-way merge); besides, the calendar's
// own certificate, when the last complete sync ended and the conflicts still open.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_error.h"
#include "core/records.h"
#include "core/state_file.h"

namespace nemiro::sync {

inline constexpr char kStateFileName[] = ".nemiro-sync";

// Five files of 16,383 records are 81,915 entries. An entry is a line of about 200 bytes with
// its UID, ETag and an href that is usually the collection's path and the UID, some 400 bytes
// in all: 32 MB. 64 MiB leaves about 800 bytes an entry, room for long hrefs and escapes,
// while a file that is not ours cannot take the memory. Hrefs at their theoretical 8 KiB on
// every entry would make 640 MiB: no size to read whole, and no server names events so.
inline constexpr size_t kMaxStateBytes = size_t(64) << 20;

// The state file or its lock is a symbolic link, which sync never follows (core/state_file.h).
using nemiro::kIsSymbolicLink;

struct SyncEntry {
    Kind kind = Kind::Memorial;
    std::string uid, href, etag;
    std::string line;  // the canonical line (CP932) as last synced
    // A local version that must still be created on the server (a conflict's local version
    // whose upload failed); remembered so that a later run sends it rather than losing it.
    bool pending = false;
    bool operator==(const SyncEntry&) const = default;
};

// A server event that no file can hold (a weekly one, one without a date): left as it is, and
// remembered so that it is not fetched again while its ETag stays.
struct ServerOnly {
    std::string href, etag;
    bool operator==(const ServerOnly&) const = default;
};

// Two versions of one record that a conflict left in the files, by their events' UIDs: open
// until the person deletes or changes one of them.
struct Conflict {
    std::string here, there;  // the local version's event, the server's version's event
    bool operator==(const Conflict&) const = default;
};

struct SyncState {
    std::string url, user, token;
    std::string caCert;        // PEM: the only trust anchor for this calendar, when one was given
    std::time_t syncedAt = 0;  // when the last sync that left nothing undone ended (0: none yet)
    std::vector<SyncEntry> entries;  // each kind's records in file order, kinds in kAllKinds order
    std::vector<ServerOnly> serverOnly;
    std::vector<Conflict> conflicts;
    bool operator==(const SyncState&) const = default;
};

// Always in the current version's format (the format is described in state.cpp).
std::string FormatState(const SyncState& state);

struct ParsedState {
    std::optional<SyncState> state;  // nothing when malformed or newer
    // An older version's state, brought up to this one: its sync token is dropped, so the next
    // run lists the whole collection once.
    bool upgraded = false;
    // Made by a newer version of the program: not read, and must not be overwritten.
    bool newer = false;
};
ParsedState ParseStateText(std::string_view text);
// The state alone: nothing when the text is not a state file this version reads.
std::optional<SyncState> ParseState(std::string_view text);

struct StateRead {
    SyncState state;
    bool exists = false;
    std::optional<FileError> error;
    bool malformed = false;
    bool upgraded = false;  // as in ParsedState
    bool newer = false;     // as in ParsedState; `state` is then empty
};
// The state file is a regular file in the folder, never a symbolic link (kIsSymbolicLink),
// and at most kMaxStateBytes (EFBIG, refused before any of it is read).
StateRead ReadState(const std::filesystem::path& folder);
// Written whole or not at all: a synced temporary file in the folder renamed onto the name,
// which replaces a link itself, never its target. A link found at the name is refused like
// the read refuses it, and so is a state beyond kMaxStateBytes, which could not be read back.
// A state replaced keeps its permission bits; a new one is the user's alone (0600), as it
// holds the records' lines.
std::optional<FileError> WriteState(const std::filesystem::path& folder, const SyncState& state);

// The message for a failed ReadState or WriteState: DescribeFileError's, with reasons of the
// state's own (a link, the size limit) said plainly.
std::string DescribeStateError(const FileError& error);

// The UID of each of the kind's records (canonical lines, in file order): a record that
// continues one of the last sync's lines (the same or a correction, as MatchLines pairs them;
// pending ones included) has that line's UID; empty for a record that sync has not seen.
std::vector<std::string> SyncUids(const SyncState& state, Kind kind,
                                  const std::vector<std::string>& lines);

// Held for the whole of a sync, so that two syncs of one folder never run at once. The data
// files' own locks are taken only while a file is changed. The lock file is a regular file in
// the folder, created when missing, never through a symbolic link.
class StateLock {
public:
    explicit StateLock(const std::filesystem::path& folder);
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    // 0 when held, else the errno (EWOULDBLOCK: another sync holds it), kIsSymbolicLink or a
    // NotRegularReason.
    int error() const { return lock_.error(); }
    // The message for a lock not held.
    std::string Describe() const;

private:
    std::filesystem::path file_;
    StateFileLock lock_;
};

}  // namespace nemiro::sync
