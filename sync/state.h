#pragma once

// What sync remembers between runs, in a hidden text file beside the data files: the
// collection, the server's sync token, and per record its UID, where it lives on the server and
// its canonical line as last synced (the base of the three-way merge).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_error.h"
#include "core/records.h"

namespace nemiro::sync {

inline constexpr char kStateFileName[] = ".nemiro-sync";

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

struct SyncState {
    std::string url, user, token;
    std::vector<SyncEntry> entries;  // each kind's records in file order, kinds in kAllKinds order
    std::vector<ServerOnly> serverOnly;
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
StateRead ReadState(const std::filesystem::path& folder);
std::optional<FileError> WriteState(const std::filesystem::path& folder, const SyncState& state);

// The UID of each of the kind's records (canonical lines, in file order): a record that
// continues one of the last sync's lines (the same or a correction, as MatchLines pairs them;
// pending ones included) has that line's UID; empty for a record that sync has not seen.
std::vector<std::string> SyncUids(const SyncState& state, Kind kind,
                                  const std::vector<std::string>& lines);

// Held for the whole of a sync, so that two syncs of one folder never run at once. The data
// files' own locks are taken only while a file is changed.
class StateLock {
public:
    explicit StateLock(const std::filesystem::path& folder);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    // 0 when held, else the errno (EWOULDBLOCK: another sync holds it).
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace nemiro::sync
