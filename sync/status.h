#pragma once

// What sync would say of the folder without asking the server: the calendar, the last complete
// sync, the local changes waiting, uploads left over and conflicts still open. The files' lines
// are paired with the state's entries as the plan pairs them, so that what is called new or
// changed here is what the next sync sends. No I/O here.

#include <array>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "core/records.h"
#include "sync/plan.h"
#include "sync/state.h"

namespace nemiro::sync {

// One record of the files, to name it in a message.
struct RecordAt {
    Kind kind = Kind::Memorial;
    size_t number = 0;  // its line in the file, from 1
    std::string line;   // canonical (CP932)
    bool operator==(const RecordAt&) const = default;
};

// One file's changes since the last sync.
struct FileChanges {
    size_t fresh = 0, changed = 0, deleted = 0;
    // Lines whose entry an earlier run could not create on the server: neither new nor
    // changed, as the next sync sends them in any case.
    size_t pending = 0;
    bool Any() const { return fresh + changed + deleted + pending > 0; }
    bool operator==(const FileChanges&) const = default;
};

// A conflict whose two versions both stand in the files as the sync left them.
struct OpenConflict {
    Conflict uids;
    RecordAt here, there;
    bool operator==(const OpenConflict&) const = default;
};

struct SyncStatus {
    std::string url, user;
    std::time_t syncedAt = 0;  // 0: no complete sync yet
    size_t synced = 0;         // records on the server as of the last sync (pending ones not)
    std::array<FileChanges, kKinds.size()> files{};  // in kAllKinds order
    std::vector<RecordAt> pending;                   // uploads left over, in file order
    std::vector<OpenConflict> conflicts;             // in the state's order
    // The state's conflicts that are still open: the others were resolved (one version
    // deleted or changed, or its entry gone) and need not be remembered.
    std::vector<Conflict> stillOpen;

    // For people: one item a line, each ended by LF, untrusted text escaped, the time in the
    // process's time zone.
    std::string Text() const;
};

SyncStatus MakeStatus(const SyncState& state, const LocalFiles& local);

}  // namespace nemiro::sync
