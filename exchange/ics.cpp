#include "exchange/ics.h"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/calendar.h"
#include "core/cp932.h"
#include "exchange/import_text.h"

namespace nemiro {

namespace {

namespace chr = std::chrono;

constexpr const char* kFlagProperty = "X-NEMIRO-FLAG";
// On SUMMARY and the flag: how many half-width blanks end the text.
constexpr std::string_view kTrailingBlanks = "X-NEMIRO-TRAILING-BLANKS";
constexpr size_t kMaxTrailingBlanks = 1'000'000;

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

icalproperty* XPropertyNamed(icalcomponent* event, std::string_view name) {
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
        const char* xName = icalproperty_get_x_name(p);
        if (xName && name == xName) {
            return p;
        }
    }
    return nullptr;
}

std::optional<std::string> XValue(icalcomponent* event, std::string_view name) {
    icalproperty* p = XPropertyNamed(event, name);
    const char* value = p ? icalproperty_get_x(p) : nullptr;
    return value ? std::optional<std::string>(value) : std::nullopt;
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

// A date or a date-time as the file wrote it, before libical rolls an impossible one over
// (month 13 into the next year) or looks a month up in its tables.
std::optional<std::string> TimeFault(const icaltimetype& t, std::string_view property) {
    const Ymd d{t.year, t.month, t.day};
    const bool timeOk = t.is_date || (t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
                                      t.minute <= 59 && t.second >= 0 && t.second <= 60);
    if (d.month >= 1 && d.month <= 12 && IsDate(d) && timeOk) {
        return std::nullopt;
    }
    char text[96];
    if (t.is_date) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
    }
    return std::string(property) + " の " + text + " はない日時です。";
}

// The properties that decide a record: a value of theirs that libical could not read, or an
// impossible date in one, makes the event no record rather than another one.
std::optional<std::string> ValueFault(icalcomponent* event) {
    static constexpr std::string_view kDeciding[] = {
        "DTSTART", "DTEND", "DURATION", "RRULE", "RDATE", "EXDATE", "EXRULE", "RECURRENCE-ID"};
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_XLICERROR_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
        // libical's words: "Can't parse as RECUR value in RRULE property. Removing entire
        // property: <value>"
        const char* message = icalproperty_get_xlicerror(p);
        const std::string_view error = message ? message : "";
        for (std::string_view name : kDeciding) {
            if (error.find(" in " + std::string(name) + " property") != std::string_view::npos) {
                constexpr std::string_view kValue = "property: ";
                const size_t at = error.find(kValue);
                const std::string_view value =
                    at == std::string_view::npos ? error : error.substr(at + kValue.size());
                return std::string(name) + " の値「" + std::string(value) + "」が読めません。";
            }
        }
    }
    for (icalproperty_kind kind : {ICAL_DTSTART_PROPERTY, ICAL_DTEND_PROPERTY, ICAL_EXDATE_PROPERTY,
                                   ICAL_RECURRENCEID_PROPERTY}) {
        for (icalproperty* p = icalcomponent_get_first_property(event, kind); p;
             p = icalcomponent_get_next_property(event, kind)) {
            const icalvalue* value = icalproperty_get_value(p);
            const icalvalue_kind type = value ? icalvalue_isa(value) : ICAL_NO_VALUE;
            if (type == ICAL_DATE_VALUE || type == ICAL_DATETIME_VALUE) {
                if (auto fault = TimeFault(icalvalue_get_datetime(value),
                                           icalproperty_kind_to_string(kind))) {
                    return fault;
                }
            }
        }
    }
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (!icaltime_is_null_time(rule.until)) {
            if (auto fault = TimeFault(rule.until, "RRULE の UNTIL")) {
                return fault;
            }
        }
    }
    if (icalproperty* p = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        // Longer than the years a date can hold: libical's arithmetic on it would overflow.
        const icaldurationtype d = icalproperty_get_duration(p);
        const int64_t days =
            int64_t(d.weeks) * 7 + d.days + d.hours / 24 + d.minutes / 1440 + d.seconds / 86400;
        if (days > 3660000) {
            return std::string("DURATION が長すぎます。");
        }
    }
    return std::nullopt;
}

// Every day from the start, until a day: a period as some programs write one.
bool IsDailyUntil(const icalrecurrencetype& r) {
    return r.freq == ICAL_DAILY_RECURRENCE && r.interval == 1 && r.count == 0 &&
           !icaltime_is_null_time(r.until) && r.rscale == nullptr && Empty(r.by_second) &&
           Empty(r.by_minute) && Empty(r.by_hour) && Empty(r.by_day) && Empty(r.by_month_day) &&
           Empty(r.by_year_day) && Empty(r.by_week_no) && Empty(r.by_month) && Empty(r.by_set_pos);
}

// The same month and day a year later; 1 March after a 29 February.
Ymd AYearLater(const Ymd& d) {
    const Ymd later{d.year + 1, d.month, d.day};
    return IsDate(later) ? later : Ymd{d.year + 1, 3, 1};
}

// A text as its property says it, with the half-width blanks at its end that libical drops
// from every value and that the parameter counts.
std::string WithTrailingBlanks(icalproperty* property, const char* value) {
    std::string text = value ? value : "";
    if (property == nullptr) {
        return text;
    }
    for (icalparameter* p = icalproperty_get_first_parameter(property, ICAL_X_PARAMETER); p;
         p = icalproperty_get_next_parameter(property, ICAL_X_PARAMETER)) {
        const char* name = icalparameter_get_xname(p);
        const char* count = icalparameter_get_xvalue(p);
        if (name && count && std::string_view(name) == kTrailingBlanks) {
            const long n = std::strtol(count, nullptr, 10);
            if (n > 0 && size_t(n) <= kMaxTrailingBlanks) {
                text.append(size_t(n), ' ');
            }
        }
    }
    return text;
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

// One event as a record, or the reason it is none.
std::variant<Record, std::string> EventRecord(icalcomponent* event, Ymd& startOut) {
    if (std::optional<std::string> fault = ValueFault(event)) {
        return *fault;
    }
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    const icaltimetype startTime = icalcomponent_get_dtstart(event);
    // Not icaltime_is_valid_time, which refuses the years after 3000.
    if (dtstart == nullptr || icaltime_is_null_time(startTime)) {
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
    if (icalproperty* exdate = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY)) {
        const char* value = icalproperty_get_value_as_string(exdate);
        return "除外する日（EXDATE:" + std::string(value ? value : "") +
               "）のある予定は記録にできません。";
    }
    bool yearly = false;
    int64_t dailyDays = 0;  // the days after the start that a daily repetition adds
    int rules = 0;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (rule.rscale != nullptr) {
            return "暦を指定した繰り返し（RRULE:" + RuleText(rule) + "）は扱えません。";
        }
        if (++rules == 1 && IsDailyUntil(rule)) {
            // The last repetition starts on or before UNTIL; DTSTART is always the first.
            const Ymd until = LocalDay(rule.until);
            dailyDays = std::max<int64_t>(0, (Days(until) - Days(start)).count());
            if (dailyDays > 0 && !startTime.is_date && !rule.until.is_date) {
                icaltimetype lastStart = startTime;
                icaltime_adjust(&lastStart, int(dailyDays), 0, 0, 0);
                if (icaltime_compare(lastStart, rule.until) > 0) {
                    --dailyDays;
                }
            }
            continue;
        }
        if (rules > 1 || !IsPlainYearly(rule, start)) {
            return "毎年同じ日ではない繰り返し（RRULE:" + RuleText(rule) + "）です。";
        }
        yearly = true;
    }

    // The last day the event covers: DTEND is exclusive. Dates are compared here, since
    // libical's comparison goes through time zones and fails on far years.
    Ymd last = start;
    icaltimetype endTime = icalcomponent_get_dtend(event);
    if (!icaltime_is_null_time(endTime)) {
        if (endTime.is_date && startTime.is_date) {
            const Ymd end{endTime.year, endTime.month, endTime.day};
            if (IsDate(end) && Days(end) > Days(start)) {
                last = FromDays(Days(end) - chr::days(1));
            }
        } else if (icaltime_compare(endTime, startTime) > 0) {
            icaltime_adjust(&endTime, 0, 0, 0, -1);
            last = LocalDay(endTime);
        }
        if (!IsDate(last) || Days(last) < Days(start)) {
            last = start;
        }
    }
    if (dailyDays > 0) {
        last = FromDays(Days(last) + chr::days(dailyDays));
        if (!IsDate(last)) {
            return std::string("毎日の繰り返しが扱える日付を越えます。");
        }
    }
    const bool oneDay = Days(last) == Days(start);
    if (yearly && Days(last) >= Days(AYearLater(start))) {
        return std::string("毎年の予定が 1 年以上続きます。");
    }

    icalproperty* summaryProperty = icalcomponent_get_first_property(event, ICAL_SUMMARY_PROPERTY);
    ImportedText text =
        ImportText(WithTrailingBlanks(summaryProperty, icalcomponent_get_summary(event)));
    if (text.unencodable) {
        return "件名にシフトJIS（CP932）にない文字" + NameCharacter(*text.unencodable) +
               "があります。";
    }
    // An event exported from a kind goes back to it where its shape allows.
    const std::optional<std::string> kindName = XValue(event, "X-NEMIRO-KIND");
    const KindInfo* named = nullptr;
    if (const std::optional<Kind> kind = kindName ? KindFromName(*kindName) : std::nullopt) {
        named = &InfoOf(*kind);
    }
    const bool exported = named != nullptr;
    // The flag has a property of its own; exports before it wrote a flag as the note, which
    // other programs let a user type anything into, so only the flag itself is taken from it.
    std::string flag;
    if (icalproperty* flagProperty = XPropertyNamed(event, kFlagProperty)) {
        ImportedText flagText =
            ImportText(WithTrailingBlanks(flagProperty, icalproperty_get_x(flagProperty)));
        if (flagText.unencodable) {
            return "フラグにシフトJIS（CP932）にない文字" + NameCharacter(*flagText.unencodable) +
                   "があります。";
        }
        flag = std::move(flagText.bytes);
    } else if (const char* note = icalcomponent_get_description(event);
               note && exported && std::string_view(note) == "頃") {
        flag = EncodeCp932(note).bytes;
    }
    // The kind an export named, where the event's shape fits it; else the one of its shape.
    auto fits = [&](const KindInfo& info) {
        return info.recursYearly == yearly && (info.IsPeriod() || oneDay);
    };
    const KindInfo* kind = named && fits(*named) ? named : nullptr;
    for (const KindInfo& info : kKinds) {
        if (!kind && info.recursYearly == yearly && info.IsYearly() == yearly &&
            info.IsPeriod() == !oneDay) {
            kind = &info;
        }
    }
    LineFields fields;
    auto put = [&fields](const DateFields& at, const Ymd& d) {
        if (at.year >= 0) {
            fields.numbers[size_t(at.year)] = static_cast<int32_t>(d.year);
        }
        fields.numbers[size_t(at.month)] = static_cast<int32_t>(d.month);
        fields.numbers[size_t(at.day)] = static_cast<int32_t>(d.day);
    };
    put(kind->start, start);
    if (kind->IsPeriod()) {
        put(kind->end, last);
    }
    if (kind->hasFlag) {
        fields.flag = flag;
    }
    fields.text = text.bytes;
    return MakeRecord(kind->kind, fields);
}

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
    icalproperty* dtstamp = icalproperty_new_dtstamp(icaltime_null_time());
    icalproperty* sequence = icalproperty_new_sequence(0);
    icalproperty* kindProperty = XProperty("X-NEMIRO-KIND", "");
    for (icalproperty* p : {uid, dtstamp, sequence, kindProperty}) {
        icalcomponent_add_property(e, p);
    }
    icalproperty* summaryProperty = icalproperty_new_summary("");
    icalproperty* rrule = icalproperty_new_rrule(Yearly({}));
    icalproperty* flagProperty = XProperty(kFlagProperty, "");
    const icalproperty* optionals[] = {summaryProperty, rrule, flagProperty};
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

        icalproperty_set_uid(uid, identity.uid.c_str());
        icalproperty_set_dtstamp(dtstamp, icaltime_from_timet_with_zone(
                                              identity.stamp, 0, icaltimezone_get_utc_timezone()));
        icalproperty_set_sequence(sequence, identity.sequence);
        icalproperty_set_x(kindProperty, std::string(KindName(kind)).c_str());
        // The optional properties go last, in this order, when the record has them.
        for (const icalproperty* optional : optionals) {
            icalcomponent_remove_property(e, const_cast<icalproperty*>(optional));
        }
        if (!summary.empty()) {
            // An empty SUMMARY is no valid value: no text is no SUMMARY.
            icalproperty_set_summary(summaryProperty, DecodeCp932(summary).c_str());
            SetTrailingBlanks(summaryProperty, summary);
            icalcomponent_add_property(e, summaryProperty);
        }
        if (span->yearly) {
            icalproperty_set_rrule(rrule, Yearly(span->start));
            icalcomponent_add_property(e, rrule);
        }
        if (!flag.empty()) {
            icalproperty_set_x(flagProperty, DecodeCp932(flag).c_str());
            SetTrailingBlanks(flagProperty, flag);
            icalcomponent_add_property(e, flagProperty);
        }
        // The dates are written here: libical writes no date after the year 3000.
        const std::string serialized = Serialize(e);
        constexpr std::string_view kBegin = "BEGIN:VEVENT\r\n";
        text.append(serialized, 0, kBegin.size());
        text += "DTSTART;VALUE=DATE:" + DateValueText(span->start) +
                "\r\nDTEND;VALUE=DATE:" + DateValueText(FromDays(Days(span->last) + chr::days(1))) +
                "\r\n";
        text.append(serialized, kBegin.size());
    }
    // Back in the event, so that freeing it frees them.
    for (const icalproperty* optional : optionals) {
        icalcomponent_remove_property(e, const_cast<icalproperty*>(optional));
        icalcomponent_add_property(e, const_cast<icalproperty*>(optional));
    }
    text += kEnd;
    result.text = std::move(text);
    return result;
}

namespace {

// The file before libical sees any of it: its lines, its limits and where its components lie.

// A file's logical lines: a physical line ends with LF (a CR before it is dropped), and one
// that starts with a blank or a tab continues the line before it (folding).
class LineReader {
public:
    LineReader(std::string_view text, size_t offset, size_t number)
        : text_(text), offset_(offset), next_(number) {}

    // The next line, unfolded, into `line`: at most kMaxIcsLineBytes + 1 bytes of it, so that
    // a longer one shows without being copied whole. False at the end.
    bool Next(std::string& line) {
        if (offset_ >= text_.size()) {
            return false;
        }
        number_ = next_;
        line.clear();
        for (bool first = true;; first = false) {
            std::string_view physical = TakePhysical();
            if (!first) {
                physical.remove_prefix(1);
            }
            line.append(physical.substr(
                0, kMaxIcsLineBytes + 1 - std::min(line.size(), kMaxIcsLineBytes + 1)));
            if (offset_ >= text_.size() || (text_[offset_] != ' ' && text_[offset_] != '\t')) {
                return true;
            }
        }
    }
    size_t number() const { return number_; }  // of the last line read (its first physical line)
    size_t offset() const { return offset_; }  // where the next line starts

private:
    std::string_view TakePhysical() {
        const size_t lf = text_.find('\n', offset_);
        const size_t end = lf == std::string_view::npos ? text_.size() : lf;
        std::string_view physical = text_.substr(offset_, end - offset_);
        if (!physical.empty() && physical.back() == '\r') {
            physical.remove_suffix(1);
        }
        offset_ = lf == std::string_view::npos ? text_.size() : lf + 1;
        ++next_;
        return physical;
    }

    std::string_view text_;
    size_t offset_;
    size_t next_;
    size_t number_ = 0;
};

std::string Upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

// A content line's name in upper case and its value: what follows the first colon outside
// quoted parameter values. Blanks and other white space after the name are not part of it,
// as libical's parser reads it.
struct ContentLine {
    std::string name;
    std::string_view value;
};
ContentLine SplitContentLine(std::string_view line) {
    const size_t nameEnd = std::min(line.find_first_of(":;"), line.size());
    std::string_view name = line.substr(0, nameEnd);
    while (!name.empty() &&
           std::string_view(" \t\n\v\f\r").find(name.back()) != std::string_view::npos) {
        name.remove_suffix(1);
    }
    ContentLine content{Upper(name), {}};
    bool quoted = false;
    for (size_t i = nameEnd; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            content.value = line.substr(i + 1);
            break;
        }
    }
    return content;
}

// The component a BEGIN or END line names, in upper case without blanks after it; empty when
// it is no name (letters, digits and hyphens, as long as any real one).
std::string ComponentName(std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    const bool named =
        !value.empty() && value.size() <= 64 && std::all_of(value.begin(), value.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-';
        });
    return named ? Upper(value) : std::string();
}

// A component's lines: from the start of its BEGIN line to the end of its END line.
struct Piece {
    size_t begin = 0, end = 0;
    size_t line = 0;  // of its BEGIN
};
struct CalendarPieces {
    bool cancelNotice = false;  // METHOD:CANCEL
    std::vector<Piece> events;
    std::unordered_map<std::string, Piece> zones;  // VTIMEZONE by TZID, the first of each
};
struct Layout {
    std::vector<CalendarPieces> calendars;
    // By the events' order in the file: whether a later version of the same UID replaces it.
    std::vector<bool> replaced;
    std::optional<std::string> error;
    size_t errorLine = 0;
};

// Which event of a UID stands for it: the one with the highest SEQUENCE, then the latest
// DTSTAMP, then the last in the file. Compared as written, before any event is parsed, so
// that the versions replaced are never parsed at all.
struct Version {
    int64_t sequence = 0;
    std::string stamp;  // DTSTAMP's digits
    size_t event = 0;   // in the file's order
};
class Versions {
public:
    // Reads an event's identity from its lines.
    void Begin() {
        uid_.clear();
        current_ = {};
        changedOccurrence_ = false;
    }
    void Take(const ContentLine& content) {
        if (content.name == "UID") {
            uid_ = content.value;
        } else if (content.name == "SEQUENCE") {
            current_.sequence = 0;
            for (char c : content.value) {
                if (c >= '0' && c <= '9' && current_.sequence < INT32_MAX) {
                    current_.sequence = current_.sequence * 10 + (c - '0');
                }
            }
        } else if (content.name == "DTSTAMP") {
            current_.stamp.clear();
            for (char c : content.value) {
                if (c >= '0' && c <= '9') {
                    current_.stamp += c;
                }
            }
        } else if (content.name == "RECURRENCE-ID") {
            changedOccurrence_ = true;  // shares its series' UID without replacing it
        }
    }
    // The event ends: marks whichever of it and an earlier version is replaced.
    void End(size_t event, std::vector<bool>& replaced) {
        replaced.push_back(false);
        if (uid_.empty() || changedOccurrence_) {
            return;
        }
        current_.event = event;
        const auto [known, first] = latest_.try_emplace(uid_, current_);
        if (first) {
            return;
        }
        Version& latest = known->second;
        if (current_.sequence < latest.sequence ||
            (current_.sequence == latest.sequence && current_.stamp < latest.stamp)) {
            replaced[event] = true;
        } else {
            replaced[latest.event] = true;
            latest = current_;
        }
    }

private:
    std::string uid_;
    Version current_;
    bool changedOccurrence_ = false;
    std::unordered_map<std::string, Version> latest_;
};

Layout Fail(size_t line, std::string message) {
    Layout layout;
    layout.error = std::move(message);
    layout.errorLine = line;
    return layout;
}

// One pass over the lines: the limits, the nesting and where each calendar's events and time
// zones lie. Components are nested as a calendar nests them, or the file is refused: anything
// else would leave events that no calendar holds, or that libical frees recursively.
Layout Scan(std::string_view text) {
    if (text.size() > kMaxImportBytes) {
        return Fail(0, std::string("ファイルが大きすぎます（読み込めるのは ") + kMaxImportText +
                           " までです）。");
    }
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
        (text.size() >= 2 && (text[0] == '\0' || text[1] == '\0'))) {
        return Fail(0,
                    "UTF-16 には対応していません。UTF-8 で保存したファイルを読み込んでください。");
    }
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        const auto line = size_t(std::count(text.begin(), text.begin() + ptrdiff_t(nul), '\n'));
        return Fail(line + 1, "NUL 文字（\\x00）があります。テキストの iCalendar ではありません。");
    }
    const size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    Layout layout;
    LineReader reader(text, bom, 1);
    struct Open {
        std::string name;
        size_t begin, line;
    };
    std::vector<Open> open;
    std::string zoneId;  // the TZID of the VTIMEZONE being read
    Versions versions;
    size_t events = 0;
    std::string line;
    for (size_t begin = reader.offset(); reader.Next(line); begin = reader.offset()) {
        const size_t number = reader.number();
        if (line.size() > kMaxIcsLineBytes) {
            return Fail(number, "行が長すぎます（折り返しを戻して " +
                                    std::to_string(kMaxIcsLineBytes / 1024) + " KiB まで）。");
        }
        const ContentLine content = SplitContentLine(line);
        if ((content.name == "BEGIN" || content.name == "END") &&
            ComponentName(content.value).empty()) {
            return Fail(number, content.name + " の後に部品の名前（VEVENT など）がありません。");
        }
        if (content.name == "BEGIN") {
            const std::string name = ComponentName(content.value);
            if (open.size() == kMaxIcsDepth) {
                return Fail(number, "BEGIN:" + name + " の入れ子が深すぎます（" +
                                        std::to_string(kMaxIcsDepth) + " 段まで）。");
            }
            if (open.empty() && name != "VCALENDAR") {
                return Fail(number, "BEGIN:" + name + " が VCALENDAR の外にあります。");
            }
            if (!open.empty() && (name == "VCALENDAR" || (name == "VEVENT" && open.size() > 1))) {
                return Fail(number, open.back().name + " の中に BEGIN:" + name + " があります。");
            }
            if (open.empty()) {
                layout.calendars.emplace_back();
            }
            open.push_back({name, begin, number});
            if (name == "VTIMEZONE") {
                zoneId.clear();
            } else if (name == "VEVENT") {
                versions.Begin();
            }
        } else if (content.name == "END") {
            const std::string name = ComponentName(content.value);
            if (open.empty() || open.back().name != name) {
                return Fail(number,
                            "END:" + name + " に対応する BEGIN:" + name + " がありません。");
            }
            const Open ended = open.back();
            open.pop_back();
            if (open.size() == 1) {
                const Piece piece{ended.begin, reader.offset(), ended.line};
                CalendarPieces& calendar = layout.calendars.back();
                if (name == "VEVENT") {
                    calendar.events.push_back(piece);
                    versions.End(events++, layout.replaced);
                } else if (name == "VTIMEZONE" && !zoneId.empty()) {
                    calendar.zones.try_emplace(zoneId, piece);
                }
            }
        } else if (open.size() == 1 && content.name == "METHOD") {
            layout.calendars.back().cancelNotice = ComponentName(content.value) == "CANCEL";
        } else if (open.size() == 2 && open.back().name == "VTIMEZONE" && content.name == "TZID") {
            zoneId = content.value;
        } else if (open.size() == 2 && open.back().name == "VEVENT") {
            versions.Take(content);
        }
    }
    if (!open.empty()) {
        return Fail(open.back().line, "BEGIN:" + open.back().name + " に対応する END:" +
                                          open.back().name + " がありません。");
    }
    if (layout.calendars.empty()) {
        return Fail(0, "iCalendar のデータ（BEGIN:VCALENDAR）がありません。");
    }
    return layout;
}

// One component, parsed from its own lines: libical never holds more than one event, and
// never sees a line longer than the limit. Its BEGIN and END lines are given to libical as
// the scan read them, so that libical nests the component the same way and completes it at
// its last line. What it has not completed is left to icalparser_free: icalparser_clean
// would hand out a tree that icalparser_free then frees in part.
Component ParsePiece(std::string_view text, const Piece& piece) {
    icalparser* parser = icalparser_new();
    LineReader reader(text.substr(0, piece.end), piece.begin, piece.line);
    Component component;
    std::string line;
    while (reader.Next(line)) {
        if (const ContentLine content = SplitContentLine(line);
            content.name == "BEGIN" || content.name == "END") {
            line = content.name + ":" + ComponentName(content.value);
        }
        if (icalcomponent* done = icalparser_add_line(parser, line.data())) {
            component.reset(done);
        }
    }
    icalparser_free(parser);
    return component;
}

// Time zones. libical would look a TZID up itself: as a file under the zone folder, whatever
// the name holds, and through the file's VTIMEZONE, whose rules it expands without bound. So
// every zoned time is made UTC here, and libical gets no TZID to look up.

// The zone names of the system's database, from its own list (tzdata.zi: "Z name" for a
// zone, "L target name" for a link).
const std::unordered_set<std::string>& SystemZoneNames() {
    static const std::unordered_set<std::string> names = [] {
        std::unordered_set<std::string> result;
        const char* folder = icaltzutil_get_zone_directory();
        std::ifstream in(std::string(folder ? folder : "/usr/share/zoneinfo") + "/tzdata.zi");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind, first, second;
            words >> kind >> first >> second;
            if (kind == "Z") {
                result.insert(first);
            } else if (kind == "L") {
                result.insert(second);
            }
        }
        return result;
    }();
    return names;
}

// The system's zone of that name. A TZID such as "/example.org/2024/Asia/Tokyo" names the
// zone after its prefix. Only names from the list reach libical, which opens the file of
// that name in its zone folder.
icaltimezone* SystemZone(std::string_view tzid) {
    const auto& names = SystemZoneNames();
    auto zone = [&](std::string_view name) -> icaltimezone* {
        if (name.empty() || name.starts_with('/') || name.find("..") != std::string_view::npos ||
            !names.contains(std::string(name))) {
            return nullptr;
        }
        return icaltimezone_get_builtin_timezone(std::string(name).c_str());
    };
    if (!tzid.starts_with('/')) {
        return zone(tzid);
    }
    for (size_t slash = 0; slash != std::string_view::npos; slash = tzid.find('/', slash + 1)) {
        if (icaltimezone* found = zone(tzid.substr(slash + 1))) {
            return found;
        }
    }
    return nullptr;
}

template <size_t N>
size_t Count(const short (&list)[N]) {
    size_t count = 0;
    while (count < N && list[count] != ICAL_RECURRENCE_ARRAY_MAX) {
        ++count;
    }
    return count;
}

// A rule that changes the offset on one day of the year, a day every year has: a fixed date
// (BYMONTHDAY=25), the n-th weekday of the month (BYDAY=2SU, -1SU, n up to 4) or the weekday
// in a run of seven days (BYDAY=SU;BYMONTHDAY=8,9,10,11,12,13,14). A rule that can never
// occur would have libical search every year for it.
bool IsYearlyChange(const icalrecurrencetype& r) {
    if (r.freq != ICAL_YEARLY_RECURRENCE || !Empty(r.by_second) || !Empty(r.by_minute) ||
        !Empty(r.by_hour) || !Empty(r.by_year_day) || !Empty(r.by_week_no) ||
        !Empty(r.by_set_pos) || Count(r.by_month) > 1 || Count(r.by_day) > 1) {
        return false;
    }
    std::vector<int> days(r.by_month_day, r.by_month_day + Count(r.by_month_day));
    std::sort(days.begin(), days.end());
    for (int day : days) {
        if (day == 0 || day > 28 || day < -28 || (day > 0) != (days[0] > 0)) {
            return false;
        }
    }
    if (Empty(r.by_day)) {
        return days.size() <= 1;
    }
    const int position = icalrecurrencetype_day_position(r.by_day[0]);
    if (position != 0) {
        return days.empty() && position >= -4 && position <= 4;
    }
    return days.size() == 7 && days[6] - days[0] == 6 &&
           std::adjacent_find(days.begin(), days.end()) == days.end();
}

// The most observances (STANDARD, DAYLIGHT) a file's zone may have, and the first year its
// rules are expanded from: a rule that starts earlier (some programs write 1601) starts
// then instead, which changes no time after it. A leap year, so that 29 February stays a date.
constexpr size_t kMaxZoneObservances = 16;
constexpr int kFirstZoneRuleYear = 1904;

// Why a file's VTIMEZONE cannot be used, or nothing; its rules' starts are moved up to
// kFirstZoneRuleYear.
std::optional<std::string> ZoneFault(icalcomponent* zone) {
    size_t observances = 0;
    for (icalcomponent* part = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); part;
         part = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
        const icalcomponent_kind kind = icalcomponent_isa(part);
        if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) {
            continue;
        }
        if (++observances > kMaxZoneObservances) {
            return "STANDARD と DAYLIGHT が " + std::to_string(kMaxZoneObservances) + " を超えます";
        }
        bool ruled = false;
        for (icalproperty* p = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY); p;
             p = icalcomponent_get_next_property(part, ICAL_RRULE_PROPERTY)) {
            const icalrecurrencetype rule = icalproperty_get_rrule(p);
            if (!IsYearlyChange(rule)) {
                return "毎年の決まった日ではない規則（RRULE:" + RuleText(rule) + "）があります";
            }
            ruled = true;
        }
        icalproperty* dtstart = icalcomponent_get_first_property(part, ICAL_DTSTART_PROPERTY);
        if (dtstart == nullptr) {
            return std::string("DTSTART がありません");
        }
        icaltimetype start = icalproperty_get_dtstart(dtstart);
        if (ruled && start.year < kFirstZoneRuleYear) {
            start.year = kFirstZoneRuleYear;
            icalproperty_set_dtstart(dtstart, start);
        }
    }
    if (observances == 0) {
        return std::string("STANDARD も DAYLIGHT もありません");
    }
    return std::nullopt;
}

// The zones one calendar's events name, each found once.
class Zones {
public:
    Zones(std::string_view text, const CalendarPieces& calendar, size_t& fileZones)
        : text_(text), calendar_(calendar), fileZones_(fileZones) {}
    ~Zones() {
        for (icaltimezone* zone : own_) {
            icaltimezone_free(zone, 1);
        }
    }
    Zones(const Zones&) = delete;
    Zones& operator=(const Zones&) = delete;

    // The zone of a TZID, or why none can be used.
    const std::variant<icaltimezone*, std::string>& Find(const std::string& tzid) {
        auto found = found_.find(tzid);
        if (found == found_.end()) {
            found = found_.emplace(tzid, Look(tzid)).first;
        }
        return found->second;
    }

private:
    std::variant<icaltimezone*, std::string> Look(const std::string& tzid) {
        if (icaltimezone* zone = SystemZone(tzid)) {
            return zone;
        }
        const std::string named = "時間帯「" + tzid + "」";
        const auto piece = calendar_.zones.find(tzid);
        if (piece == calendar_.zones.end()) {
            return named +
                   "がこのコンピューターの時間帯になく、ファイルにも定義（VTIMEZONE）が"
                   "ありません。";
        }
        if (fileZones_ == kMaxIcsFileZones) {
            return named + "を使えません: ファイルで定義された時間帯が " +
                   std::to_string(kMaxIcsFileZones) + " を超えます。";
        }
        Component component = ParsePiece(text_, piece->second);
        if (!component || icalcomponent_isa(component.get()) != ICAL_VTIMEZONE_COMPONENT) {
            return named + "の定義（VTIMEZONE）を読めません。";
        }
        if (const std::optional<std::string> fault = ZoneFault(component.get())) {
            return named + "の定義（VTIMEZONE）を使えません: " + *fault + "。";
        }
        ++fileZones_;
        icaltimezone* zone = icaltimezone_new();
        if (icaltimezone_set_component(zone, component.get()) == 0) {
            icaltimezone_free(zone, 1);
            return named + "の定義（VTIMEZONE）を読めません。";
        }
        component.release();  // the zone's now
        own_.push_back(zone);
        return zone;
    }

    std::string_view text_;
    const CalendarPieces& calendar_;
    size_t& fileZones_;
    std::unordered_map<std::string, std::variant<icaltimezone*, std::string>> found_;
    std::vector<icaltimezone*> own_;
};

// Every field a time can hold, before libical would normalise one out of range.
bool InRange(const icaltimetype& t) {
    return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
           t.minute <= 59 && t.second >= 0 && t.second <= 60;
}

// The event's zoned times in UTC, and no TZID left anywhere in it; or why a time has no zone
// that can be used. A time out of range keeps its fields, floating, for the event's own checks.
std::optional<std::string> ResolveTimes(icalcomponent* component, Zones& zones) {
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
        icalparameter* parameter = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
        if (parameter == nullptr) {
            continue;
        }
        const char* id = icalparameter_get_tzid(parameter);
        const std::string tzid = id ? id : "";
        while (icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER) != nullptr) {
            icalproperty_remove_parameter_by_kind(p, ICAL_TZID_PARAMETER);
        }
        const icalproperty_kind kind = icalproperty_isa(p);
        icalvalue* value = icalproperty_get_value(p);
        if ((kind != ICAL_DTSTART_PROPERTY && kind != ICAL_DTEND_PROPERTY) || value == nullptr ||
            icalvalue_isa(value) != ICAL_DATETIME_VALUE) {
            continue;
        }
        const icaltimetype local = icalvalue_get_datetime(value);
        if (local.is_date || icaltime_is_utc(local) || !InRange(local)) {
            continue;
        }
        const std::variant<icaltimezone*, std::string>& zone = zones.Find(tzid);
        if (const std::string* reason = std::get_if<std::string>(&zone)) {
            return *reason;
        }
        const std::time_t seconds = icaltime_as_timet_with_zone(local, std::get<0>(zone));
        icalvalue_set_datetime(
            value, icaltime_from_timet_with_zone(seconds, 0, icaltimezone_get_utc_timezone()));
    }
    for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
            while (icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER) != nullptr) {
                icalproperty_remove_parameter_by_kind(p, ICAL_TZID_PARAMETER);
            }
        }
    }
    return std::nullopt;
}

// The date DTSTART gives as it stands, for a skipped event's message.
Ymd WrittenStart(icalcomponent* event) {
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (dtstart == nullptr) {
        return {};
    }
    const icaltimetype t = icalproperty_get_dtstart(dtstart);
    const Ymd day{t.year, t.month, t.day};
    return IsDate(day) ? day : Ymd{};
}

using Outcome = std::variant<Record, IcsSkip>;

Outcome ImportEvent(icalcomponent* event, const CalendarPieces& calendar, Zones& zones,
                    size_t line) {
    if (event == nullptr || icalcomponent_isa(event) != ICAL_VEVENT_COMPONENT) {
        return IcsSkip{"", "", "予定を読めません。", line};
    }
    const char* summary = icalcomponent_get_summary(event);
    auto skip = [&](const Ymd& start, std::string reason) {
        return IcsSkip{summary ? summary : "", start.year == 0 ? std::string() : DateText(start),
                       std::move(reason), line};
    };
    if (calendar.cancelNotice) {
        return skip(WrittenStart(event), "取り消しの知らせ（METHOD:CANCEL）の予定です。");
    }
    if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED) {
        return skip(WrittenStart(event), "取り消された予定（STATUS:CANCELLED）です。");
    }
    if (std::optional<std::string> reason = ResolveTimes(event, zones)) {
        return skip(WrittenStart(event), std::move(*reason));
    }
    Ymd start;
    std::variant<Record, std::string> outcome = EventRecord(event, start);
    if (Record* record = std::get_if<Record>(&outcome)) {
        return std::move(*record);
    }
    return skip(start, std::move(std::get<std::string>(outcome)));
}

}  // namespace

IcsImport ImportIcs(std::string_view text) {
    IcsImport result;
    Layout layout = Scan(text);
    if (layout.error) {
        result.error = std::move(layout.error);
        result.errorLine = layout.errorLine;
        return result;
    }
    result.records.reserve(
        size_t(std::count(layout.replaced.begin(), layout.replaced.end(), false)));
    size_t event = 0, fileZones = 0;
    for (const CalendarPieces& calendar : layout.calendars) {
        Zones zones(text, calendar, fileZones);
        for (const Piece& piece : calendar.events) {
            if (layout.replaced[event++]) {
                continue;
            }
            const Component parsed = ParsePiece(text, piece);
            Outcome outcome = ImportEvent(parsed.get(), calendar, zones, piece.line);
            if (Record* record = std::get_if<Record>(&outcome)) {
                result.records.push_back(std::move(*record));
            } else {
                result.skipped.push_back(std::move(std::get<IcsSkip>(outcome)));
            }
        }
    }
    return result;
}

}  // namespace nemiro
