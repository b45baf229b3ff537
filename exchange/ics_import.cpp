// An iCalendar file's events as records: the file scanned first (ics_scan), each event then
// parsed on its own, its times made UTC (ics_zones) and read as the record of its shape.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

#include "core/cp932.h"
#include "exchange/ics.h"
#include "exchange/ics_common.h"
#include "exchange/ics_scan.h"
#include "exchange/ics_zones.h"
#include "exchange/import_text.h"

namespace nemiro {

namespace {

namespace chr = std::chrono;
using ics::CalendarPieces;
using ics::Component;
using ics::DateText;
using ics::Days;
using ics::Empty;
using ics::FromDays;
using ics::IsDate;
using ics::kFlagProperty;
using ics::kKindProperty;
using ics::kMaxTrailingBlanks;
using ics::kTrailingBlanks;
using ics::Layout;
using ics::ParsePiece;
using ics::Piece;
using ics::ResolveTimes;
using ics::RuleText;
using ics::Scan;
using ics::Ymd;
using ics::Zones;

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

// Why the event is no plain series a record could be: a change of one occurrence, or a
// repetition by a list of dates or with days left out.
std::optional<std::string> SeriesFault(icalcomponent* event) {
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
    return std::nullopt;
}

// How an event repeats: every year, or every day until a day (the days after the start that
// this adds), or not at all.
struct Repetition {
    bool yearly = false;
    int64_t dailyDays = 0;
};

// The event's repetition, or why no record repeats so.
std::variant<Repetition, std::string> RepetitionOf(icalcomponent* event,
                                                   const icaltimetype& startTime,
                                                   const Ymd& start) {
    Repetition repetition;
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
            int64_t& dailyDays = repetition.dailyDays;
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
        repetition.yearly = true;
    }
    return repetition;
}

// The last day the event covers, or why no record can end there. DTEND is exclusive. Dates are
// compared here, since libical's comparison goes through time zones and fails on far years.
std::variant<Ymd, std::string> LastDay(icalcomponent* event, const icaltimetype& startTime,
                                       const Ymd& start, const Repetition& repetition) {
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
    if (repetition.dailyDays > 0) {
        last = FromDays(Days(last) + chr::days(repetition.dailyDays));
        if (!IsDate(last)) {
            return std::string("毎日の繰り返しが扱える日付を越えます。");
        }
    }
    if (repetition.yearly && Days(last) >= Days(AYearLater(start))) {
        return std::string("毎年の予定が 1 年以上続きます。");
    }
    return last;
}

// An event's text and flag as a file's bytes (CP932), and the kind an export named.
struct EventTexts {
    std::string text, flag;
    const KindInfo* named = nullptr;
};

// The event's texts, or why the file cannot hold them.
std::variant<EventTexts, std::string> TextsOf(icalcomponent* event) {
    icalproperty* summaryProperty = icalcomponent_get_first_property(event, ICAL_SUMMARY_PROPERTY);
    ImportedText text =
        ImportText(WithTrailingBlanks(summaryProperty, icalcomponent_get_summary(event)));
    if (text.unencodable) {
        return "件名にシフトJIS（CP932）にない文字" + NameCharacter(*text.unencodable) +
               "があります。";
    }
    EventTexts texts;
    texts.text = std::move(text.bytes);
    // An event exported from a kind goes back to it where its shape allows.
    const std::optional<std::string> kindName = XValue(event, kKindProperty);
    if (const std::optional<Kind> kind = kindName ? KindFromName(*kindName) : std::nullopt) {
        texts.named = &InfoOf(*kind);
    }
    // The flag has a property of its own; exports before it wrote a flag as the note, which
    // other programs let a user type anything into, so only the flag itself is taken from it.
    if (icalproperty* flagProperty = XPropertyNamed(event, kFlagProperty)) {
        ImportedText flagText =
            ImportText(WithTrailingBlanks(flagProperty, icalproperty_get_x(flagProperty)));
        if (flagText.unencodable) {
            return "フラグにシフトJIS（CP932）にない文字" + NameCharacter(*flagText.unencodable) +
                   "があります。";
        }
        texts.flag = std::move(flagText.bytes);
    } else if (const char* note = icalcomponent_get_description(event);
               note && texts.named && std::string_view(note) == "頃") {
        texts.flag = EncodeCp932(note).bytes;
    }
    return texts;
}

// The record of the kind an export named, where the event's shape fits it; else of the kind of
// its shape.
Record RecordOf(const EventTexts& texts, bool yearly, const Ymd& start, const Ymd& last) {
    const bool oneDay = Days(last) == Days(start);
    auto fits = [&](const KindInfo& info) {
        return info.recursYearly == yearly && (info.IsPeriod() || oneDay);
    };
    const KindInfo* kind = texts.named && fits(*texts.named) ? texts.named : nullptr;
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
        fields.flag = texts.flag;
    }
    fields.text = texts.text;
    return MakeRecord(kind->kind, fields);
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
    if (std::optional<std::string> fault = SeriesFault(event)) {
        return *fault;
    }
    const std::variant<Repetition, std::string> repetition = RepetitionOf(event, startTime, start);
    if (const std::string* reason = std::get_if<std::string>(&repetition)) {
        return *reason;
    }
    const Repetition& repeats = std::get<Repetition>(repetition);
    const std::variant<Ymd, std::string> last = LastDay(event, startTime, start, repeats);
    if (const std::string* reason = std::get_if<std::string>(&last)) {
        return *reason;
    }
    const std::variant<EventTexts, std::string> texts = TextsOf(event);
    if (const std::string* reason = std::get_if<std::string>(&texts)) {
        return *reason;
    }
    return RecordOf(std::get<EventTexts>(texts), repeats.yearly, start, std::get<Ymd>(last));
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
