#include "exchange/ics.h"

#include <libical/ical.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/calendar.h"
#include "core/cp932.h"
#include "exchange/import_text.h"

namespace nemiro {

namespace {

namespace chr = std::chrono;

struct Ymd {
    int64_t year = 0, month = 0, day = 0;
};

// The years an iCalendar DATE can hold.
bool IsDate(const Ymd& d) {
    return d.year >= 1 && d.year <= 9999 && d.day >= 1 && d.day <= DaysInMonth(d.year, d.month);
}

chr::sys_days Days(const Ymd& d) {
    return chr::sys_days(chr::year(int(d.year)) / chr::month(unsigned(d.month)) /
                         chr::day(unsigned(d.day)));
}

Ymd FromDays(chr::sys_days days) {
    const chr::year_month_day ymd(days);
    return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

std::string DateText(const Ymd& d) {
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(d.year),
                  static_cast<long long>(d.month), static_cast<long long>(d.day));
    return text;
}

icaltimetype DateValue(const Ymd& d) {
    icaltimetype t = icaltime_null_date();
    t.year = int(d.year);
    t.month = int(d.month);
    t.day = int(d.day);
    return t;
}

// "MEMORIAL" for MEMORIAL.DAT.
std::string KindName(Kind kind) {
    std::string name = FileName(kind);
    return name.substr(0, name.find('.'));
}

std::optional<Kind> KindFromName(std::string_view name) {
    for (Kind kind : kAllKinds) {
        if (KindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

// The days an event covers, the last one included, and whether it comes back every year.
struct Span {
    Ymd start, last;
    bool yearly = false;
};

std::optional<Span> SpanOf(const Record& record) {
    const int64_t y0 = kFirstYearOfYearlyEvents;
    auto day = [](const Span& span) -> std::optional<Span> {
        if (!IsDate(span.start) || !IsDate(span.last) || Days(span.last) < Days(span.start)) {
            return std::nullopt;
        }
        return span;
    };
    if (const auto* r = std::get_if<Anniversary>(&record)) {
        const Ymd d{r->year, r->month, r->day};
        return day({d, d, true});
    }
    if (const auto* r = std::get_if<YearlyPeriod>(&record)) {
        // A period whose end comes before its start in the year runs over the new year. It
        // starts the year before, so that it ends in the leap year and an end on 29 February
        // is a date, unless it starts on 29 February itself.
        const bool overNewYear = r->endMonth * 100 + r->endDay < r->startMonth * 100 + r->startDay;
        const bool startsOnLeapDay = r->startMonth == 2 && r->startDay == 29;
        const int64_t startYear = overNewYear && !startsOnLeapDay ? y0 - 1 : y0;
        const int64_t endYear = overNewYear ? startYear + 1 : startYear;
        if (!IsDate({y0, r->startMonth, r->startDay}) || !IsDate({y0, r->endMonth, r->endDay})) {
            return std::nullopt;
        }
        return day(
            {{startYear, r->startMonth, r->startDay}, {endYear, r->endMonth, r->endDay}, true});
    }
    if (const auto* r = std::get_if<YearlyDay>(&record)) {
        const Ymd d{y0, r->month, r->day};
        return day({d, d, true});
    }
    if (const auto* r = std::get_if<DatedPeriod>(&record)) {
        return day({{r->startYear, r->startMonth, r->startDay},
                    {r->endYear, r->endMonth, r->endDay},
                    false});
    }
    const auto& r = std::get<DatedDay>(record);
    const Ymd d{r.year, r.month, r.day};
    return day({d, d, false});
}

std::pair<std::string_view, std::string_view> FlagAndText(const Record& record) {
    return std::visit(
        [](const auto& r) -> std::pair<std::string_view, std::string_view> {
            if constexpr (requires { r.flag; }) {
                return {r.flag, r.text};
            } else {
                return {{}, r.text};
            }
        },
        record);
}

icalproperty* XProperty(const char* name, const std::string& value) {
    icalproperty* property = icalproperty_new_x(value.c_str());
    icalproperty_set_x_name(property, name);
    return property;
}

std::optional<std::string> XValue(icalcomponent* event, std::string_view name) {
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
        const char* xName = icalproperty_get_x_name(p);
        const char* value = icalproperty_get_x(p);
        if (xName && value && name == xName) {
            return std::string(value);
        }
    }
    return std::nullopt;
}

icalrecurrencetype Yearly(const Ymd& start) {
    icalrecurrencetype rule;
    icalrecurrencetype_clear(&rule);
    rule.freq = ICAL_YEARLY_RECURRENCE;
    if (start.month == 2 && start.day == 29) {
        // The last day of February: 29 in leap years, 28 in the others, as the window shows
        // such a record every year.
        rule.by_month[0] = 2;
        rule.by_month[1] = ICAL_RECURRENCE_ARRAY_MAX;
        rule.by_month_day[0] = -1;
        rule.by_month_day[1] = ICAL_RECURRENCE_ARRAY_MAX;
    }
    return rule;
}

template <size_t N>
bool Empty(const short (&list)[N]) {
    return list[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

template <size_t N>
bool Only(const short (&list)[N], int value) {
    return list[0] == value && (N < 2 || list[1] == ICAL_RECURRENCE_ARRAY_MAX);
}

// Every year on the start's month and day, with no end: what a yearly record means.
bool IsPlainYearly(const icalrecurrencetype& r, const Ymd& start) {
    const bool lastOfFebruary = start.month == 2 && start.day == 29;
    return r.freq == ICAL_YEARLY_RECURRENCE && r.interval == 1 && r.count == 0 &&
           icaltime_is_null_time(r.until) && Empty(r.by_second) && Empty(r.by_minute) &&
           Empty(r.by_hour) && Empty(r.by_day) && Empty(r.by_year_day) && Empty(r.by_week_no) &&
           Empty(r.by_set_pos) && (Empty(r.by_month) || Only(r.by_month, int(start.month))) &&
           (Empty(r.by_month_day) || Only(r.by_month_day, int(start.day)) ||
            (lastOfFebruary && Only(r.by_month_day, -1)));
}

// A timed value's date where this process is; a date or a floating time as it stands.
Ymd LocalDay(const icaltimetype& t) {
    if (!t.is_date && t.zone != nullptr) {
        const std::time_t seconds = icaltime_as_timet_with_zone(t, t.zone);
        std::tm local{};
        if (localtime_r(&seconds, &local) != nullptr) {
            return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
        }
    }
    return {t.year, t.month, t.day};
}

std::string RuleText(const icalrecurrencetype& rule) {
    icalrecurrencetype copy = rule;
    char* text = icalrecurrencetype_as_string_r(&copy);
    std::string result = text ? text : "";
    icalmemory_free_buffer(text);
    return result;
}

struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

std::string Serialize(icalcomponent* component) {
    char* text = icalcomponent_as_ical_string_r(component);
    std::string result = text ? text : "";
    icalmemory_free_buffer(text);
    return result;
}

// One event as a record, or the reason it is none.
std::variant<Record, std::string> EventRecord(icalcomponent* event, Ymd& startOut) {
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    const icaltimetype startTime = icalcomponent_get_dtstart(event);
    if (dtstart == nullptr || icaltime_is_null_time(startTime) ||
        !icaltime_is_valid_time(startTime)) {
        return std::string("日付がありません。");
    }
    const Ymd start = LocalDay(startTime);
    startOut = start;
    if (!IsDate(start)) {
        return std::string("日付 " + DateText(start) + " は扱えません。");
    }
    if (icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr) {
        return std::string("繰り返しの予定の一回分だけの変更です。");
    }
    if (icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr) {
        return std::string("日付を並べた繰り返し（RDATE）は毎年の予定になりません。");
    }
    bool yearly = false;
    int rules = 0;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (++rules > 1 || !IsPlainYearly(rule, start)) {
            return "毎年同じ日ではない繰り返し（RRULE:" + RuleText(rule) + "）です。";
        }
        yearly = true;
    }

    // The last day the event covers: DTEND is exclusive.
    Ymd last = start;
    icaltimetype endTime = icalcomponent_get_dtend(event);
    if (!icaltime_is_null_time(endTime) && icaltime_compare(endTime, startTime) > 0) {
        if (endTime.is_date) {
            last = FromDays(Days(LocalDay(endTime)) - chr::days(1));
        } else {
            icaltime_adjust(&endTime, 0, 0, 0, -1);
            last = LocalDay(endTime);
        }
        if (!IsDate(last) || Days(last) < Days(start)) {
            last = start;
        }
    }
    const bool oneDay = Days(last) == Days(start);
    if (yearly && Days(last) - Days(start) >= chr::days(365)) {
        return std::string("毎年の予定が 1 年以上続きます。");
    }

    const char* summary = icalcomponent_get_summary(event);
    ImportedText text = ImportText(summary ? summary : "");
    if (text.unencodable) {
        return "件名にシフトJIS（CP932）にない文字" + NameCharacter(*text.unencodable) +
               "があります。";
    }
    // An event exported from a kind goes back to it where its shape allows, with its flag
    // from the note.
    const std::optional<std::string> kindName = XValue(event, "X-NEMIRO-KIND");
    const std::optional<Kind> named = kindName ? KindFromName(*kindName) : std::nullopt;
    const bool exported = named.has_value();
    auto hinted = [&](Kind kind) { return exported && *named == kind; };
    std::string flag;
    if (const char* note = icalcomponent_get_description(event); note && exported) {
        ImportedText flagText = ImportText(note);
        if (!flagText.unencodable) {
            flag = std::move(flagText.bytes);
        }
    }
    auto i32 = [](int64_t v) { return static_cast<int32_t>(v); };
    if (yearly) {
        if (hinted(Kind::Memorial) && oneDay) {
            return Anniversary{i32(start.year), i32(start.month), i32(start.day),
                               std::move(text.bytes)};
        }
        if (hinted(Kind::Event1) || !oneDay) {
            return YearlyPeriod{i32(start.month), i32(start.day),  i32(last.month),
                                i32(last.day),    std::move(flag), std::move(text.bytes)};
        }
        return YearlyDay{i32(start.month), i32(start.day), std::move(text.bytes)};
    }
    if (hinted(Kind::Sche1) || !oneDay) {
        return DatedPeriod{i32(start.year), i32(start.month),     i32(start.day),
                           i32(last.year),  i32(last.month),      i32(last.day),
                           std::move(flag), std::move(text.bytes)};
    }
    return DatedDay{i32(start.year), i32(start.month), i32(start.day), std::move(text.bytes)};
}

}  // namespace

std::string EventUid(Kind kind, std::string_view canonicalLine, size_t occurrence) {
    // FNV-1a, 64 bits: small, fixed for good, and enough to tell a user's records apart.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : canonicalLine) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    std::string name = KindName(kind);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    char uid[96];
    std::snprintf(uid, sizeof uid, "%s-%016llx-%zu@nemiro", name.c_str(),
                  static_cast<unsigned long long>(hash), occurrence);
    return uid;
}

IcsExport ExportIcs(const std::vector<SourceRecord>& records) {
    IcsExport result;
    Component calendar(icalcomponent_new_vcalendar());
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(),
                               icalproperty_new_prodid("-//Nemiro//nemiro-cli//JA"));
    icalcomponent_add_property(calendar.get(), XProperty("X-WR-CALNAME", "ネミロ"));
    // The events are written between the calendar's own lines as they are made.
    std::string text = Serialize(calendar.get());
    constexpr std::string_view kEnd = "END:VCALENDAR\r\n";
    text.resize(text.size() - kEnd.size());
    text.reserve(records.size() * 300);

    std::unordered_map<std::string, size_t> seen;
    seen.reserve(records.size());

    // One event, its properties given each record's values in turn and written out: making
    // and freeing tens of thousands of events costs libical more than writing them.
    Component event(icalcomponent_new_vevent());
    icalcomponent* e = event.get();
    icalproperty* uid = icalproperty_new_uid("");
    icalproperty* dtstart = icalproperty_new_dtstart(icaltime_null_date());
    icalproperty* dtend = icalproperty_new_dtend(icaltime_null_date());
    icalproperty* dtstamp = icalproperty_new_dtstamp(icaltime_null_time());
    icalproperty* sequence = icalproperty_new_sequence(0);
    icalproperty* summaryProperty = icalproperty_new_summary("");
    icalproperty* kindProperty = XProperty("X-NEMIRO-KIND", "");
    for (icalproperty* p : {uid, dtstamp, sequence, dtstart, dtend, summaryProperty, kindProperty}) {
        icalcomponent_add_property(e, p);
    }
    icalproperty* rrule = icalproperty_new_rrule(Yearly({}));
    icalproperty* description = icalproperty_new_description("");
    icalcomponent_add_property(e, rrule);
    icalcomponent_add_property(e, description);
    for (const SourceRecord& source : records) {
        const std::optional<Span> span = SpanOf(source.record);
        if (!span) {
            result.leftOut.push_back(source);
            continue;
        }
        const Kind kind = KindOf(source.record);
        const std::string line = FormatRecordLine(source.record);
        const size_t occurrence = ++seen[std::string(1, char('0' + int(kind))) + line];
        const auto [flag, summary] = FlagAndText(source.record);
        const EventIdentity identity = source.identity.value_or(
            EventIdentity{EventUid(kind, line, occurrence), kStampWithoutIdentity, 0});

        icalproperty_set_uid(uid, identity.uid.c_str());
        icalproperty_set_dtstamp(dtstamp, icaltime_from_timet_with_zone(
                                              identity.stamp, 0, icaltimezone_get_utc_timezone()));
        icalproperty_set_sequence(sequence, identity.sequence);
        icalproperty_set_dtstart(dtstart, DateValue(span->start));
        icalproperty_set_dtend(dtend, DateValue(FromDays(Days(span->last) + chr::days(1))));
        icalproperty_set_summary(summaryProperty, DecodeCp932(summary).c_str());
        icalproperty_set_x(kindProperty, KindName(kind).c_str());
        // The optional properties go last, in this order, when the record has them.
        for (icalproperty* optional : {rrule, description}) {
            icalcomponent_remove_property(e, optional);
        }
        if (span->yearly) {
            icalproperty_set_rrule(rrule, Yearly(span->start));
            icalcomponent_add_property(e, rrule);
        }
        if (!flag.empty()) {
            // The event's note, which calendars show; an import takes it back as the flag.
            icalproperty_set_description(description, DecodeCp932(flag).c_str());
            icalcomponent_add_property(e, description);
        }
        text += Serialize(e);
    }
    // Back in the event, so that freeing it frees them.
    for (icalproperty* optional : {rrule, description}) {
        icalcomponent_remove_property(e, optional);
        icalcomponent_add_property(e, optional);
    }
    text += kEnd;
    result.text = std::move(text);
    return result;
}

IcsImport ImportIcs(std::string_view text) {
    IcsImport result;
    const std::string terminated(text);
    Component root(icalparser_parse_string(terminated.c_str()));
    std::vector<icalcomponent*> calendars;
    if (root && icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
        calendars.push_back(root.get());
    } else if (root && icalcomponent_isa(root.get()) == ICAL_XROOT_COMPONENT) {
        for (icalcomponent* c =
                 icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
             c; c = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT)) {
            calendars.push_back(c);
        }
    }
    if (calendars.empty()) {
        result.error = "iCalendar のデータ（BEGIN:VCALENDAR）がありません。";
        return result;
    }
    for (icalcomponent* calendar : calendars) {
        for (icalcomponent* event =
                 icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
             event; event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
            Ymd start;
            std::variant<Record, std::string> outcome = EventRecord(event, start);
            if (Record* record = std::get_if<Record>(&outcome)) {
                result.records.push_back(std::move(*record));
            } else {
                const char* summary = icalcomponent_get_summary(event);
                result.skipped.push_back({summary ? summary : "",
                                          start.year == 0 ? std::string() : DateText(start),
                                          std::get<std::string>(outcome)});
            }
        }
    }
    return result;
}

}  // namespace nemiro
