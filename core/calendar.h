#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace nemiro {

struct Date {
    int32_t year = 0, month = 0, day = 0;
    bool operator==(const Date&) const = default;
    // In date order, as their keys compare, for dates whose month and day are in range.
    auto operator<=>(const Date&) const = default;
};

// The local calendar date from the system clock. Only the startup sequence calls this.
Date TodayDate();

// year * 10000 + month * 100 + day, in 64 bits so that no field of a hand-edited file
// overflows.
inline int64_t DateKey(int64_t year, int64_t month, int64_t day) {
    return year * 10000 + month * 100 + day;
}

// Days of the month in that year (28 to 31), or 0 for a month outside 1 to 12.
int DaysInMonth(int64_t year, int64_t month);

// The year a yearly period ending in `endYear` starts in: the year before when its end comes
// before its start in the year, as a period over the new year does.
int64_t YearlyPeriodStartYear(int64_t endYear, int64_t startMonth, int64_t startDay,
                              int64_t endMonth, int64_t endDay);

// 2095-12-31: the panes never show an entry dated on or after it; the ranked selection leaves
// such keys out.
inline constexpr int64_t kSentinelKey = 2095LL * 10000 + 12 * 100 + 31;

// "日" (Sunday) to "土" (Saturday), UTF-8.
std::string_view WeekdayName(int64_t year, int64_t month, int64_t day);

}  // namespace nemiro
