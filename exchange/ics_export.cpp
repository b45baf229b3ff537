// Records as an iCalendar file, one all-day event each (see ExportIcs in exchange/ics.h).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/cp932.h"
#include "exchange/ics.h"
#include "exchange/ics_common.h"
#include "exchange/import_text.h"

namespace nemiro {

namespace {

namespace chr = std::chrono;
using ics::Component;
using ics::Days;
using ics::FromDays;
using ics::IsDate;
using ics::kFlagProperty;
using ics::kKindProperty;
using ics::kMaxTrailingBlanks;
using ics::kTrailingBlanks;
using ics::Ymd;

// 19960701: a DATE value.
std::string DateValueText(const Ymd& d) {
    char text[48];
    std::snprintf(text, sizeof text, "%04lld%02lld%02lld", static_cast<long long>(d.year),
                  static_cast<long long>(d.month), static_cast<long long>(d.day));
    return text;
}

// The days an event covers, the last one included, and whether it comes back every year.
struct Span {
    Ymd start, last;
    bool yearly = false;
};

std::optional<Span> SpanOf(const Record& record) {
    const int64_t y0 = kFirstYearOfYearlyEvents;
    // A period in it or over its new year (from 2000) covers no 29 February.
    constexpr int64_t kFirstCommonYear = y0 + 1;
    auto day = [](const Span& span) -> std::optional<Span> {
        // DTEND, the day after the last, must be a date too.
        if (!IsDate(span.start) || !IsDate(span.last) || Days(span.last) < Days(span.start) ||
            !IsDate(FromDays(Days(span.last) + chr::days(1)))) {
            return std::nullopt;
        }
        return span;
    };
    const KindInfo& info = InfoOf(KindOf(record));
    const LineFields fields = FieldsOf(record);
    const auto& n = fields.numbers;
    auto at = [&n](const DateFields& d, int64_t yearlyYear) {
        return Ymd{d.year < 0 ? yearlyYear : n[size_t(d.year)], n[size_t(d.month)],
                   n[size_t(d.day)]};
    };
    if (!info.IsYearly() || !info.IsPeriod()) {
        // An anniversary from its own date, a yearly day from 2000, a dated record as it is.
        return day({at(info.start, y0), at(info.end, y0), info.recursYearly});
    }
    // A yearly period whose end comes before its start in the year runs over the new year and
    // starts the year before. Calendars repeat an event's length, not its end: a period over
    // the end of February starts in a common year, so that it ends on its day in three years
    // of four (one day early in leap years). One that starts or ends on 29 February needs the
    // leap year for that day, and ends a day late in common years.
    const Ymd start = at(info.start, y0), end = at(info.end, y0);
    if (!IsDate(start) || !IsDate(end)) {
        return std::nullopt;
    }
    const bool overNewYear = end.month * 100 + end.day < start.month * 100 + start.day;
    const bool startsOnLeapDay = start.month == 2 && start.day == 29;
    const bool leapDay = startsOnLeapDay || (end.month == 2 && end.day == 29);
    const int64_t anchor = leapDay ? y0 : kFirstCommonYear;
    const int64_t startYear = overNewYear && !startsOnLeapDay ? anchor - 1 : anchor;
    const int64_t endYear = overNewYear ? startYear + 1 : startYear;
    return day({{startYear, start.month, start.day}, {endYear, end.month, end.day}, true});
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

std::string Serialize(icalcomponent* component) {
    char* text = icalcomponent_as_ical_string_r(component);
    std::string result = text ? text : "";
    icalmemory_free_buffer(text);
    return result;
}

size_t TrailingBlanks(std::string_view text) {
    const size_t kept = text.find_last_not_of(' ');
    return kept == std::string_view::npos ? text.size() : text.size() - kept - 1;
}

void SetTrailingBlanks(icalproperty* property, std::string_view text) {
    icalproperty_remove_parameter_by_name(property, std::string(kTrailingBlanks).c_str());
    if (const size_t blanks = TrailingBlanks(text); blanks > 0) {
        icalparameter* count = icalparameter_new_x(std::to_string(blanks).c_str());
        icalparameter_set_xname(count, std::string(kTrailingBlanks).c_str());
        icalproperty_add_parameter(property, count);
    }
}

// Whether a flag or a text (CP932) comes back from an export as itself: the file can hold
// what an import makes of it, and libical drops no more than the blanks at its end.
bool ComesBack(std::string_view bytes) {
    const std::string_view kept = bytes.substr(0, bytes.size() - TrailingBlanks(bytes));
    if (TrailingBlanks(bytes) > kMaxTrailingBlanks || (!kept.empty() && kept.back() == '\t')) {
        return false;
    }
    const std::string utf8 = DecodeCp932(bytes);
    const ImportedText back = ImportText(utf8);
    return !back.unencodable && DecodeCp932(back.bytes) == utf8;
}

// The calendar's opening lines, up to where its events go, and its closing line.
constexpr std::string_view kCalendarEnd = "END:VCALENDAR\r\n";
std::string CalendarOpening() {
    Component calendar(icalcomponent_new_vcalendar());
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(),
                               icalproperty_new_prodid("-//Nemiro//nemiro-cli//JA"));
    icalcomponent_add_property(calendar.get(), XProperty("X-WR-CALNAME", "ネミロ"));
    std::string text = Serialize(calendar.get());
    text.resize(text.size() - kCalendarEnd.size());
    return text;
}

// One event, its properties given each record's values in turn and written out: making and
// freeing tens of thousands of events costs libical more than writing them.
class EventWriter {
public:
    EventWriter() {
        for (icalproperty* p : {uid_, dtstamp_, sequence_, kind_}) {
            icalcomponent_add_property(event_.get(), p);
        }
    }
    // The optional properties back in the event, so that freeing it frees them.
    ~EventWriter() {
        for (icalproperty* optional : {summary_, rrule_, flag_}) {
            icalcomponent_remove_property(event_.get(), optional);
            icalcomponent_add_property(event_.get(), optional);
        }
    }
    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;

    // The record's event, covering `span`, at the end of `text`.
    void Write(const Record& record, const EventIdentity& identity, const Span& span,
               std::string& text) {
        icalcomponent* e = event_.get();
        const auto [flag, summary] = FlagAndText(record);
        icalproperty_set_uid(uid_, identity.uid.c_str());
        icalproperty_set_dtstamp(dtstamp_, icaltime_from_timet_with_zone(
                                               identity.stamp, 0, icaltimezone_get_utc_timezone()));
        icalproperty_set_sequence(sequence_, identity.sequence);
        icalproperty_set_x(kind_, std::string(KindName(KindOf(record))).c_str());
        // The optional properties go last, in this order, when the record has them.
        for (icalproperty* optional : {summary_, rrule_, flag_}) {
            icalcomponent_remove_property(e, optional);
        }
        if (!summary.empty()) {
            // An empty SUMMARY is no valid value: no text is no SUMMARY.
            icalproperty_set_summary(summary_, DecodeCp932(summary).c_str());
            SetTrailingBlanks(summary_, summary);
            icalcomponent_add_property(e, summary_);
        }
        if (span.yearly) {
            icalproperty_set_rrule(rrule_, Yearly(span.start));
            icalcomponent_add_property(e, rrule_);
        }
        if (!flag.empty()) {
            icalproperty_set_x(flag_, DecodeCp932(flag).c_str());
            SetTrailingBlanks(flag_, flag);
            icalcomponent_add_property(e, flag_);
        }
        // The dates are written here: libical writes no date after the year 3000.
        const std::string serialized = Serialize(e);
        constexpr std::string_view kBegin = "BEGIN:VEVENT\r\n";
        text.append(serialized, 0, kBegin.size());
        text += "DTSTART;VALUE=DATE:" + DateValueText(span.start) +
                "\r\nDTEND;VALUE=DATE:" + DateValueText(FromDays(Days(span.last) + chr::days(1))) +
                "\r\n";
        text.append(serialized, kBegin.size());
    }

private:
    Component event_{icalcomponent_new_vevent()};
    icalproperty* uid_ = icalproperty_new_uid("");
    icalproperty* dtstamp_ = icalproperty_new_dtstamp(icaltime_null_time());
    icalproperty* sequence_ = icalproperty_new_sequence(0);
    icalproperty* kind_ = XProperty(kKindProperty, "");
    icalproperty* summary_ = icalproperty_new_summary("");
    icalproperty* rrule_ = icalproperty_new_rrule(Yearly({}));
    icalproperty* flag_ = XProperty(kFlagProperty, "");
};

}  // namespace

std::string EventUid(Kind kind, std::string_view canonicalLine, size_t occurrence) {
    // FNV-1a, 64 bits: small, fixed for good, and enough to tell a user's records apart.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : canonicalLine) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    std::string name(KindName(kind));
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
    // The events are written between the calendar's own lines as they are made.
    std::string text = CalendarOpening();
    text.reserve(records.size() * 300);
    std::unordered_map<std::string, size_t> seen;
    seen.reserve(records.size());
    EventWriter writer;
    for (const SourceRecord& source : records) {
        const std::optional<Span> span = SpanOf(source.record);
        const auto [flag, summary] = FlagAndText(source.record);
        if (!span || !ComesBack(flag) || !ComesBack(summary)) {
            result.leftOut.push_back(source);
            continue;
        }
        const Kind kind = KindOf(source.record);
        const std::string line = FormatRecordLine(source.record);
        const size_t occurrence = ++seen[std::string(1, char('0' + int(kind))) + line];
        const EventIdentity identity = source.identity.value_or(
            EventIdentity{EventUid(kind, line, occurrence), kStampWithoutIdentity, 0});
        writer.Write(source.record, identity, *span, text);
    }
    text += kCalendarEnd;
    result.text = std::move(text);
    return result;
}

}  // namespace nemiro
