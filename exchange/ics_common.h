#pragma once

// What the iCalendar import, export and time zones share: dates as they stand in a file, our
// own properties, and libical's values held and read. Inside the exchange layer only.

#include <libical/ical.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/calendar.h"

namespace nemiro::ics {

namespace chr = std::chrono;

inline constexpr const char* kKindProperty = "X-NEMIRO-KIND";
inline constexpr const char* kFlagProperty = "X-NEMIRO-FLAG";
// On SUMMARY and the flag: how many half-width blanks end the text.
inline constexpr std::string_view kTrailingBlanks = "X-NEMIRO-TRAILING-BLANKS";
inline constexpr size_t kMaxTrailingBlanks = 1'000'000;

struct Ymd {
    int64_t year = 0, month = 0, day = 0;
};

// The years an iCalendar DATE can hold.
inline bool IsDate(const Ymd& d) {
    return d.year >= 1 && d.year <= 9999 && d.day >= 1 && d.day <= DaysInMonth(d.year, d.month);
}

inline chr::sys_days Days(const Ymd& d) {
    return chr::sys_days(chr::year(int(d.year)) / chr::month(unsigned(d.month)) /
                         chr::day(unsigned(d.day)));
}

inline Ymd FromDays(chr::sys_days days) {
    const chr::year_month_day ymd(days);
    return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

inline std::string DateText(const Ymd& d) {
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(d.year),
                  static_cast<long long>(d.month), static_cast<long long>(d.day));
    return text;
}

// Whether one of a rule's BY lists is empty.
template <size_t N>
bool Empty(const short (&list)[N]) {
    return list[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

inline std::string RuleText(const icalrecurrencetype& rule) {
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

}  // namespace nemiro::ics
