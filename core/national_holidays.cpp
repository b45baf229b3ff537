#include "core/national_holidays.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace nemiro {

namespace {

using std::chrono::sys_days;

enum class DayRule { Fixed, NthMonday, VernalEquinox, AutumnalEquinox };

struct HolidayRule {
    const char* name;
    int firstYear, lastYear;
    DayRule rule;
    int month;
    int day;  // the day of the month, or which Monday for NthMonday; unused for the equinoxes
};

constexpr int kLast = kLastHolidayYear;

// The holidays the law names (国民の祝日), one row per name and period. The one-off days were
// made holidays by laws of their own; they count here as 国民の祝日 because the 2019 law says
// so for the day-between rule, and none of the earlier ones fell on a Sunday or two days from
// another holiday, so counting them changes nothing else.
// clang-format off
constexpr HolidayRule kRules[] = {
    {"元日",         1948, kLast, DayRule::Fixed, 1, 1},
    {"成人の日",     1948, 1999,  DayRule::Fixed, 1, 15},
    {"成人の日",     2000, kLast, DayRule::NthMonday, 1, 2},
    {"建国記念の日", 1967, kLast, DayRule::Fixed, 2, 11},
    {"天皇誕生日",   2020, kLast, DayRule::Fixed, 2, 23},
    {"春分の日",     1948, kLast, DayRule::VernalEquinox, 3, 0},
    {"天皇誕生日",   1948, 1988,  DayRule::Fixed, 4, 29},
    {"みどりの日",   1989, 2006,  DayRule::Fixed, 4, 29},
    {"昭和の日",     2007, kLast, DayRule::Fixed, 4, 29},
    {"憲法記念日",   1948, kLast, DayRule::Fixed, 5, 3},
    {"みどりの日",   2007, kLast, DayRule::Fixed, 5, 4},
    {"こどもの日",   1948, kLast, DayRule::Fixed, 5, 5},
    {"海の日",       1996, 2002,  DayRule::Fixed, 7, 20},
    {"海の日",       2003, 2019,  DayRule::NthMonday, 7, 3},
    {"海の日",       2020, 2020,  DayRule::Fixed, 7, 23},  // moved for the Olympic Games
    {"海の日",       2021, 2021,  DayRule::Fixed, 7, 22},
    {"海の日",       2022, kLast, DayRule::NthMonday, 7, 3},
    {"山の日",       2016, 2019,  DayRule::Fixed, 8, 11},
    {"山の日",       2020, 2020,  DayRule::Fixed, 8, 10},
    {"山の日",       2021, 2021,  DayRule::Fixed, 8, 8},
    {"山の日",       2022, kLast, DayRule::Fixed, 8, 11},
    {"敬老の日",     1966, 2002,  DayRule::Fixed, 9, 15},
    {"敬老の日",     2003, kLast, DayRule::NthMonday, 9, 3},
    {"秋分の日",     1948, kLast, DayRule::AutumnalEquinox, 9, 0},
    {"体育の日",     1966, 1999,  DayRule::Fixed, 10, 10},
    {"体育の日",     2000, 2019,  DayRule::NthMonday, 10, 2},
    {"スポーツの日", 2020, 2020,  DayRule::Fixed, 7, 24},
    {"スポーツの日", 2021, 2021,  DayRule::Fixed, 7, 23},
    {"スポーツの日", 2022, kLast, DayRule::NthMonday, 10, 2},
    {"文化の日",     1948, kLast, DayRule::Fixed, 11, 3},
    {"勤労感謝の日", 1948, kLast, DayRule::Fixed, 11, 23},
    {"天皇誕生日",   1989, 2018,  DayRule::Fixed, 12, 23},
    {"皇太子明仁親王の結婚の儀", 1959, 1959, DayRule::Fixed, 4, 10},
    {"昭和天皇の大喪の礼",       1989, 1989, DayRule::Fixed, 2, 24},
    {"即位礼正殿の儀",           1990, 1990, DayRule::Fixed, 11, 12},
    {"皇太子徳仁親王の結婚の儀", 1993, 1993, DayRule::Fixed, 6, 9},
    {"天皇の即位の日",           2019, 2019, DayRule::Fixed, 5, 1},
    {"即位礼正殿の儀",           2019, 2019, DayRule::Fixed, 10, 22},
};
// clang-format on

constexpr const char* kSubstituteName = "振替休日";
constexpr const char* kBetweenName = "国民の休日";

sys_days DaysOf(int year, int month, int day) {
    return std::chrono::year{year} / std::chrono::month{unsigned(month)} /
           std::chrono::day{unsigned(day)};
}

Date DateOf(sys_days days) {
    const std::chrono::year_month_day ymd{days};
    return Date{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

const sys_days kLawStart = DaysOf(1948, 7, 20);
const sys_days kSubstitutesStart = DaysOf(1973, 4, 12);
const sys_days kBetweenDaysStart = DaysOf(1985, 12, 27);
// From 2007 a substitute is the next day that is no holiday, not just the next day, and a day
// between two holidays may be a Sunday.
const sys_days kRules2007 = DaysOf(2007, 1, 1);

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The usual approximation, base + 0.242194 * (y - 1980) - int((y - leapBase) / 4), in
// millionths of a day so that no rounding moves a day. Its leap term truncates toward zero:
// the 1900-1979 set counts from 1983 for exactly that, and flooring it there gives 1948's
// autumnal equinox as the 24th instead of the 23rd.
int EquinoxDay(int year, bool vernal) {
    const bool early = year < 1980;
    const int64_t base = vernal ? (early ? 20835700 : 20843100) : (early ? 23258800 : 23248800);
    const int64_t leapBase = early ? 1983 : 1980;
    const int64_t micro = base + 242194 * int64_t(year - 1980) - 1000000 * ((year - leapBase) / 4);
    return int(FloorDiv(micro, 1000000));
}

sys_days DayOf(const HolidayRule& rule, int year) {
    using namespace std::chrono;
    switch (rule.rule) {
        case DayRule::Fixed:
            return DaysOf(year, rule.month, rule.day);
        case DayRule::NthMonday:
            return sys_days{std::chrono::year{year} / std::chrono::month{unsigned(rule.month)} /
                            Monday[unsigned(rule.day)]};
        case DayRule::VernalEquinox:
            return DaysOf(year, 3, EquinoxDay(year, true));
        case DayRule::AutumnalEquinox:
            return DaysOf(year, 9, EquinoxDay(year, false));
    }
    return {};
}

struct Day {
    sys_days days;
    const char* name;
};

bool Contains(const std::vector<Day>& holidays, sys_days days) {
    return std::any_of(holidays.begin(), holidays.end(),
                       [days](const Day& h) { return h.days == days; });
}

bool IsSunday(sys_days days) {
    return std::chrono::weekday{days} == std::chrono::Sunday;
}

}  // namespace

std::vector<NationalHoliday> NationalHolidays(int year) {
    if (year < kFirstHolidayYear || year > kLastHolidayYear) {
        return {};
    }
    std::vector<Day> named;
    for (const HolidayRule& rule : kRules) {
        if (year >= rule.firstYear && year <= rule.lastYear) {
            const sys_days days = DayOf(rule, year);
            if (days >= kLawStart) {
                named.push_back({days, rule.name});
            }
        }
    }

    // No holiday falls on 31 December or two days from the new year, so a substitute or a day
    // between never crosses into another year.
    std::vector<Day> all = named;
    for (const Day& h : named) {
        if (h.days < kSubstitutesStart || !IsSunday(h.days)) {
            continue;
        }
        sys_days next = h.days + std::chrono::days{1};
        if (h.days >= kRules2007) {
            while (Contains(named, next)) {
                next += std::chrono::days{1};
            }
        } else if (Contains(named, next)) {
            continue;
        }
        all.push_back({next, kSubstituteName});
    }
    for (const Day& h : named) {
        const sys_days between = h.days + std::chrono::days{1};
        if (between < kBetweenDaysStart || Contains(all, between) ||
            !Contains(named, between + std::chrono::days{1})) {
            continue;
        }
        // Before 2007 a Sunday between two holidays stayed a Sunday.
        if (between < kRules2007 && IsSunday(between)) {
            continue;
        }
        all.push_back({between, kBetweenName});
    }

    std::sort(all.begin(), all.end(), [](const Day& a, const Day& b) { return a.days < b.days; });
    std::vector<NationalHoliday> result;
    result.reserve(all.size());
    for (const Day& h : all) {
        result.push_back({DateOf(h.days), h.name});
    }
    return result;
}

std::optional<std::string> NationalHolidayName(Date date) {
    for (NationalHoliday& h : NationalHolidays(date.year)) {
        if (h.date == date) {
            return std::move(h.name);
        }
    }
    return std::nullopt;
}

}  // namespace nemiro
