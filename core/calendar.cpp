/*
 * Date arithmetic on plain year, month and day numbers, with no time zone involved except in
 * TodayDate, which reads the local clock.
 */
#include "core/calendar.h"

#include <array>
#include <ctime>

namespace nemiro {

namespace {

// Division rounded toward minus infinity, so that years below 1 keep the weekday cycle.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    // C++ division drops the fraction toward zero: -1 / 4 is 0 and is corrected to -1 here.
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

int64_t FloorMod(int64_t a, int64_t b) {
    return a - FloorDiv(a, b) * b;
}

bool IsLeapYear(int64_t year) {
    return (FloorMod(year, 4) == 0 && FloorMod(year, 100) != 0) || FloorMod(year, 400) == 0;
}

}  // namespace

Date TodayDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Makes dates comparable as numbers: 2027-01-01 becomes 20270101.
int64_t DateKey(int64_t year, int64_t month, int64_t day) {
    return year * 10000 + month * 100 + day;
}

int DaysInMonth(int64_t year, int64_t month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int64_t YearlyPeriodStartYear(int64_t endYear, int64_t startMonth, int64_t startDay,
                              int64_t endMonth, int64_t endDay) {
    // From December 29 to January 3, 103 is less than 1229, so the period began the year before.
    return endMonth * 100 + endDay < startMonth * 100 + startDay ? endYear - 1 : endYear;
}

std::string_view WeekdayName(int64_t year, int64_t month, int64_t day) {
    static constexpr std::array<std::string_view, 7> kNames = {"日", "月", "火", "水",
                                                               "木", "金", "土"};
    // For 2027-01-01 the sum is 2027 + 506 - 20 + 5 + 4 + 1 = 2523, which leaves 3; adj adds 2,
    // and index 5 is 金.
    int64_t sum = year + FloorDiv(year, 4) - FloorDiv(year, 100) + FloorDiv(year, 400) +
                  FloorDiv(13 * month + 8, 5) + day;
    int64_t w = FloorMod(sum, 7);
    // Stands in for counting January and February as months 13 and 14 of the year before.
    int64_t adj = IsLeapYear(year) ? 1 : 2;
    if (month > 2) {
        adj = 0;
    } else if (month == 2) {
        adj += 1;
    }
    w += adj;
    // w is at most 6 + 3, so subtracting 7 once is enough.
    if (w > 6) {
        w -= 7;
    }
    return kNames[static_cast<size_t>(w)];
}

}  // namespace nemiro
