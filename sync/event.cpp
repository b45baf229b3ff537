#include "sync/event.h"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "exchange/ics.h"

namespace nemiro::sync {

namespace {

namespace chr = std::chrono;

struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

icalcomponent* FirstEvent(icalcomponent* root) {
    if (!root) {
        return nullptr;
    }
    if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
        return root;
    }
    return icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
}

std::string Serialize(icalcomponent* component) {
    char* text = icalcomponent_as_ical_string_r(component);
    std::string result = text ? text : "";
    icalmemory_free_buffer(text);
    return result;
}

// The record of a calendar that ImportIcs makes exactly one of, skipping nothing.
std::optional<Record> OnlyRecord(IcsImport imported) {
    if (imported.error || imported.records.size() != 1 || !imported.skipped.empty()) {
        return std::nullopt;
    }
    return std::move(imported.records.front());
}

std::string_view XName(icalproperty* p) {
    const char* name =
        icalproperty_isa(p) == ICAL_X_PROPERTY ? icalproperty_get_x_name(p) : nullptr;
    return name ? name : "";
}

bool IsNemiroX(icalproperty* p) {
    return XName(p).starts_with("X-NEMIRO-");
}

// Exports before the flag had a property of its own wrote it as the note of an event that
// names its kind, and an import still reads such a note as the flag: it is ours to change.
bool NamedWithoutFlag(icalcomponent* event) {
    bool named = false, flagged = false;
    for (icalproperty* x = icalcomponent_get_first_property(event, ICAL_X_PROPERTY); x;
         x = icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
        const char* value = icalproperty_get_x(x);
        named = named || (XName(x) == "X-NEMIRO-KIND" && value && KindFromName(value));
        flagged = flagged || XName(x) == "X-NEMIRO-FLAG";
    }
    return named && !flagged;
}

bool IsFlagNote(icalproperty* p) {
    const char* note = icalproperty_isa(p) == ICAL_DESCRIPTION_PROPERTY
                           ? icalproperty_get_description(p)
                           : nullptr;
    return note && std::string_view(note) == "頃";
}

void Drop(icalcomponent* event, const std::function<bool(icalproperty*)>& ours) {
    std::vector<icalproperty*> drop;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        if (ours(p)) {
            drop.push_back(p);
        }
    }
    for (icalproperty* p : drop) {
        icalcomponent_remove_property(event, p);
        icalproperty_free(p);
    }
}

void Take(icalcomponent* event, icalcomponent* from,
          const std::function<bool(icalproperty*)>& which) {
    for (icalproperty* p = icalcomponent_get_first_property(from, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(from, ICAL_ANY_PROPERTY)) {
        if (which(p)) {
            icalcomponent_add_property(event, icalproperty_new_clone(p));
        }
    }
}

// The event's properties of these kinds replaced by our export's.
void TakeKinds(icalcomponent* event, icalcomponent* ours,
               std::initializer_list<icalproperty_kind> kinds) {
    auto of = [kinds](icalproperty* p) {
        return std::find(kinds.begin(), kinds.end(), icalproperty_isa(p)) != kinds.end();
    };
    Drop(event, of);
    Take(event, ours, of);
}

// Dates. libical refuses to make a time after the year 3000, so values are written as text.

using Day = chr::sys_days;

struct MonthDay {
    unsigned month = 0, day = 0;
    bool operator==(const MonthDay&) const = default;
};

std::optional<Day> DayOf(int64_t year, int64_t month, int64_t day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    const chr::year_month_day ymd{chr::year(int(year)), chr::month(unsigned(month)),
                                  chr::day(unsigned(day))};
    return ymd.ok() ? std::optional<Day>(Day(ymd)) : std::nullopt;
}

MonthDay MonthDayOf(Day d) {
    const chr::year_month_day ymd(d);
    return {unsigned(ymd.month()), unsigned(ymd.day())};
}

int YearOf(Day d) {
    return int(chr::year_month_day(d).year());
}

// The first day on or after `from` with that month and day, within a year of it.
std::optional<Day> NextOn(Day from, MonthDay md) {
    for (int year : {YearOf(from), YearOf(from) + 1}) {
        if (const std::optional<Day> d = DayOf(year, md.month, md.day); d && *d >= from) {
            return d;
        }
    }
    return std::nullopt;
}

MonthDay FieldMonthDay(const LineFields& f, const DateFields& at) {
    return {unsigned(f.numbers[size_t(at.month)]), unsigned(f.numbers[size_t(at.day)])};
}

MonthDay StartMonthDay(const Record& record) {
    return FieldMonthDay(FieldsOf(record), InfoOf(KindOf(record)).start);
}

// A record's first and last day. A kind without a year lies in `firstYear`, or in the first
// year after it where its days are dates (29 February needs a leap year).
std::optional<std::pair<Day, Day>> RecordDays(const Record& record, int firstYear) {
    const KindInfo& info = InfoOf(KindOf(record));
    const LineFields f = FieldsOf(record);
    if (!info.IsYearly()) {
        const auto& n = f.numbers;
        const std::optional<Day> start = DayOf(
            n[size_t(info.start.year)], n[size_t(info.start.month)], n[size_t(info.start.day)]);
        const std::optional<Day> last =
            DayOf(n[size_t(info.end.year)], n[size_t(info.end.month)], n[size_t(info.end.day)]);
        if (!start || !last) {
            return std::nullopt;
        }
        return std::pair(*start, *last);
    }
    const MonthDay startMd = FieldMonthDay(f, info.start), endMd = FieldMonthDay(f, info.end);
    // Eight years always hold a leap year (1896 to 1904).
    for (int year = firstYear; year <= firstYear + 8; ++year) {
        if (const std::optional<Day> start = DayOf(year, startMd.month, startMd.day)) {
            if (const std::optional<Day> last = NextOn(*start, endMd)) {
                return std::pair(*start, *last);
            }
        }
    }
    return std::nullopt;
}

// The first and last day of the server's event as an import read them into `held`, with the
// year its start has there.
std::optional<std::pair<Day, Day>> HeldDays(const Record& held, const icaltimetype& start) {
    const KindInfo& info = InfoOf(KindOf(held));
    if (!info.IsYearly()) {
        return RecordDays(held, 0);
    }
    const std::optional<Day> written = DayOf(start.year, start.month, start.day);
    if (!written) {
        return std::nullopt;
    }
    const LineFields f = FieldsOf(held);
    // A timed start's day where this process is lies up to two days (26 hours of zone
    // offsets) from the day it is written on.
    for (int shift : {0, -1, 1, -2, 2}) {
        const Day day = *written + chr::days(shift);
        if (MonthDayOf(day) == FieldMonthDay(f, info.start) && (shift == 0 || !start.is_date)) {
            if (const std::optional<Day> last = NextOn(day, FieldMonthDay(f, info.end))) {
                return std::pair(day, *last);
            }
        }
    }
    return std::nullopt;
}

// The day our export starts the record on: 2000 or a year by it for a kind without a year.
std::optional<Day> ExportedStart(const Record& record) {
    const IcsExport exported = ExportIcs({SourceRecord{record}});
    constexpr std::string_view kStart = "DTSTART;VALUE=DATE:";
    const size_t at = exported.text.find(kStart);
    int year = 0, month = 0, day = 0;
    if (!exported.leftOut.empty() || at == std::string::npos ||
        std::sscanf(exported.text.c_str() + at + kStart.size(), "%4d%2d%2d", &year, &month, &day) !=
            3) {
        return std::nullopt;
    }
    return DayOf(year, month, day);
}

std::string DateDigits(Day d) {
    const chr::year_month_day ymd(d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return text;
}

icalproperty* DateProperty(const char* name, Day d) {
    return icalproperty_new_from_string(
        (std::string(name) + ";VALUE=DATE:" + DateDigits(d)).c_str());
}

// A time `days` later on the clock it is written in: its time of day and its zone (a TZID, UTC
// or floating) stay.
std::optional<icaltimetype> MovedTime(icaltimetype t, int64_t days) {
    const std::optional<Day> day = DayOf(t.year, t.month, t.day);
    if (!day) {
        return std::nullopt;
    }
    const chr::year_month_day moved(*day + chr::days(days));
    if (int(moved.year()) < 1 || int(moved.year()) > 9999) {
        return std::nullopt;
    }
    t.year = int(moved.year());
    t.month = int(unsigned(moved.month()));
    t.day = int(unsigned(moved.day()));
    return t;
}

bool MoveValue(icalproperty* p, int64_t days) {
    icalvalue* value = icalproperty_get_value(p);
    const icalvalue_kind kind = value ? icalvalue_isa(value) : ICAL_NO_VALUE;
    if (kind != ICAL_DATE_VALUE && kind != ICAL_DATETIME_VALUE) {
        return false;
    }
    if (days == 0) {
        return true;
    }
    const icaltimetype t = icalvalue_get_datetime(value);
    const std::optional<icaltimetype> moved = MovedTime(t, days);
    if (!moved) {
        return false;
    }
    std::string text = DateDigits(*DayOf(moved->year, moved->month, moved->day));
    if (kind == ICAL_DATETIME_VALUE) {
        char clock[16];
        std::snprintf(clock, sizeof clock, "T%02d%02d%02d", t.hour, t.minute, t.second);
        text += clock;
        text += icaltime_is_utc(t) ? "Z" : "";
    }
    icalvalue* changed = icalvalue_new_from_string(kind, text.c_str());
    if (!changed) {
        return false;
    }
    icalproperty_set_value(p, changed);
    return true;
}

// A DURATION's days (a nominal day, as the clock shows it) changed by `days`.
bool Lengthen(icalproperty* p, int64_t days) {
    icaldurationtype d = icalproperty_get_duration(p);
    const int64_t total = int64_t(d.weeks) * 7 + d.days + days;
    if (d.is_neg || total < 0 || total > 3660000) {
        return false;
    }
    d.weeks = 0;
    d.days = unsigned(total);
    icalproperty_set_duration(p, d);
    return true;
}

std::string TzidOf(icalproperty* p) {
    icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
    const char* id = tzid ? icalparameter_get_tzid(tzid) : nullptr;
    return id ? id : "";
}

// Whether the end comes before the start; only known when both are written on the same clock.
bool EndsBeforeStart(icalproperty* start, icalproperty* end) {
    const icaltimetype s = icalproperty_get_dtstart(start), e = icalproperty_get_dtend(end);
    if (s.is_date != e.is_date || icaltime_is_utc(s) != icaltime_is_utc(e) ||
        TzidOf(start) != TzidOf(end)) {
        return false;
    }
    auto key = [](const icaltimetype& t) {
        return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
    };
    return key(e) < key(s);
}

icalproperty* DailyRule(icalcomponent* event) {
    icalproperty* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
    return p && icalproperty_get_rrule(p).freq == ICAL_DAILY_RECURRENCE ? p : nullptr;
}

// An all-day event gets our export's dates, except for the first year of a yearly event that is
// not the one our export chose.
bool MoveAllDayDates(icalcomponent* event, icalcomponent* ours, const Record& held,
                     const Record& record, const KindInfo& is, const std::pair<Day, Day>& before) {
    if (!is.IsYearly() || ExportedStart(held) == before.first) {
        TakeKinds(event, ours,
                  {ICAL_DTSTART_PROPERTY, ICAL_DTEND_PROPERTY, ICAL_DURATION_PROPERTY});
    } else {
        const std::optional<std::pair<Day, Day>> after = RecordDays(record, YearOf(before.first));
        icalproperty* newStart = after ? DateProperty("DTSTART", after->first) : nullptr;
        icalproperty* newEnd =
            after ? DateProperty("DTEND", after->second + chr::days(1)) : nullptr;
        if (!newStart || !newEnd) {
            return false;
        }
        Drop(event, [](icalproperty* p) {
            const icalproperty_kind kind = icalproperty_isa(p);
            return kind == ICAL_DTSTART_PROPERTY || kind == ICAL_DTEND_PROPERTY ||
                   kind == ICAL_DURATION_PROPERTY;
        });
        icalcomponent_add_property(event, newStart);
        icalcomponent_add_property(event, newEnd);
    }
    if (!is.recursYearly) {
        // A daily repetition until a day is what DTEND now says.
        Drop(event, [](icalproperty* p) { return icalproperty_isa(p) == ICAL_RRULE_PROPERTY; });
    }
    return true;
}

// An event with times of day moved by as many days as the record's dates moved: its start, its
// end or length, and a daily rule's UNTIL.
bool MoveTimedDates(icalcomponent* event, icalproperty* dtstart, const Record& record,
                    const KindInfo& is, const std::pair<Day, Day>& before) {
    const std::optional<std::pair<Day, Day>> after = RecordDays(record, YearOf(before.first));
    if (!after) {
        return false;
    }
    const int64_t startDays = (after->first - before.first).count();
    const int64_t lastDays = (after->second - before.second).count();
    // A period written as one occurrence repeated daily ends with its rule's UNTIL; each
    // occurrence keeps its length.
    icalproperty* daily = is.recursYearly ? nullptr : DailyRule(event);
    const int64_t endDays = daily ? startDays : lastDays;
    if (!MoveValue(dtstart, startDays)) {
        return false;
    }
    if (icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        // Moved by other days than the start, the end may come before it.
        if (!MoveValue(dtend, endDays) ||
            (endDays != startDays && EndsBeforeStart(dtstart, dtend))) {
            return false;
        }
    } else if (icalproperty* duration =
                   icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        if (!Lengthen(duration, endDays - startDays)) {
            return false;
        }
    } else if (endDays != startDays) {
        return false;  // no end to move
    }
    if (daily) {
        icalrecurrencetype rule = icalproperty_get_rrule(daily);
        const std::optional<icaltimetype> until = MovedTime(rule.until, lastDays);
        if (!until) {
            return false;
        }
        rule.until = *until;
        icalproperty_set_rrule(daily, rule);
    }
    return true;
}

// The event's dates changed to the record's where they can stay what they are: times of day,
// zones and lengths stay, and a kind without a year keeps the event's first year. False when
// the event's dates cannot be read or moved so; the event is then half changed.
bool MoveDates(icalcomponent* event, icalcomponent* ours, const Record& held,
               const Record& record) {
    const KindInfo& was = InfoOf(KindOf(held));
    const KindInfo& is = InfoOf(KindOf(record));
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    const icalvalue* value = dtstart ? icalproperty_get_value(dtstart) : nullptr;
    if (!value || was.recursYearly != is.recursYearly ||
        (icalvalue_isa(value) != ICAL_DATE_VALUE && icalvalue_isa(value) != ICAL_DATETIME_VALUE)) {
        return false;
    }
    const icaltimetype start = icalproperty_get_dtstart(dtstart);
    const std::optional<std::pair<Day, Day>> before = HeldDays(held, start);
    if (!before) {
        return false;
    }
    // The server's yearly rule stands while the start keeps its month and day.
    if (is.recursYearly && StartMonthDay(held) != StartMonthDay(record)) {
        TakeKinds(event, ours, {ICAL_RRULE_PROPERTY});
    }
    if (start.is_date) {
        return MoveAllDayDates(event, ours, held, record, is, *before);
    }
    return MoveTimedDates(event, dtstart, record, is, *before);
}

// The event changed to hold the record whose export is `ours`: its text, flag, kind, stamp and
// SEQUENCE are ours, and its dates (see MoveDates) unless `keepTimes` is false.
bool Change(icalcomponent* event, icalcomponent* ours, const std::optional<Record>& held,
            const Record& record, bool keepTimes) {
    int sequence = icalcomponent_get_sequence(event);
    // Saturated: a negative one is what libical reads in a number beyond INT32_MAX.
    sequence = sequence < 0 || sequence == INT32_MAX ? INT32_MAX : sequence + 1;
    const bool flagNote = NamedWithoutFlag(event);
    Drop(event, [flagNote](icalproperty* p) {
        const icalproperty_kind kind = icalproperty_isa(p);
        return kind == ICAL_SUMMARY_PROPERTY || kind == ICAL_DTSTAMP_PROPERTY ||
               kind == ICAL_SEQUENCE_PROPERTY || IsNemiroX(p) || (flagNote && IsFlagNote(p));
    });
    Take(event, ours, [](icalproperty* p) {
        const icalproperty_kind kind = icalproperty_isa(p);
        return kind == ICAL_SUMMARY_PROPERTY || kind == ICAL_DTSTAMP_PROPERTY || IsNemiroX(p);
    });
    icalcomponent_add_property(event, icalproperty_new_sequence(sequence));
    if (keepTimes) {
        return held && MoveDates(event, ours, *held, record);
    }
    TakeKinds(
        event, ours,
        {ICAL_DTSTART_PROPERTY, ICAL_DTEND_PROPERTY, ICAL_DURATION_PROPERTY, ICAL_RRULE_PROPERTY});
    return true;
}

}  // namespace

ServerEvent ReadServerEvent(std::string href, std::string etag, std::string text) {
    ServerEvent r{
        std::move(href),         std::move(etag), std::move(text), {}, std::nullopt, false, {},
        "予定として読めません。"};
    if (r.text.size() > kMaxResourceBytes) {
        r.whyNot = "大きすぎます。";
        return r;
    }
    // ImportIcs checks the limits before libical sees any of the text.
    IcsImport imported = ImportIcs(r.text);
    if (imported.error) {
        r.whyNot = *imported.error;
        return r;
    }
    if (!imported.skipped.empty()) {
        r.summary = imported.skipped.front().summary;
        r.whyNot = imported.skipped.front().reason;
    } else if (imported.records.size() != 1) {
        r.whyNot = "ひとつの予定ではありません。";
    }
    Component root(icalparser_parse_string(r.text.c_str()));
    icalcomponent* event = FirstEvent(root.get());
    if (!event) {
        return r;
    }
    const char* uid = icalcomponent_get_uid(event);
    r.uid = uid && *uid ? uid : r.href;  // an event without a UID is known by its href
    r.cancelled = icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
    if (r.summary.empty()) {
        const char* summary = icalcomponent_get_summary(event);
        r.summary = summary ? summary : "";
    }
    if (r.cancelled) {
        r.whyNot = "取り消された予定です。";
    }
    r.record = OnlyRecord(std::move(imported));
    return r;
}

std::optional<std::string> NewEvent(const Record& record, const std::string& uid, std::time_t now) {
    IcsExport exported = ExportIcs({SourceRecord{record, 0, EventIdentity{uid, now, 0}}});
    if (!exported.leftOut.empty()) {
        return std::nullopt;
    }
    return std::move(exported.text);
}

std::optional<std::string> UpdatedEvent(const std::string& serverText, const Record& record,
                                        std::time_t now) {
    if (serverText.size() > kMaxResourceBytes) {
        return std::nullopt;
    }
    IcsImport imported = ImportIcs(serverText);
    if (imported.error) {
        return std::nullopt;
    }
    const std::optional<Record> held = OnlyRecord(std::move(imported));
    Component serverRoot(icalparser_parse_string(serverText.c_str()));
    if (!FirstEvent(serverRoot.get()) ||
        icalcomponent_isa(serverRoot.get()) != ICAL_VCALENDAR_COMPONENT) {
        return std::nullopt;
    }
    const char* uid = icalcomponent_get_uid(FirstEvent(serverRoot.get()));
    const IcsExport exported =
        ExportIcs({SourceRecord{record, 0, EventIdentity{uid && *uid ? uid : "-", now, 0}}});
    if (!exported.leftOut.empty()) {
        return std::nullopt;
    }
    Component ourRoot(icalparser_parse_string(exported.text.c_str()));
    icalcomponent* ours = FirstEvent(ourRoot.get());
    if (!ours) {
        return std::nullopt;
    }
    // First with the event's own times; then, where they cannot be kept, with our export's
    // dates and everything else of the event kept still.
    for (bool keepTimes : {true, false}) {
        Component root(icalcomponent_new_clone(serverRoot.get()));
        if (!Change(FirstEvent(root.get()), ours, held, record, keepTimes)) {
            continue;
        }
        std::string text = Serialize(root.get());
        const ServerEvent back = ReadServerEvent({}, {}, text);
        if (back.Holdable() && *back.record == record) {
            return text;
        }
    }
    return std::nullopt;
}

}  // namespace nemiro::sync
