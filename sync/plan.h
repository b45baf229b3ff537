#pragma once

// The merge of a sync, decided before anything is done: from the state of the last sync, the
// files as they are and what the server listed and gave, the requests to send, the lines to
// change in the files, the guards that stop a run, and the state as it will be. No I/O here.

#include <array>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/edit.h"
#include "core/records.h"
#include "sync/event.h"
#include "sync/state.h"

namespace nemiro::sync {

// One record of a data file as the run read it.
struct LocalLine {
    size_t number = 0;  // its line in the file, from 1
    std::string bytes;  // the line as it is, to change it only if it is still so
    Record record;
    std::string line;  // canonical
};
using LocalFiles = std::array<std::vector<LocalLine>, kKinds.size()>;  // in kAllKinds order

struct ListedEvent {
    std::string href, etag;
    bool removed = false;  // a sync report's 404: gone since the token
};
struct Listing {
    bool full = false;  // every event of the collection; else what changed since the token
    std::vector<ListedEvent> events;
    std::string token;  // empty: none to keep
    // Events the server named but gave nothing usable of this run (an ETag that is none, no
    // answer when fetched): their entries stay as they are, neither side changed.
    std::unordered_set<std::string> held = {};
};

struct PlanInput {
    const SyncState& base;
    const LocalFiles& local;
    const Listing& listing;
    const std::map<std::string, ServerEvent>& fetched;  // by href
    std::time_t now = 0;
    std::string collectionPath;  // a new event's href is this, its UID and ".ics"
    std::function<std::string()> newUid;
};

// Which line of the files each entry of the last sync is now: the files' lines matched with
// the entries' lines of their kind, corrections included.
struct Pairing {
    std::vector<const LocalLine*> ofEntry;  // per entry, or none: deleted here
    std::vector<bool> same;                 // per entry: its line as it was
    std::vector<const LocalLine*> fresh;    // new since the last sync
};
Pairing PairWithBase(const SyncState& base, const LocalFiles& local);

// The server's events to fetch before planning: changed ones and those a local correction
// updates. `updated`, when given, receives the hrefs of the latter: only their texts are
// needed whole (to keep what Nemiro does not own); of the others, the record is enough.
std::vector<std::string> EventsToFetch(const SyncState& base, const LocalFiles& local,
                                       const Listing& listing,
                                       std::unordered_set<std::string>* updated = nullptr);

// A PUT or DELETE, and what the entry of the next state it concerns holds when it was not
// done. `slot` indexes Plan::next.entries.
struct Put {
    size_t slot = 0;
    std::string href;
    std::string ifMatch;  // empty: a new event (If-None-Match: *)
    std::string body;
    std::string message;
    SyncEntry ifNotSent;  // an empty UID: the slot goes
};
struct Delete {
    size_t slot = 0;  // the entry kept until the server confirms the deletion
    std::string href, etag;
    std::string message;
};

struct FileEdit {
    std::vector<LineChange> changes;  // lines replaced or removed
    std::vector<Record> appended;
};

struct Counts {
    size_t sent = 0, received = 0, deleted = 0, conflicts = 0;
};

struct Plan {
    std::vector<Put> puts;
    std::vector<Delete> deletes;
    std::array<FileEdit, kKinds.size()> files;
    std::vector<std::string> received;   // a message per change of the files
    std::vector<std::string> notSynced;  // what this run cannot send, and why
    std::vector<std::string> leftThere;  // events found this run that no file can hold
    Counts counts;                       // of the files' changes (sent: of the requests)
    // Why the run stops unless forced: the server or the files would lose too much at once.
    std::vector<std::string> guards;
    // The next state, as it is when every request succeeds; a slot with an empty UID is none.
    SyncState next;
    bool Empty() const;  // nothing to send and nothing to change
};

Plan MakePlan(const PlanInput& input);

// The next state with the slots that went removed.
SyncState Settled(SyncState next);

// The guards' numbers: a side that would lose every record of a file that held some, or more
// than half of the records of the last sync when that was at least kGuardMinimum.
inline constexpr size_t kGuardMinimum = 10;

// "SCHE2.DAT: 1996, 1, 5,新年会", with the text escaped.
std::string Shown(Kind kind, const std::string& line);

}  // namespace nemiro::sync
