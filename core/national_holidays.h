#pragma once

// Japan's national holidays, computed by the holiday law as amended, with each day's name as
// it was that year (UTF-8).
//
// Trusted for 1948 to 2099: the law took effect on 20 July 1948, and the equinox days come
// from the astronomical approximation valid for 1900 to 2099. The government fixes each
// equinox day only a year ahead, so past about 2050 those days are predictions, and the
// law's later amendments are unknown: every year after today is a forecast by today's law.

#include <optional>
#include <string>
#include <vector>

#include "core/calendar.h"

namespace nemiro {

inline constexpr int kFirstHolidayYear = 1948;
inline constexpr int kLastHolidayYear = 2099;

struct NationalHoliday {
    Date date;
    std::string name;  // "振替休日" for a substitute day, "国民の休日" for a day between two
    bool operator==(const NationalHoliday&) const = default;
};

// The year's holidays in date order; none for a year outside the trusted range.
std::vector<NationalHoliday> NationalHolidays(int year);

// The holiday's name on that date, or nothing for a working day or an invalid date.
std::optional<std::string> NationalHolidayName(Date date);

}  // namespace nemiro
