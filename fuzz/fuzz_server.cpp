// Everything a CalDAV server sends, through what a sync does with it: the answer read as a
// multistatus, its items taken as the run takes them (a listing, and the events it asks for),
// and the merge planned against a fixed last sync and fixed files. Whatever the answer, nothing
// to be sent or kept names an href outside the collection or an ETag that is no entity-tag, and
// no message carries a control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/records.h"
#include "sync/dav.h"
#include "sync/event.h"
#include "sync/plan.h"
#include "sync/state.h"

namespace {

using namespace nemiro;
using namespace nemiro::sync;

constexpr char kCollection[] = "https://cal.example.org/u/c/";

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

std::string Canonical(Kind kind, std::string_view line) {
    return FormatRecordLine(*ParseRecordLine(kind, line));
}

// SCHE2.DAT now: a.ics's line as last synced, b.ics's corrected since, and a new line.
LocalFiles Files() {
    LocalFiles files;
    size_t number = 0;
    ForEachLine("2027, 1, 5,Shinnenkai\r\n2027, 2,11,Kenkoku 2\r\n2027, 3, 3,Hinamatsuri\r\n",
                [&](std::string_view line) {
                    const Record record = *ParseRecordLine(Kind::Sche2, line);
                    files[size_t(Kind::Sche2)].push_back(
                        {++number, std::string(line), record, FormatRecordLine(record)});
                });
    return files;
}

// The last sync: the two SCHE2 events, a memorial since deleted here, and one event no file
// holds.
SyncState Base() {
    SyncState state;
    state.url = kCollection;
    state.token = "t1";
    state.entries = {
        {Kind::Sche2, "uid-a", "/u/c/a.ics", "\"1\"",
         Canonical(Kind::Sche2, "2027, 1, 5,Shinnenkai")},
        {Kind::Sche2, "uid-b", "/u/c/b.ics", "W/\"2\"",
         Canonical(Kind::Sche2, "2027, 2,11,Kenkoku")},
        {Kind::Memorial, "uid-m", "/u/c/m.ics", "\"3\"",
         Canonical(Kind::Memorial, "1945, 8,15,Shuusen")},
    };
    state.serverOnly = {{"/u/c/w.ics", "\"w\""}};
    return state;
}

bool Inside(const std::string& href) {
    return ResolveHref(kCollection, href).has_value();
}

bool EtagOrNone(const std::string& etag) {
    return etag.empty() || IsEntityTag(etag);
}

bool Quoted(const std::string& message) {
    for (char c : message) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            return false;
        }
    }
    return true;
}

void CheckPlan(const Plan& plan) {
    const std::vector<SyncEntry>& entries = plan.next.entries;
    for (const Put& put : plan.puts) {
        Check(Inside(put.href) && EtagOrNone(put.ifMatch) && put.slot < entries.size());
        Check(Quoted(put.message));
    }
    for (const Delete& d : plan.deletes) {
        Check(Inside(d.href) && IsEntityTag(d.etag) && d.slot < entries.size());
        Check(Quoted(d.message));
    }
    for (const SyncEntry& entry : entries) {
        Check(entry.uid.empty() || (Inside(entry.href) && EtagOrNone(entry.etag)));
    }
    for (const ServerOnly& only : plan.next.serverOnly) {
        Check(Inside(only.href) && EtagOrNone(only.etag));
    }
    Check(plan.next.token.size() <= kMaxSyncTokenBytes);
    for (const std::vector<std::string>* messages :
         {&plan.received, &plan.notSynced, &plan.guards}) {
        for (const std::string& message : *messages) {
            Check(Quoted(message));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const SyncState base = Base();
    static const LocalFiles local = Files();
    const Multistatus parsed =
        ParseMultistatus(std::string(reinterpret_cast<const char*>(data), size));
    Check(parsed.syncToken.size() <= kMaxSyncTokenBytes &&
          (!parsed.tokenRefused || parsed.syncToken.empty()));
    if (!parsed.ok) {
        Check(parsed.items.empty() && parsed.syncToken.empty());
        return 0;
    }
    // As the run lists: an item with a problem or outside the collection is skipped, an href
    // named twice counts once.
    Listing listing;
    listing.full = parsed.syncToken.empty();
    listing.token = parsed.syncToken;
    std::vector<const DavItem*> usable;
    std::unordered_set<std::string> seen;
    for (const DavItem& item : parsed.items) {
        Check(!item.href.empty());
        if (!item.problem.empty()) {
            continue;
        }
        Check(item.href.size() <= kMaxHrefBytes && EtagOrNone(item.etag));
        const std::optional<std::string> url = ResolveHref(kCollection, item.href);
        if (!url) {
            continue;
        }
        Check(ResolveHref(kCollection, *url) == url);  // a resolved URL is its own
        if (seen.insert(*url).second) {
            listing.events.push_back({item.href, item.etag, item.removed});
            usable.push_back(&item);
        }
    }
    // The same answer as the multiget's: of the events asked for, those it gives.
    std::map<std::string, ServerEvent> fetched;
    const std::vector<std::string> asked = EventsToFetch(base, local, listing);
    const std::unordered_set<std::string> wanted(asked.begin(), asked.end());
    for (const DavItem* item : usable) {
        if (!item->removed && !item->calendarData.empty() && wanted.count(item->href)) {
            fetched.emplace(item->href,
                            ReadServerEvent(item->href, item->etag, item->calendarData));
        }
    }
    int uids = 0;
    const Plan plan = MakePlan({base, local, listing, fetched, 1798761600, UrlPath(kCollection),
                                [&uids] { return "new-" + std::to_string(++uids); }});
    CheckPlan(plan);
    Settled(plan.next);
    return 0;
}
