#include "sync/plan.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/cp932.h"
#include "core/escape.h"
#include "core/match.h"

namespace nemiro::sync {

namespace {

// The server's side of one entry of the last sync.
enum class There {
    Same,        // the record as it was (perhaps with new notes or alarms: a new ETag)
    Changed,     // another record now
    Gone,        // deleted there
    Absent,      // a pending upload that is not there yet
    Unholdable,  // changed into an event no file can hold, or cancelled
};

struct ServerSide {
    There there = There::Same;
    std::string etag;
    const ServerEvent* event = nullptr;  // when fetched
};

// A reason as the part of a sentence: without its full stop.
std::string WithoutFullStop(std::string reason) {
    if (reason.ends_with("。")) {
        reason.resize(reason.size() - std::string_view("。").size());
    }
    return reason;
}

std::string KeyOf(Kind kind, const std::string& line) {
    return std::string(1, char('0' + int(kind))) + line;
}

std::string KeyOf(const Record& record) {
    return KeyOf(KindOf(record), FormatRecordLine(record));
}

std::unordered_map<std::string, const ListedEvent*> ByHref(const Listing& listing) {
    std::unordered_map<std::string, const ListedEvent*> byHref;
    for (const ListedEvent& event : listing.events) {
        byHref[event.href] = &event;
    }
    return byHref;
}

// Where an entry stands on the server. A new ETag whose event still holds the same record is
// no change: notes, alarms or a new DTSTAMP are not Nemiro's.
ServerSide ServerSideOf(const SyncEntry& entry, const ListedEvent* listed, bool full,
                        const ServerEvent* fetched, bool needText) {
    if (entry.pending && (!listed || listed->removed)) {
        return {There::Absent, {}, nullptr};
    }
    if ((listed && listed->removed) || (!listed && full)) {
        return {There::Gone, {}, nullptr};
    }
    const std::string etag = listed ? listed->etag : entry.etag;
    if (!fetched) {
        if (!entry.etag.empty() && etag == entry.etag && !needText) {
            return {There::Same, etag, nullptr};
        }
        return {There::Gone, {}, nullptr};  // asked for, and gone before it could be fetched
    }
    if (!fetched->Holdable()) {
        return {There::Unholdable, fetched->etag, fetched};
    }
    if (KindOf(*fetched->record) == entry.kind &&
        FormatRecordLine(*fetched->record) == entry.line) {
        return {There::Same, fetched->etag, fetched};
    }
    return {There::Changed, fetched->etag, fetched};
}

class Planner {
public:
    explicit Planner(const PlanInput& in)
        : in_(in), pairing_(PairWithBase(in.base, in.local)), listed_(ByHref(in.listing)) {}
    Plan Run();

private:
    void Entry(size_t i);
    void SameThere(const SyncEntry& entry, const LocalLine* local, bool same,
                   const ServerSide& there);
    void ChangedThere(const SyncEntry& entry, const LocalLine* local, bool same,
                      const ServerEvent& event);
    void GoneThere(const SyncEntry& entry, const LocalLine* local, bool same, bool absent);
    void UnholdableThere(const LocalLine* local, bool same, const ServerEvent& event);
    void LeaveThere(const ServerEvent& event);
    std::vector<Conflict> OpenConflicts() const;
    void Arrivals();
    void Guards();

    size_t Slot(SyncEntry entry, size_t order);
    size_t LineOrder(const LocalLine& local) const;
    void Keep(const LocalLine& local, SyncEntry entry);
    void Update(SyncEntry entry, const LocalLine& local, const ServerEvent* event);
    void Create(const LocalLine& local, const std::string& uid, const std::string& href,
                const std::string& message);
    void UploadNew(const LocalLine& local, const std::string& label,
                   const std::string& suffix = {});
    void Bring(const ServerEvent& event, const std::string& uid, const std::string& message);
    void RemoveHere(const LocalLine& local, const std::string& why);
    void ReplaceHere(const LocalLine& local, const Record& record);
    const LocalLine* TakeFresh(const std::string& key);
    const ServerEvent* TakeArrival(const std::string& key);

    const PlanInput& in_;
    Pairing pairing_;
    std::unordered_map<std::string, const ListedEvent*> listed_;
    Plan plan_;
    std::vector<std::pair<std::tuple<size_t, size_t, size_t>, SyncEntry>> slots_;
    std::unordered_multimap<std::string, const LocalLine*> freshByKey_;
    std::vector<const LocalLine*> freshLeft_;  // lines that lost their entry to a resumed merge
    std::unordered_multimap<std::string, const ServerEvent*> arrivalByKey_;
    std::vector<const ServerEvent*> arrivals_;
    std::unordered_map<const ServerEvent*, bool> arrivalTaken_;
    std::unordered_map<const LocalLine*, bool> freshTaken_;
    std::map<std::string, std::string> serverOnly_;  // href → ETag
    std::vector<Conflict> conflicts_;                // made by this run
    std::array<size_t, kKinds.size()> removedByServer_{};
    std::array<size_t, kKinds.size()> deletedHere_{};
    size_t removedLines_ = 0;
};

size_t Planner::Slot(SyncEntry entry, size_t order) {
    slots_.push_back({{size_t(entry.kind), order, slots_.size()}, std::move(entry)});
    return slots_.size() - 1;
}

size_t Planner::LineOrder(const LocalLine& local) const {
    return size_t(&local - in_.local[size_t(KindOf(local.record))].data());
}

void Planner::Keep(const LocalLine& local, SyncEntry entry) {
    entry.kind = KindOf(local.record);
    entry.line = local.line;
    Slot(std::move(entry), LineOrder(local));
}

void Planner::Update(SyncEntry entry, const LocalLine& local, const ServerEvent* event) {
    std::optional<std::string> body;
    if (event) {
        body = UpdatedEvent(event->text, local.record, in_.now);
    }
    if (!body) {
        body = NewEvent(local.record, entry.uid, in_.now);
    }
    if (!body || entry.etag.empty()) {
        plan_.notSynced.push_back(
            Shown(entry.kind, local.line) +
            (body ? ": サーバーの予定の版（ETag）がわからないため送信しません。"
                  : ": 日付にならないため送信しません。"));
        Slot(entry, LineOrder(local));  // the last sync's line stays the base
        return;
    }
    const SyncEntry before = entry;
    entry.line = local.line;
    entry.pending = false;
    const size_t slot = Slot(entry, LineOrder(local));
    plan_.puts.push_back({slot, entry.href, before.etag, std::move(*body),
                          "送信: " + Shown(entry.kind, local.line), before});
}

void Planner::Create(const LocalLine& local, const std::string& uid, const std::string& href,
                     const std::string& message) {
    const Kind kind = KindOf(local.record);
    std::optional<std::string> body = NewEvent(local.record, uid, in_.now);
    if (!body) {
        plan_.notSynced.push_back(Shown(kind, local.line) + ": 日付にならないため送信しません。");
        return;
    }
    SyncEntry entry{kind, uid, href, {}, local.line, false};
    SyncEntry pending = entry;
    pending.pending = true;  // kept, and sent by the next sync, when this one cannot send it
    const size_t slot = Slot(std::move(entry), LineOrder(local));
    plan_.puts.push_back({slot, href, {}, std::move(*body), message, std::move(pending)});
}

void Planner::UploadNew(const LocalLine& local, const std::string& label,
                        const std::string& suffix) {
    const std::string uid = in_.newUid();
    Create(local, uid, in_.collectionPath + uid + ".ics",
           label + Shown(KindOf(local.record), local.line) + suffix);
}

void Planner::Bring(const ServerEvent& event, const std::string& uid, const std::string& message) {
    const Kind kind = KindOf(*event.record);
    FileEdit& file = plan_.files[size_t(kind)];
    file.appended.push_back(*event.record);
    Slot({kind, event.uid.empty() ? uid : event.uid, event.href, event.etag,
          FormatRecordLine(*event.record), false},
         in_.local[size_t(kind)].size() + file.appended.size());
    plan_.received.push_back(message);
}

void Planner::RemoveHere(const LocalLine& local, const std::string& why) {
    const Kind kind = KindOf(local.record);
    plan_.files[size_t(kind)].changes.push_back({{local.number, local.bytes}, std::nullopt});
    plan_.received.push_back("削除: " + Shown(kind, local.line) + why);
    ++plan_.counts.deleted;
    ++removedByServer_[size_t(kind)];
    ++removedLines_;
}

void Planner::ReplaceHere(const LocalLine& local, const Record& record) {
    const Kind kind = KindOf(local.record);
    plan_.files[size_t(kind)].changes.push_back({{local.number, local.bytes}, record});
}

const LocalLine* Planner::TakeFresh(const std::string& key) {
    const auto found = freshByKey_.find(key);
    if (found == freshByKey_.end()) {
        return nullptr;
    }
    const LocalLine* local = found->second;
    freshByKey_.erase(found);
    freshTaken_[local] = true;
    return local;
}

const ServerEvent* Planner::TakeArrival(const std::string& key) {
    for (auto [it, end] = arrivalByKey_.equal_range(key); it != end; ++it) {
        if (!arrivalTaken_[it->second]) {
            arrivalTaken_[it->second] = true;
            return it->second;
        }
    }
    return nullptr;
}

void Planner::Entry(size_t i) {
    const SyncEntry& entry = in_.base.entries[i];
    const LocalLine* local = pairing_.ofEntry[i];
    const bool same = local && pairing_.same[i];
    if (in_.listing.held.count(entry.href)) {
        Slot(entry, local ? LineOrder(*local) : SIZE_MAX);  // as it was; the next run sees
        return;
    }
    const auto listed = listed_.find(entry.href);
    const auto fetched = in_.fetched.find(entry.href);
    const ServerSide there =
        ServerSideOf(entry, listed == listed_.end() ? nullptr : listed->second, in_.listing.full,
                     fetched == in_.fetched.end() ? nullptr : &fetched->second, local && !same);
    switch (there.there) {
        case There::Same:
            return SameThere(entry, local, same, there);
        case There::Changed:
            return ChangedThere(entry, local, same, *there.event);
        case There::Gone:
        case There::Absent:
            return GoneThere(entry, local, same, there.there == There::Absent);
        case There::Unholdable:
            return UnholdableThere(local, same, *there.event);
    }
}

void Planner::SameThere(const SyncEntry& entry, const LocalLine* local, bool same,
                        const ServerSide& there) {
    SyncEntry current = entry;
    current.etag = there.etag;
    if (local && same) {
        Keep(*local, std::move(current));
    } else if (local) {
        Update(std::move(current), *local, there.event);
    } else {
        const size_t slot = Slot(current, SIZE_MAX);
        plan_.deletes.push_back({slot, entry.href, there.etag,
                                 "削除: " + Shown(entry.kind, entry.line) + "（サーバーから）"});
        ++deletedHere_[size_t(entry.kind)];
    }
}

void Planner::ChangedThere(const SyncEntry& entry, const LocalLine* local, bool same,
                           const ServerEvent& event) {
    const Kind kind = KindOf(*event.record);
    const std::string line = FormatRecordLine(*event.record);
    const SyncEntry theirs{
        kind, event.uid.empty() ? entry.uid : event.uid, event.href, event.etag, line, false};
    if (local && same) {
        ++plan_.counts.received;
        if (kind == entry.kind) {
            ReplaceHere(*local, *event.record);
            Keep(*local, theirs);
            plan_.received.push_back("受信: " + Shown(kind, line));
        } else {
            plan_.files[size_t(entry.kind)].changes.push_back(
                {{local->number, local->bytes}, std::nullopt});
            Bring(event, entry.uid, "受信: " + Shown(kind, line));
        }
        return;
    }
    if (local && KeyOf(local->record) == KeyOf(kind, line)) {
        Keep(*local, theirs);  // both sides made the same change
        return;
    }
    // An earlier sync stopped after adding the server's version here: that line is it.
    if (const LocalLine* added = TakeFresh(KeyOf(kind, line))) {
        Keep(*added, theirs);
        if (local) {
            freshLeft_.push_back(local);
            freshByKey_.emplace(KeyOf(local->record), local);
        }
        return;
    }
    // An earlier sync stopped after sending this line as an event of its own.
    if (local) {
        if (const ServerEvent* sent = TakeArrival(KeyOf(local->record))) {
            Keep(*local,
                 {KindOf(local->record), sent->uid, sent->href, sent->etag, local->line, false});
            local = nullptr;
        }
    }
    if (!local) {
        ++plan_.counts.received;
        Bring(event, entry.uid, "受信: " + Shown(kind, line));
        return;
    }
    // Changed on both sides: both stay, the server's version keeping the event.
    plan_.counts.conflicts += 2;
    Bring(event, entry.uid, "競合: " + Shown(kind, line) + "（サーバーの版を加えました）");
    const std::string uid = in_.newUid();
    Create(*local, uid, in_.collectionPath + uid + ".ics",
           "競合: " + Shown(KindOf(local->record), local->line) + "（このコンピューターの版）");
    conflicts_.push_back({uid, theirs.uid});
}

void Planner::GoneThere(const SyncEntry& entry, const LocalLine* local, bool same, bool absent) {
    if (!local) {
        return;
    }
    if (same && !absent) {
        RemoveHere(*local, "（サーバーで削除）");
        return;
    }
    // Not there yet, or deleted there and changed here: the local version is sent again.
    Create(*local, entry.uid, entry.href, "送信: " + Shown(entry.kind, local->line));
}

void Planner::LeaveThere(const ServerEvent& event) {
    serverOnly_[event.href] = event.etag;
    if (!event.cancelled) {
        plan_.leftThere.push_back("そのまま: サーバーの予定「" + EscapeUntrusted(event.summary) +
                                  "」（" + EscapeUntrusted(WithoutFullStop(event.whyNot)) + "）");
    }
}

void Planner::UnholdableThere(const LocalLine* local, bool same, const ServerEvent& event) {
    LeaveThere(event);
    if (local && same) {
        RemoveHere(*local, "（サーバーでファイルに入らない予定に変わりました）");
    } else if (local) {
        UploadNew(*local, "送信: ");
    }
}

void Planner::Arrivals() {
    for (const ServerEvent* event : arrivals_) {
        if (arrivalTaken_[event]) {
            continue;
        }
        const Kind kind = KindOf(*event->record);
        const std::string line = FormatRecordLine(*event->record);
        // New on both sides as the same record (a second computer's first sync, or a sync
        // that stopped after sending): one event.
        if (const LocalLine* local = TakeFresh(KeyOf(kind, line))) {
            Keep(*local, {kind, event->uid, event->href, event->etag, line, false});
            continue;
        }
        ++plan_.counts.received;
        Bring(*event, event->uid, "受信: " + Shown(kind, line));
    }
    std::vector<const LocalLine*> left = pairing_.fresh;
    left.insert(left.end(), freshLeft_.begin(), freshLeft_.end());
    for (const LocalLine* local : left) {
        if (!freshTaken_[local]) {
            freshTaken_[local] = true;
            UploadNew(*local, "送信: ");
        }
    }
}

void Planner::Guards() {
    const size_t total = in_.base.entries.size();
    std::array<size_t, kKinds.size()> before{};
    for (const SyncEntry& entry : in_.base.entries) {
        ++before[size_t(entry.kind)];
    }
    for (Kind kind : kAllKinds) {
        const size_t k = size_t(kind), held = in_.local[k].size();
        if (held > 0 && removedByServer_[k] == held) {
            plan_.guards.push_back("サーバーで予定が消えたため、" + std::string(FileName(kind)) +
                                   " の記録 " + std::to_string(held) +
                                   " 件が全部消えることになります。");
        }
        if (before[k] > 0 && deletedHere_[k] > 0 && (held == 0 || deletedHere_[k] == before[k])) {
            plan_.guards.push_back(std::string(FileName(kind)) + " に前回の同期で " +
                                   std::to_string(before[k]) + " 件あった記録が" +
                                   (held == 0 ? " 1 件もありません" : "全部消えています") +
                                   "。サーバーから " + std::to_string(deletedHere_[k]) +
                                   " 件の予定を削除することになります。");
        }
    }
    if (total >= kGuardMinimum && removedLines_ * 2 > total) {
        plan_.guards.push_back("前回の同期の " + std::to_string(total) + " 件のうち " +
                               std::to_string(removedLines_) +
                               " 件の予定がサーバーで消えています。ファイルからその記録を消すこと"
                               "になります。");
    }
    if (total >= kGuardMinimum && plan_.deletes.size() * 2 > total) {
        plan_.guards.push_back("前回の同期の " + std::to_string(total) + " 件のうち " +
                               std::to_string(plan_.deletes.size()) +
                               " 件の記録がファイルから消えています。サーバーからその予定を削除"
                               "することになります。");
    }
}

// The conflicts left for the person: those of earlier runs while both versions stand as they
// were, and this run's own.
std::vector<Conflict> Planner::OpenConflicts() const {
    std::unordered_map<std::string, const std::string*> before, after;
    for (const SyncEntry& e : in_.base.entries) {
        before[e.uid] = &e.line;
    }
    for (const SyncEntry& e : plan_.next.entries) {
        after[e.uid] = &e.line;
    }
    auto stands = [&](const std::string& uid) {
        const auto b = before.find(uid), a = after.find(uid);
        return b != before.end() && a != after.end() && *b->second == *a->second;
    };
    std::vector<Conflict> open;
    for (const Conflict& c : in_.base.conflicts) {
        if (stands(c.here) && stands(c.there)) {
            open.push_back(c);
        }
    }
    for (const Conflict& c : conflicts_) {
        if (after.count(c.here) && after.count(c.there)) {
            open.push_back(c);
        }
    }
    return open;
}

Plan Planner::Run() {
    std::map<std::string, std::string> known;
    for (const ServerOnly& s : in_.base.serverOnly) {
        known[s.href] = s.etag;
    }
    if (!in_.listing.full) {
        serverOnly_ = known;
    }
    for (const ListedEvent& event : in_.listing.events) {
        const auto left = known.find(event.href);
        if (!event.removed && left != known.end() &&
            (left->second == event.etag || in_.listing.held.count(event.href))) {
            serverOnly_[event.href] = event.etag;  // still as it was: not fetched again
        } else {
            serverOnly_.erase(event.href);
        }
    }
    std::unordered_map<std::string, bool> ofEntry;
    for (const SyncEntry& entry : in_.base.entries) {
        ofEntry[entry.href] = true;
    }
    for (const auto& [href, event] : in_.fetched) {
        if (ofEntry.count(href)) {
            continue;
        }
        if (!event.Holdable()) {
            LeaveThere(event);
            continue;
        }
        arrivals_.push_back(&event);
        arrivalByKey_.emplace(KeyOf(*event.record), &event);
    }
    for (const LocalLine* local : pairing_.fresh) {
        freshByKey_.emplace(KeyOf(local->record), local);
    }
    for (size_t i = 0; i < in_.base.entries.size(); ++i) {
        Entry(i);
    }
    Arrivals();
    Guards();

    // The next state: each file's records in file order, those added to it after them.
    std::vector<size_t> order(slots_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return slots_[a].first < slots_[b].first; });
    std::vector<size_t> placeOf(slots_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        placeOf[order[i]] = i;
        plan_.next.entries.push_back(std::move(slots_[order[i]].second));
    }
    for (Put& put : plan_.puts) {
        put.slot = placeOf[put.slot];
    }
    for (Delete& d : plan_.deletes) {
        d.slot = placeOf[d.slot];
    }
    plan_.next.url = in_.base.url;
    plan_.next.user = in_.base.user;
    plan_.next.caCert = in_.base.caCert;
    plan_.next.syncedAt = in_.base.syncedAt;
    plan_.next.token = in_.listing.token;
    plan_.next.conflicts = OpenConflicts();
    for (const auto& [href, etag] : serverOnly_) {
        plan_.next.serverOnly.push_back({href, etag});
    }
    return std::move(plan_);
}

}  // namespace

Pairing PairWithBase(const SyncState& base, const LocalFiles& local) {
    Pairing p;
    p.ofEntry.assign(base.entries.size(), nullptr);
    p.same.assign(base.entries.size(), false);
    for (Kind kind : kAllKinds) {
        std::vector<size_t> entries;
        std::vector<std::string_view> before, now;
        for (size_t i = 0; i < base.entries.size(); ++i) {
            if (base.entries[i].kind == kind) {
                entries.push_back(i);
                before.push_back(base.entries[i].line);
            }
        }
        const std::vector<LocalLine>& lines = local[size_t(kind)];
        for (const LocalLine& line : lines) {
            now.push_back(line.line);
        }
        const std::vector<LineMatch> match = MatchLines(before, now, kind);
        for (size_t j = 0; j < lines.size(); ++j) {
            if (match[j].base == kNoLine) {
                p.fresh.push_back(&lines[j]);
            } else {
                p.ofEntry[entries[match[j].base]] = &lines[j];
                p.same[entries[match[j].base]] = match[j].same;
            }
        }
    }
    return p;
}

std::string Shown(Kind kind, const std::string& line) {
    return std::string(FileName(kind)) + ": " + EscapeUntrusted(DecodeCp932(line));
}

bool Plan::Empty() const {
    return puts.empty() && deletes.empty() &&
           std::all_of(files.begin(), files.end(),
                       [](const FileEdit& f) { return f.changes.empty() && f.appended.empty(); });
}

std::vector<std::string> EventsToFetch(const SyncState& base, const LocalFiles& local,
                                       const Listing& listing,
                                       std::unordered_set<std::string>* updated) {
    const Pairing pairing = PairWithBase(base, local);
    std::unordered_map<std::string, size_t> entryOf;
    for (size_t i = 0; i < base.entries.size(); ++i) {
        entryOf[base.entries[i].href] = i;
    }
    std::unordered_map<std::string, std::string> known;
    for (const ServerOnly& s : base.serverOnly) {
        known[s.href] = s.etag;
    }
    auto changedHere = [&](size_t i) {
        const bool changed = pairing.ofEntry[i] && !pairing.same[i];
        if (changed && updated) {
            updated->insert(base.entries[i].href);
        }
        return changed;
    };
    std::vector<std::string> hrefs;
    std::unordered_map<std::string, bool> listed;
    for (const ListedEvent& event : listing.events) {
        if (event.removed || listing.held.count(event.href)) {
            continue;
        }
        listed[event.href] = true;
        const auto entry = entryOf.find(event.href);
        if (entry != entryOf.end()) {
            const SyncEntry& e = base.entries[entry->second];
            // A change here updates the server's event: fetched to keep what we do not own.
            const bool changed = changedHere(entry->second);
            if (event.etag != e.etag || e.pending || changed) {
                hrefs.push_back(event.href);
            }
            continue;
        }
        const auto left = known.find(event.href);
        if (left == known.end() || left->second != event.etag) {
            hrefs.push_back(event.href);
        }
    }
    if (!listing.full) {
        for (size_t i = 0; i < base.entries.size(); ++i) {
            const SyncEntry& e = base.entries[i];
            if (changedHere(i) && !e.pending && !listed.count(e.href) &&
                !listing.held.count(e.href)) {
                hrefs.push_back(e.href);
            }
        }
    }
    return hrefs;
}

Plan MakePlan(const PlanInput& input) {
    return Planner(input).Run();
}

SyncState Settled(SyncState next) {
    std::erase_if(next.entries, [](const SyncEntry& e) { return e.uid.empty(); });
    return next;
}

}  // namespace nemiro::sync
