#include "core/national_holidays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nemiro {
namespace {

struct ReferenceDay {
    int year, month, day;
    const char* name;
};

// Every holiday from 1970 to 2050 as the @holiday-jp/holiday_jp package lists it;
// make_holiday_fixture.sh regenerates it.
constexpr ReferenceDay kReference[] = {
#include "holiday_jp_dates.inc"
};
constexpr int kReferenceFirstYear = 1970;
constexpr int kReferenceLastYear = 2050;

int64_t KeyOf(const Date& d) {
    return DateKey(d.year, d.month, d.day);
}

Date DateOf(std::chrono::sys_days days) {
    const std::chrono::year_month_day ymd{days};
    return Date{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

// The days the package names otherwise than the law did: shorter names for the one-off
// days, and 2019's name of the October holiday, which became スポーツの日 only in 2020.
struct Renamed {
    Date date;
    std::string_view packageName, ourName;
};
constexpr Renamed kRenamed[] = {
    {{1989, 2, 24}, "大喪の礼", "昭和天皇の大喪の礼"},
    {{1993, 6, 9}, "結婚の儀", "皇太子徳仁親王の結婚の儀"},
    {{2019, 5, 1}, "休日（祝日扱い）", "天皇の即位の日"},
    {{2019, 10, 14}, "体育の日（スポーツの日）", "体育の日"},
    {{2019, 10, 22}, "休日（祝日扱い）", "即位礼正殿の儀"},
};

// The package calls a substitute day "<holiday> 振替休日" and a day between two holidays "休日".
std::string OurName(const ReferenceDay& r) {
    const std::string_view name = r.name;
    for (const Renamed& renamed : kRenamed) {
        if (renamed.date == Date{r.year, r.month, r.day} && renamed.packageName == name) {
            return std::string(renamed.ourName);
        }
    }
    constexpr std::string_view kSubstituteSuffix = " 振替休日";
    if (name.ends_with(kSubstituteSuffix)) {
        return "振替休日";
    }
    if (name == "休日") {
        return "国民の休日";
    }
    return std::string(name);
}

TEST(NationalHolidays, AgreesWithReferenceDataBothWaysFrom1970To2050) {
    std::map<int64_t, std::string> expected;
    for (const ReferenceDay& r : kReference) {
        expected.emplace(DateKey(r.year, r.month, r.day), OurName(r));
    }
    ASSERT_EQ(expected.size(), std::size(kReference)) << "a date listed twice";
    ASSERT_EQ(expected.begin()->first / 10000, kReferenceFirstYear);
    ASSERT_EQ(expected.rbegin()->first / 10000, kReferenceLastYear);

    std::map<int64_t, std::string> computed;
    for (int year = kReferenceFirstYear; year <= kReferenceLastYear; ++year) {
        for (const NationalHoliday& h : NationalHolidays(year)) {
            computed.emplace(KeyOf(h.date), h.name);
        }
    }
    int mismatches = 0;
    auto report = [&mismatches](int64_t key, const std::string& what) {
        if (++mismatches <= 10) {
            ADD_FAILURE() << key << ": " << what;
        }
    };
    for (const auto& [key, name] : expected) {
        const auto found = computed.find(key);
        if (found == computed.end()) {
            report(key, name + " not computed");
        } else if (found->second != name) {
            report(key, "computed " + found->second + ", expected " + name);
        }
    }
    for (const auto& [key, name] : computed) {
        if (!expected.contains(key)) {
            report(key, name + " computed, not in the reference");
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NationalHolidays, RenamedDaysAreInTheReferenceAsListed) {
    for (const Renamed& renamed : kRenamed) {
        const auto found =
            std::find_if(std::begin(kReference), std::end(kReference), [&](const ReferenceDay& r) {
                return Date{r.year, r.month, r.day} == renamed.date;
            });
        ASSERT_NE(found, std::end(kReference)) << renamed.ourName;
        EXPECT_EQ(found->name, renamed.packageName) << renamed.ourName;
    }
}

TEST(NationalHolidayName, WorkedExamples) {
    struct Case {
        const char* name;
        Date date;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {"new year before the law took effect", {1948, 1, 1}, std::nullopt},
        {"constitution day before the law took effect", {1948, 5, 3}, std::nullopt},
        {"first holiday under the law", {1948, 9, 23}, "秋分の日"},
        {"first new year under the law", {1949, 1, 1}, "元日"},
        {"coming of age day on a fixed date", {1949, 1, 15}, "成人の日"},
        {"national foundation day not yet a holiday", {1955, 2, 11}, std::nullopt},
        {"national foundation day from 1967", {1967, 2, 11}, "建国記念の日"},
        {"crown prince akihito's wedding", {1959, 4, 10}, "皇太子明仁親王の結婚の儀"},
        {"a Sunday holiday before substitutes began", {1972, 4, 30}, std::nullopt},
        {"first substitute day", {1973, 4, 30}, "振替休日"},
        {"first day between holidays", {1988, 5, 4}, "国民の休日"},
        {"Sunday between holidays before 2007", {1986, 5, 4}, std::nullopt},
        {"showa emperor's funeral", {1989, 2, 24}, "昭和天皇の大喪の礼"},
        {"greenery day on the old emperor's birthday", {1989, 4, 29}, "みどりの日"},
        {"emperor's birthday in december", {1989, 12, 23}, "天皇誕生日"},
        {"last december emperor's birthday, on a Sunday", {2018, 12, 24}, "振替休日"},
        {"no emperor's birthday in 2019", {2019, 12, 23}, std::nullopt},
        {"no emperor's birthday in february 2019", {2019, 2, 23}, std::nullopt},
        {"emperor's birthday in february", {2020, 2, 23}, "天皇誕生日"},
        {"accession day", {2019, 5, 1}, "天皇の即位の日"},
        {"day before the accession", {2019, 4, 30}, "国民の休日"},
        {"day after the accession", {2019, 5, 2}, "国民の休日"},
        {"enthronement ceremony 2019", {2019, 10, 22}, "即位礼正殿の儀"},
        {"enthronement ceremony 1990", {1990, 11, 12}, "即位礼正殿の儀"},
        {"crown prince naruhito's wedding", {1993, 6, 9}, "皇太子徳仁親王の結婚の儀"},
        {"last health and sports day", {2019, 10, 14}, "体育の日"},
        {"sports day moved for the games", {2020, 7, 24}, "スポーツの日"},
        {"sports day 2020 not in october", {2020, 10, 12}, std::nullopt},
        {"marine day 2021 moved", {2021, 7, 22}, "海の日"},
        {"mountain day 2021 on a Sunday", {2021, 8, 8}, "山の日"},
        {"substitute for mountain day 2021", {2021, 8, 9}, "振替休日"},
        {"substitute after two holidays from 2007", {2009, 5, 6}, "振替休日"},
        {"showa day", {2007, 4, 29}, "昭和の日"},
        {"greenery day moved to may", {2007, 5, 4}, "みどりの日"},
        {"a working day", {2024, 6, 3}, std::nullopt},
        {"an invalid day", {2021, 2, 30}, std::nullopt},
        {"last trusted year", {2099, 1, 1}, "元日"},
        {"after the trusted years", {2100, 1, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> got = NationalHolidayName(c.date);
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.name << ": " << got.value_or("");
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected) << c.name;
        }
    }
}

TEST(NationalHolidays, OnlyThreeIn1948) {
    const std::vector<NationalHoliday> expected = {
        {{1948, 9, 23}, "秋分の日"}, {{1948, 11, 3}, "文化の日"}, {{1948, 11, 23}, "勤労感謝の日"}};
    EXPECT_EQ(NationalHolidays(1948), expected);
}

TEST(NationalHolidays, NoneOutsideTrustedYears) {
    for (int year : {0, 1900, kFirstHolidayYear - 1, kLastHolidayYear + 1, 3000}) {
        EXPECT_TRUE(NationalHolidays(year).empty()) << year;
    }
}

// Every day of every trusted year: the list is in order, inside its year, and the name of a
// day is found exactly when the list holds it.
TEST(NationalHolidays, ListAndNameAgreeOnEveryDay) {
    using namespace std::chrono;
    int mismatches = 0;
    for (int y = kFirstHolidayYear; y <= kLastHolidayYear; ++y) {
        const std::vector<NationalHoliday> list = NationalHolidays(y);
        std::map<int64_t, std::string> byKey;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].date.year, y);
            if (i > 0) {
                EXPECT_LT(KeyOf(list[i - 1].date), KeyOf(list[i].date)) << y;
            }
            byKey.emplace(KeyOf(list[i].date), list[i].name);
        }
        const sys_days last = year{y} / December / 31;
        for (sys_days d = year{y} / January / 1; d <= last; d += days{1}) {
            const Date date = DateOf(d);
            const auto listed = byKey.find(KeyOf(date));
            const std::optional<std::string> name = NationalHolidayName(date);
            const bool agree = listed == byKey.end() ? !name.has_value()
                                                     : name.has_value() && *name == listed->second;
            if (!agree && ++mismatches <= 5) {
                ADD_FAILURE() << KeyOf(date) << " name " << name.value_or("(none)");
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Every trusted year, beyond the reference's: a run of consecutive holidays holds a substitute
// exactly when it holds a Sunday holiday on or after 12 April 1973, and a substitute is never a
// Sunday and never comes before that Sunday.
TEST(NationalHolidays, SubstitutesCloseRunsWithASundayHoliday) {
    using namespace std::chrono;
    const sys_days substitutesStart = year{1973} / April / 12;
    for (int y = kFirstHolidayYear; y <= kLastHolidayYear; ++y) {
        std::map<sys_days, std::string> byDay;
        for (const NationalHoliday& h : NationalHolidays(y)) {
            byDay.emplace(
                year{h.date.year} / month{unsigned(h.date.month)} / day{unsigned(h.date.day)},
                h.name);
        }
        for (auto run = byDay.begin(); run != byDay.end();) {
            std::optional<sys_days> sundayHoliday, substitute;
            auto it = run;
            do {
                const bool sunday = weekday{it->first} == Sunday;
                if (it->second == "振替休日") {
                    EXPECT_FALSE(sunday) << KeyOf(DateOf(it->first));
                    EXPECT_FALSE(substitute.has_value()) << KeyOf(DateOf(it->first));
                    substitute = it->first;
                } else if (sunday && it->first >= substitutesStart && !sundayHoliday) {
                    sundayHoliday = it->first;
                }
                ++it;
            } while (it != byDay.end() && it->first == std::prev(it)->first + days{1});
            EXPECT_EQ(substitute.has_value(), sundayHoliday.has_value())
                << "run from " << KeyOf(DateOf(run->first));
            if (substitute && sundayHoliday) {
                EXPECT_LT(*sundayHoliday, *substitute) << KeyOf(DateOf(*substitute));
            }
            run = it;
        }
    }
}

}  // namespace
}  // namespace nemiro
