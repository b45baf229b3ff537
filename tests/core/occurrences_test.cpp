#include "core/occurrences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/cp932.h"
#include "core/panes.h"
#include "core/samples.h"
#include "tests/core/test_support.h"

namespace nemiro {

// Readable failures.
void PrintTo(const Date& date, std::ostream* out) {
    *out << date.year << "-" << date.month << "-" << date.day;
}

namespace {

namespace fs = std::filesystem;

// "頃" in CP932, as a hand-written file holds it.
const std::string kApprox = "\x8D\xA0";

// One number for a date, so that dates compare with a plain < and fit into a tuple beside other
// sort keys. The tests below rely on a later day having a larger key.
int64_t Key(const Date& date) {
    return DateKey(date.year, date.month, date.day);
}

// Calendar arithmetic for the day loop: 1996-2-28 plus 1 is 1996-2-29, and 1996-12-31 plus 1 is
// 1997-1-1. The date given must exist.
Date AddDays(const Date& date, int days) {
    namespace chr = std::chrono;
    // A year_month_day cannot take days directly. It goes through sys_days, a plain count of days,
    // and converting back carries month ends, year ends and leap days.
    const chr::year_month_day ymd(
        chr::sys_days(chr::year(date.year) / chr::month(unsigned(date.month)) /
                      chr::day(unsigned(date.day))) +
        chr::days(days));
    return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

// Puts CR LF between lines and none after the last, as the panes do; no lines give an empty text.
// The separator depends on text already holding something, so the first line must not be empty.
// Those built here start with a blank.
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\r\n") + line;
    }
    return text;
}

// Appended piece by piece: GCC 12 gives a false -Wrestrict on `"literal" + std::string` in a
// Release build.
std::string DayText(int64_t weekdayYear, int64_t month, int64_t day) {
    // The first blank belongs to the pane's column: 1 July 1996 gives "  7. 1(月)", one blank from
    // here and one from padding the month to two places.
    std::string text = " ";
    text.append(FormatMonthDay(month)).append(".").append(FormatMonthDay(day)).append("(");
    return text.append(WeekdayName(weekdayYear, month, day)).append(")");
}

// The three panes derived a second way, from the occurrences: what a pane selects is the
// first few occurrences from today on (or running today) in their order.
Panes PanesFromOccurrences(const fs::path& folder, Date today) {
    Panes panes;
    // Up to the end of next year an anniversary falls twice if its day is still to come this year,
    // and once if it has passed. That is why one record can fill two lines of the pane.
    const Date yearAfter{today.year + 1, 12, 31};

    std::vector<std::string> memorial;
    for (const Occurrence& o : ListOccurrences(folder, today, yearAfter).occurrences) {
        // The list is in order of start day, so the first anniversaries met are the nearest ones,
        // and counting up to the limit is enough.
        if (o.kind == Kind::Memorial && memorial.size() < size_t(kMemorialLimit)) {
            // Kind::Memorial means that the record holds an Anniversary; std::get would throw for
            // another type. The line shows the record's own year but the weekday of today's year,
            // even for next year's occurrence: seen in July 1996, 2001-1-1 shows 月, the weekday of
            // 1996-1-1. substr(1) drops DayText's first blank, since the year stands before the
            // month here.
            const auto& a = std::get<Anniversary>(o.record);
            memorial.push_back(" " + FormatYear(a.year) + "." +
                               DayText(today.year, a.month, a.day).substr(1) + "  " + o.text);
        }
    }
    panes.memorial = Join(memorial);

    std::vector<Occurrence> running;
    // A range of one day gives what touches today, including periods that began earlier. One-day
    // records are then left out, because this pane shows periods.
    for (const Occurrence& o : ListOccurrences(folder, today, today).occurrences) {
        if (o.kind == Kind::Event1 || o.kind == Kind::Sche1) {
            running.push_back(o);
        }
    }
    // The list is ordered by start, but this pane by end, so it is sorted again. Equal ends fall
    // back to kind and then line in the file, which makes the result definite.
    std::stable_sort(running.begin(), running.end(), [](const auto& a, const auto& b) {
        return std::tuple(Key(a.end), a.kind, a.line) < std::tuple(Key(b.end), b.kind, b.line);
    });
    std::vector<std::string> ongoing;
    for (const Occurrence& o : running) {
        if (ongoing.size() < size_t(kContinueLimit)) {
            ongoing.push_back(DayText(o.end.year, o.end.month, o.end.day) + o.flag + "まで  " +
                              o.text);
        }
    }
    panes.ongoing = Join(ongoing);

    // Dated records reach further than the yearly ones' two years.
    std::vector<std::string> upcoming;
    for (const Occurrence& o :
         ListOccurrences(folder, today, {today.year + 10, 12, 31}).occurrences) {
        // Dated records have one occurrence at most, but yearly ones come back in each of the ten
        // years and would crowd the pane. They count only up to the end of next year.
        const bool yearly = o.kind == Kind::Event1 || o.kind == Kind::Event2;
        // The range also brings periods already running. For today 1996-7-1, one from 6-20 to 7-20
        // is skipped because it started before today; a yearly day on 1998-7-1 is skipped because
        // its year is beyond 1997.
        if (o.kind == Kind::Memorial || Key(o.start) < Key(today) ||
            (yearly && o.start.year > today.year + 1) ||
            upcoming.size() == size_t(kScheduleLimit)) {
            continue;
        }
        // Kinds that have a flag field are periods and get "から "; the others get five blanks. Two
        // full-width characters and a blank take the same five columns, so the texts line up.
        upcoming.push_back(DayText(o.start.year, o.start.month, o.start.day) +
                           (HasFlag(o.kind) ? "から " : "     ") + o.text);
    }
    panes.schedule = Join(upcoming);
    return panes;
}

// Gives each test a fresh temporary folder. data must be declared before folder, because members
// are initialised in that order and folder refers to data's path.
class OccurrencesTest : public ::testing::Test {
protected:
    void WriteSamples() {
        for (Kind kind : kAllKinds) {
            // EnsureDataFile returns a value only on failure. ASSERT leaves just this helper, so a
            // test that calls it still runs on after a failure here.
            ASSERT_FALSE(EnsureDataFile(folder, kind).has_value()) << FileName(kind);
        }
    }

    test::TempDataFolder data;
    const fs::path& folder = data.path();
};

TEST_F(OccurrencesTest, AgreeWithThePanesOnEveryDayOfTwoYears) {
    WriteSamples();
    // Beside the samples: a dated period over the new year, a yearly one-day period, ties of
    // kinds and lines on one day, a line that is no record.
    auto append = [&](Kind kind, const std::string& lines) {
        // Write replaces the whole file, so the present content is read and put in front. The
        // samples keep their line numbers and the added lines come after them.
        data.Write(kind, data.Read(kind) + lines);
    };
    append(Kind::Sche1, "1996,12,20,1997, 1,10," + kApprox + ",年末年始\r\n");
    append(Kind::Event1, " 7, 7, 7, 7,,七夕\r\nnot a record\r\n 7, 7, 7, 8,,七夕祭り\r\n");
    append(Kind::Event2, " 7, 7,短冊\r\n");
    append(Kind::Sche2, "1996, 7, 7,同じ日\r\n1997,12,31,大晦日\r\n");
    append(Kind::Memorial, "1996, 7, 7,その年\r\n");

    // Runs over 731 days, 366 of 1996 and 365 of 1997, so that a leap year, a common year and the
    // step between them are all met.
    for (Date today{1996, 1, 1}; today.year < 1998; today = AddDays(today, 1)) {
        const Panes panes = ReadPanes(folder, today);
        ASSERT_TRUE(panes.failures.empty());
        const Panes derived = PanesFromOccurrences(folder, today);
        const std::string day = std::to_string(Key(today));
        // ASSERT rather than EXPECT: one wrong rule would otherwise fail again on hundreds of
        // days. The key printed tells the first day that differs.
        ASSERT_EQ(derived.memorial, panes.memorial) << day;
        ASSERT_EQ(derived.ongoing, panes.ongoing) << day;
        ASSERT_EQ(derived.schedule, panes.schedule) << day;
    }
}

TEST_F(OccurrencesTest, VisitedOneAtATimeAsListed) {
    WriteSamples();
    // A text that is not CP932, and one flag that is not the usual.
    data.Write(Kind::Sche1, data.Read(Kind::Sche1) + "1996, 7, 1,1996, 7, 2,\x81,a\xFF\r\n");
    // One range lies within a month. The other reaches from December 1995 to February 1998, so
    // that yearly records occur several times.
    for (const auto& [first, last] : {std::pair{Date{1996, 7, 1}, Date{1996, 7, 31}},
                                      std::pair{Date{1995, 12, 1}, Date{1998, 2, 28}}}) {
        const OccurrenceList list = ListOccurrences(folder, first, last);
        size_t i = 0;
        const std::vector<FileError> errors =
            ForEachOccurrence(folder, first, last, [&](const OccurrenceView& v) {
                // Guards the index before the list is read. ASSERT returns from the callback only,
                // so the visiting goes on after a failure.
                ASSERT_LT(i, list.occurrences.size());
                const Occurrence& o = list.occurrences[i++];
                EXPECT_EQ(std::tie(v.kind, v.line, v.text, v.flag, v.start, v.end, v.years),
                          std::tie(o.kind, o.line, o.text, o.flag, o.start, o.end, o.years));
                // The view carries the total already at the first visit, not a running number.
                EXPECT_EQ(v.count, list.occurrences.size());
            });
        // Without this, a visit that stopped early would pass, since the callback checks just what
        // it is given.
        EXPECT_EQ(i, list.occurrences.size());
        EXPECT_TRUE(errors.empty());
    }
}

// Kept views are gone through again alike, their texts still there: a kind with one short
// text as well as kinds with many.
TEST_F(OccurrencesTest, KeptViewsGoneThroughTwiceAlike) {
    WriteSamples();
    data.Write(Kind::Sche2, "1996, 7, 7,s2\r\n");
    const OccurrenceList list = ListOccurrences(folder, {1996, 7, 1}, {1996, 8, 31});
    const OccurrenceViews views(folder, {1996, 7, 1}, {1996, 8, 31});
    EXPECT_TRUE(views.Errors().empty());
    std::vector<OccurrenceView> first, second;
    views.ForEach([&](const OccurrenceView& v) { first.push_back(v); });
    views.ForEach([&](const OccurrenceView& v) { second.push_back(v); });
    ASSERT_EQ(first.size(), list.occurrences.size());
    ASSERT_EQ(second.size(), list.occurrences.size());
    for (size_t i = 0; i < first.size(); ++i) {
        const Occurrence& o = list.occurrences[i];
        for (const OccurrenceView& v : {first[i], second[i]}) {
            EXPECT_EQ(std::tie(v.kind, v.line, v.text, v.flag, v.start, v.end, v.years),
                      std::tie(o.kind, o.line, o.text, o.flag, o.start, o.end, o.years));
            EXPECT_EQ(v.count, list.occurrences.size());
        }
    }
    EXPECT_EQ(std::count_if(first.begin(), first.end(),
                            [](const OccurrenceView& v) { return v.text == "s2"; }),
              1);
}

TEST_F(OccurrencesTest, SampleRecordsInOneMonth) {
    WriteSamples();
    const OccurrenceList list = ListOccurrences(folder, {1996, 8, 1}, {1996, 8, 31});
    EXPECT_TRUE(list.errors.empty());
    std::vector<std::string> seen;
    for (const Occurrence& o : list.occurrences) {
        // Writes each occurrence as one line of text, so that a failure shows readable values. The
        // years appear only where the optional holds a number, which here is the anniversary.
        seen.push_back(std::string(FileName(o.kind)) + ":" + std::to_string(o.line) + " " +
                       testing::PrintToString(o.start) + ".." + testing::PrintToString(o.end) +
                       " [" + o.flag + "] " + o.text +
                       (o.years ? " " + std::to_string(*o.years) : ""));
    }
    // The summer that began in June comes first; the anniversary of 1945 is 51 years.
    const std::vector<std::string> expected = {
        "EVENT1.DAT:3 1996-6-1..1996-9-30 [頃] 結構あつい頃",
        "SCHE1.DAT:3 1996-8-4..1996-8-20 [] 研修",
        "EVENT1.DAT:4 1996-8-7..1996-8-9 [] 新潟祭り（９日：信濃川花火大会）",
        "EVENT2.DAT:3 1996-8-14..1996-8-14 [] 阿賀野川の三尺玉花火",
        "MEMORIAL.DAT:1 1996-8-15..1996-8-15 [] 終戦記念日 51",
    };
    EXPECT_EQ(seen, expected);
    // The EXPECT above does not stop the test, so this must hold before the first element is used.
    ASSERT_FALSE(list.occurrences.empty());
    // The record as read: flag and text in the file's bytes.
    const auto& summer = std::get<YearlyPeriod>(list.occurrences[0].record);
    // An occurrence's own flag and text are UTF-8, as the strings above show, while its record
    // keeps CP932. Hence the expected text is encoded here.
    EXPECT_EQ(summer, (YearlyPeriod{6, 1, 9, 30, kApprox, EncodeCp932("結構あつい頃").bytes}));
}

TEST_F(OccurrencesTest, EdgeCases) {
    struct Case {
        const char* name;
        Kind kind;
        std::string file;
        Date first, last;
        // start, end and years of each occurrence, in order
        std::vector<std::tuple<Date, Date, std::optional<int32_t>>> expected;
    };
    // A yearly period whose end day comes before its start day runs into the next year. "12, 5,
    // 3,25" seen over all of 1997 therefore gives two occurrences: the one begun on 1996-12-5 and
    // the one that ends on 1998-3-25. Years are counted from the year as written, so 96 is the
    // year 96 and 2026 gives 1930. Before the record's own year the anniversary is still listed,
    // but without years.
    const Case cases[] = {
        {"yearly period over the new year, seen in January",
         Kind::Event1,
         "12, 5, 3,25,,winter\r\n",
         {1997, 1, 1},
         {1997, 1, 31},
         {{{1996, 12, 5}, {1997, 3, 25}, {}}}},
        {"yearly period over the new year, seen in December",
         Kind::Event1,
         "12, 5, 3,25,,winter\r\n",
         {1996, 12, 1},
         {1996, 12, 31},
         {{{1996, 12, 5}, {1997, 3, 25}, {}}}},
        {"yearly period over the new year, seen over a whole year",
         Kind::Event1,
         "12, 5, 3,25,,winter\r\n",
         {1997, 1, 1},
         {1997, 12, 31},
         {{{1996, 12, 5}, {1997, 3, 25}, {}}, {{1997, 12, 5}, {1998, 3, 25}, {}}}},
        {"yearly period of one day",
         Kind::Event1,
         " 7, 7, 7, 7,,one day\r\n",
         {1996, 7, 1},
         {1996, 7, 31},
         {{{1996, 7, 7}, {1996, 7, 7}, {}}}},
        {"dated period over the month's edge, both bounds inclusive",
         Kind::Sche1,
         "1996, 1,28,1996, 2, 3,,before\r\n1996, 2,29,1996, 3, 1,,after\r\n"
         "1996, 1,20,1996, 1,31,,ends before\r\n1996, 3, 2,1996, 3, 9,,starts after\r\n",
         {1996, 2, 1},
         {1996, 2, 29},
         {{{1996, 1, 28}, {1996, 2, 3}, {}}, {{1996, 2, 29}, {1996, 3, 1}, {}}}},
        {"dated period over the new year, seen in its second year",
         Kind::Sche1,
         "1996,12,20,1997, 1,10,,holidays\r\n",
         {1997, 1, 1},
         {1997, 1, 31},
         {{{1996, 12, 20}, {1997, 1, 10}, {}}}},
        {"anniversary on 29 February in a common year falls on 28 February",
         Kind::Memorial,
         "2000, 2,29,leap\r\n",
         {2027, 2, 1},
         {2027, 3, 31},
         {{{2027, 2, 28}, {2027, 2, 28}, 27}}},
        {"anniversary on 29 February in a leap year",
         Kind::Memorial,
         "2000, 2,29,leap\r\n",
         {2028, 2, 1},
         {2028, 2, 29},
         {{{2028, 2, 29}, {2028, 2, 29}, 28}}},
        {"yearly day and period on 29 February in a common year",
         Kind::Event2,
         " 2,29,leap\r\n",
         {2027, 2, 28},
         {2027, 2, 28},
         {{{2027, 2, 28}, {2027, 2, 28}, {}}}},
        {"yearly period from 29 February in a common year",
         Kind::Event1,
         " 2,29, 3, 1,,leap\r\n",
         {2027, 3, 1},
         {2027, 3, 1},
         {{{2027, 2, 28}, {2027, 3, 1}, {}}}},
        {"dated day on 29 February of a common year is no day",
         Kind::Sche2,
         "2027, 2,29,no such day\r\n",
         {2027, 2, 1},
         {2027, 3, 31},
         {}},
        {"anniversary in its own year is 0 years, before it none",
         Kind::Memorial,
         "2026, 5, 1,wedding\r\n",
         {2025, 5, 1},
         {2027, 5, 1},
         {{{2025, 5, 1}, {2025, 5, 1}, {}},
          {{2026, 5, 1}, {2026, 5, 1}, 0},
          {{2027, 5, 1}, {2027, 5, 1}, 1}}},
        {"anniversary's years over a long time",
         Kind::Memorial,
         "1945, 8,15,end of the war\r\n  96, 1, 1,short year\r\n",
         {2026, 1, 1},
         {2026, 8, 31},
         {{{2026, 1, 1}, {2026, 1, 1}, 1930}, {{2026, 8, 15}, {2026, 8, 15}, 81}}},
        {"impossible anniversaries and yearly days are left out",
         Kind::Memorial,
         "1990,13, 1,month 13\r\n1990, 4,31,31 April\r\n1990, 1, 0,day 0\r\n1990, 0, 5,month 0\r\n"
         "1990,-1, 5,month -1\r\n",
         {1996, 1, 1},
         {1997, 12, 31},
         {}},
        {"impossible yearly period is left out",
         Kind::Event1,
         " 4,31, 5, 2,,31 April\r\n 1, 1,13, 1,,month 13\r\n",
         {1996, 1, 1},
         {1996, 12, 31},
         {}},
        {"dated period that ends before it starts, or on no day, is left out",
         Kind::Sche1,
         "1996, 3,14,1996, 1,14,,backwards\r\n1996, 2,30,1996, 3, 1,,30 February\r\n",
         {1996, 1, 1},
         {1996, 12, 31},
         {}},
        {"dated day at the range's edges",
         Kind::Sche2,
         "1996, 6,30,before\r\n1996, 7, 1,first\r\n1996, 7,31,last\r\n1996, 8, 1,after\r\n",
         {1996, 7, 1},
         {1996, 7, 31},
         {{{1996, 7, 1}, {1996, 7, 1}, {}}, {{1996, 7, 31}, {1996, 7, 31}, {}}}},
    };
    for (const Case& c : cases) {
        for (Kind kind : kAllKinds) {
            // All five files are written anew for each case: nothing remains from the case before,
            // and the kinds not under test are empty rather than missing, which would be an error.
            data.Write(kind, kind == c.kind ? c.file : "");
        }
        const OccurrenceList list = ListOccurrences(folder, c.first, c.last);
        EXPECT_TRUE(list.errors.empty()) << c.name;
        std::vector<std::tuple<Date, Date, std::optional<int32_t>>> got;
        for (const Occurrence& o : list.occurrences) {
            EXPECT_EQ(o.kind, c.kind) << c.name;
            got.emplace_back(o.start, o.end, o.years);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(OccurrencesTest, OneDayInKindThenLineOrderWithLineNumbersOfTheFile) {
    data.Write(Kind::Memorial, "1990, 7, 7,m\r\n");
    data.Write(Kind::Event1, "comment\r\n\r\n 7, 7, 7, 7,,e1 b\r\n 7, 1, 7,31,,e1 a\r\n");
    data.Write(Kind::Event2, " 7, 7,e2 a\r\n 7, 7,e2 b\r\n");
    data.Write(Kind::Sche1, "1996, 7, 7,1996, 7, 7,,s1\r\n");
    data.Write(Kind::Sche2, "1996, 7, 7,s2 a\n1996, 7, 7,s2 b");
    std::vector<std::pair<std::string, size_t>> got;
    for (const Occurrence& o : ListOccurrences(folder, {1996, 7, 7}, {1996, 7, 7}).occurrences) {
        got.emplace_back(o.text, o.line);
    }
    // "e1 a" leads because it began on 7-1. The rest start on 7-7 and follow by kind,
    // anniversaries first, then by line within a file.
    const std::vector<std::pair<std::string, size_t>> expected = {
        {"e1 a", 4}, {"m", 1},  {"e1 b", 3}, {"e2 a", 1},
        {"e2 b", 2}, {"s1", 1}, {"s2 a", 1}, {"s2 b", 2}};
    EXPECT_EQ(got, expected);
}

// Starts of one kind close together or far apart: in the order of their start, and many of one
// day in file order.
TEST_F(OccurrencesTest, StartsNearAndFarInOrderOfStartThenLine) {
    for (const char* longAgo : {"1995, 1, 1", "1600, 1, 1"}) {
        std::string file;
        for (int i = 0; i < 40; ++i) {
            if (i == 10) {
                file += "1996, 6,30,1996, 7, 1,,june\r\n";
            } else if (i == 20) {
                file += std::string(longAgo) + ",2100, 1, 1,,long\r\n";
            }
            file += "1996, 7, 3,1996, 7, 3,,t" + std::to_string(i) + "\r\n";
        }
        data.Write(Kind::Sche1, file);
        std::vector<std::string> expected = {"long", "june"}, got;
        for (int i = 0; i < 40; ++i) {
            expected.push_back("t" + std::to_string(i));
        }
        for (const Occurrence& o :
             ListOccurrences(folder, {1996, 7, 1}, {1996, 7, 31}).occurrences) {
            got.push_back(o.text);
        }
        EXPECT_EQ(got, expected) << longAgo;
    }
}

TEST_F(OccurrencesTest, UnreadableFilesCountAsEmptyAndNothingIsWritten) {
    data.Write(Kind::Sche2, "1996, 7, 7,kept\r\n");
    // A directory with the file's name makes the read fail with EISDIR, a different reason from
    // the ENOENT of the missing files.
    fs::create_directory(data.File(Kind::Event2));
    const OccurrenceList list = ListOccurrences(folder, {1996, 7, 1}, {1996, 7, 31});
    ASSERT_EQ(list.occurrences.size(), 1u);
    EXPECT_EQ(list.occurrences[0].text, "kept");
    // One error for each file that could not be read, in the order of kinds. SCHE2.DAT was read
    // and has none.
    const std::vector<FileError> expected = {
        {FileOp::Read, data.File(Kind::Memorial).string(), ENOENT},
        {FileOp::Read, data.File(Kind::Event1).string(), ENOENT},
        {FileOp::Read, data.File(Kind::Event2).string(), EISDIR},
        {FileOp::Read, data.File(Kind::Sche1).string(), ENOENT},
    };
    EXPECT_EQ(list.errors, expected);
    EXPECT_EQ(ForEachOccurrence(folder, {1996, 7, 1}, {1996, 7, 31}, [](const OccurrenceView&) {}),
              expected);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is iterated in no fixed order. The two names left are those the test made
    // itself, so neither call put a sample file in place of a missing one.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"EVENT2.DAT", "SCHE2.DAT"}));
}

}  // namespace
}  // namespace nemiro
