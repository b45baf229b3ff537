#include "core/calendar.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "tests/cli/tokyo_time.h"

namespace nemiro {
namespace {

// Sunday comes first because weekday::c_encoding() gives 0 for Sunday up to 6 for Saturday and
// serves directly as the index.
constexpr std::array<std::string_view, 7> kNames = {"日", "月", "火", "水", "木", "金", "土"};

TEST(WeekdayName, MatchesGregorianCalendarFrom1600To2100) {
    using namespace std::chrono;
    const sys_days last = year{2100} / December / 31;
    int mismatches = 0;
    // The walk exceeds the 400 years after which the Gregorian calendar repeats, so it meets leap
    // centuries (1600, 2000) and common ones (1700, 1800, 1900, 2100).
    for (sys_days d = year{1600} / January / 1; d <= last; d += days{1}) {
        year_month_day ymd{d};
        int y = static_cast<int>(ymd.year());
        int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
        int dd = static_cast<int>(static_cast<unsigned>(ymd.day()));
        std::string_view expected = kNames[weekday{d}.c_encoding()];
        // The counter rises only on a mismatch, since && stops at an equal name. Five failures are
        // printed at most, yet the final count includes the rest.
        if (WeekdayName(y, m, dd) != expected && ++mismatches <= 5) {
            ADD_FAILURE() << y << "-" << m << "-" << dd << " gave " << WeekdayName(y, m, dd)
                          << ", expected " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(WeekdayName, WorkedExamples) {
    struct Case {
        const char* name;
        int year, month, day;
        std::string_view expected;
    };
    const Case cases[] = {
        {"end of war", 1945, 8, 15, "水"},
        {"first day of the era", 1989, 1, 7, "土"},
        {"leap day of a leap century", 2000, 2, 29, "火"},
        {"after a century without a leap day", 1900, 3, 1, "木"},
        {"january of a leap year", 1996, 1, 11, "木"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WeekdayName(c.year, c.month, c.day), c.expected) << c.name;
    }
}

TEST(WeekdayName, NegativeYearsFollowTheProlepticCalendar) {
    using namespace std::chrono;
    // std::chrono numbers years astronomically, as the program does: year 0 precedes year 1.
    const sys_days last = year{1} / March / 1;
    // This range takes a full 400-year cycle through zero and negative years, where C++ division
    // rounds toward zero instead of down.
    for (sys_days d = year{-401} / January / 1; d <= last; d += days{1}) {
        year_month_day ymd{d};
        int y = static_cast<int>(ymd.year());
        int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
        int dd = static_cast<int>(static_cast<unsigned>(ymd.day()));
        ASSERT_EQ(WeekdayName(y, m, dd), kNames[weekday{d}.c_encoding()])
            << y << "-" << m << "-" << dd;
    }
}

TEST(WeekdayName, OutOfRangeFieldsStillGiveAName) {
    struct Case {
        const char* name;
        int64_t year, month, day;
    };
    const Case cases[] = {
        {"very negative year", -2147483647LL, 1, 1},
        {"very large year", 2147483647LL, 12, 31},
        {"month zero", 1996, 0, 1},
        {"negative month and day", 1996, -5, -40},
        {"huge day", 1996, 3, 2147483647LL},
    };
    for (const Case& c : cases) {
        std::string_view name = WeekdayName(c.year, c.month, c.day);
        bool known = false;
        for (std::string_view n : kNames) {
            known = known || name == n;
        }
        EXPECT_TRUE(known) << c.name;
    }
}

TEST(DateKey, OrdersDatesAndDoesNotOverflow) {
    EXPECT_EQ(DateKey(1996, 3, 14), 19960314);
    EXPECT_LT(DateKey(1995, 10, 31), DateKey(1996, 1, 5));
    // A key is year * 10000 + month * 100 + day. Year 300000 takes it past the 32-bit limit of
    // 2147483647, so it must be computed in 64 bits.
    EXPECT_EQ(DateKey(300000, 12, 31), 3000001231LL);
    // -1 * 10000 + 1 * 100 + 1 = -9899: month and day still count upward in a negative year, which
    // keeps the keys in date order.
    EXPECT_EQ(DateKey(-1, 1, 1), -9899);
    EXPECT_EQ(DateKey(2095, 12, 31), kSentinelKey);
}

// The date where the computer is, not UTC's: from 15:00 UTC on, Tokyo is a day ahead. Run once
// more under a faked clock at 03:30 on 31 December in Tokyo (tests/CMakeLists.txt), when UTC
// is still at the 30th.
TEST(TodayDate, IsTheDateOfTheComputersZone) {
    const test::InTokyo tokyo;
    const Date before = test::TokyoToday();
    const Date today = TodayDate();
    const Date after = test::TokyoToday();
    EXPECT_TRUE(today == before || today == after)
        << today.year << "-" << today.month << "-" << today.day;
    if (const std::optional<Date> faked = test::FakedToday()) {
        EXPECT_TRUE(today == *faked) << today.year << "-" << today.month << "-" << today.day;
    }
}

}  // namespace
}  // namespace nemiro
