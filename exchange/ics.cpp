#include "exchange/ics.h"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>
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
    if (const auto* r = std::get_if<Anniversary>(&record)) {
        const Ymd d{r->year, r->month, r->day};
        return day({d, d, true});
    }
    if (const auto* r = std::get_if<YearlyPeriod>(&record)) {
        // A period whose end comes before its start in the year runs over the new year and
        // starts the year before. Calendars repeat an event's length, not its end: a period
        // over the end of February starts in a common year, so that it ends on its day in
        // three years of four (one day early in leap years). One that starts or ends on 29
        // February needs the leap year for that day, and ends a day late in common years.
        if (!IsDate({y0, r->startMonth, r->startDay}) || !IsDate({y0, r->endMonth, r->endDay})) {
            return std::nullopt;
        }
        const bool overNewYear = r->endMonth * 100 + r->endDay < r->startMonth * 100 + r->startDay;
        const bool startsOnLeapDay = r->startMonth == 2 && r->startDay == 29;
        const bool leapDay = startsOnLeapDay || (r->endMonth == 2 && r->endDay == 29);
        const int64_t anchor = leapDay ? y0 : kFirstCommonYear;
        const int64_t startYear = overNewYear && !startsOnLeapDay ? anchor - 1 : anchor;
        const int64_t endYear = overNewYear ? startYear + 1 : startYear;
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
    const std::optional<Kind> named = kindName ? KindFromName(*kindName) : std::nullopt;
    const bool exported = named.has_value();
    auto hinted = [&](Kind kind) { return exported && *named == kind; };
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
        icalproperty_set_x(kindProperty, KindName(kind).c_str());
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
