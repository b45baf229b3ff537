/*
 * Tests the conversion of calendar records to and from iCalendar text, and the reading of holiday
 * lists in CSV. The import tests wrap a few property lines in a complete calendar, pass it to
 * ImportIcs and look at the single record or skip reason that results. The export tests read the
 * text from ExportIcs back with libical, so a misreading shared by export and import cannot hide
 * there, and one round-trip test then joins the two. Records hold CP932 bytes while the source
 * literals and the iCalendar text are UTF-8, so non-ASCII text expected in a record goes through
 * Sjis first.
 */
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/check.h"
#include "core/cp932.h"
#include "exchange/holidays.h"
#include "exchange/ics.h"
#include "tests/cli/tokyo_time.h"

namespace nemiro {
namespace {

// Keeps only the encoded bytes and drops the rest of what EncodeCp932 returns. The literals given
// to it therefore have to be text that CP932 can hold, because a character it lacks would not be
// reported here.
std::string Sjis(std::string_view utf8) {
    return EncodeCp932(utf8).bytes;
}

// The closing line is appended directly, so events must end with CRLF or be empty. Otherwise
// END:VCALENDAR would run into the last property.
std::string Calendar(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//test//EN\r\n" + events +
           "END:VCALENDAR\r\n";
}

// Each property in the argument needs its own CRLF, the last one included. The UID is fixed, so
// two of these in one calendar would share it; the tests put one in each calendar.
std::string Event(const std::string& properties) {
    return "BEGIN:VEVENT\r\nUID:x@test\r\nDTSTAMP:20240101T000000Z\r\n" + properties +
           "END:VEVENT\r\n";
}

using IcsTest = test::TokyoTimeTest;

// DTEND is exclusive for all-day events: a start of 19960630 with DTEND 19960703 gives a period
// ending on 2 July. Times are first moved to Tokyo: 20:00 UTC on 30 June is 05:00 on 1 July, and
// noon in New York that day is 01:00 on 1 July. An X-NEMIRO-KIND property settles what the dates
// leave open, such as an anniversary against a yearly day, and is ignored when it contradicts
// them, as SCHE2 does on an event of two days.
TEST_F(IcsTest, EventsBecomeRecordsOfTheirShape) {
    struct Case {
        const char* name;
        std::string properties;
        Record expected;
    } cases[] = {
        {"all-day single day", "DTSTART;VALUE=DATE:19960701\r\nSUMMARY:a\r\n",
         DatedDay{1996, 7, 1, "a"}},
        {"all-day with its exclusive end",
         "DTSTART;VALUE=DATE:19960701\r\nDTEND;VALUE=DATE:19960702\r\nSUMMARY:a\r\n",
         DatedDay{1996, 7, 1, "a"}},
        {"several days: the end is DTEND minus one",
         "DTSTART;VALUE=DATE:19960630\r\nDTEND;VALUE=DATE:19960703\r\nSUMMARY:a\r\n",
         DatedPeriod{1996, 6, 30, 1996, 7, 2, "", "a"}},
        {"timed in UTC takes the local date",
         "DTSTART:19960630T200000Z\r\nDTEND:19960630T210000Z\r\nSUMMARY:a\r\n",
         DatedDay{1996, 7, 1, "a"}},
        {"timed in a zone named by TZID takes the local date",
         "DTSTART;TZID=America/New_York:19960630T120000\r\nSUMMARY:a\r\n",
         DatedDay{1996, 7, 1, "a"}},
        {"timed ending at midnight stays one day",
         "DTSTART:19960701T100000\r\nDTEND:19960702T000000\r\nSUMMARY:a\r\n",
         DatedDay{1996, 7, 1, "a"}},
        {"timed over two days", "DTSTART:19960701T230000\r\nDURATION:PT2H\r\nSUMMARY:a\r\n",
         DatedPeriod{1996, 7, 1, 1996, 7, 2, "", "a"}},
        {"yearly day", "DTSTART;VALUE=DATE:20000111\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:a\r\n",
         YearlyDay{1, 11, "a"}},
        {"yearly period over the new year",
         "DTSTART;VALUE=DATE:20001225\r\nDTEND;VALUE=DATE:20010104\r\nRRULE:FREQ=YEARLY;BYMONTH="
         "12\r\n"
         "SUMMARY:a\r\n",
         YearlyPeriod{12, 25, 1, 3, "", "a"}},
        {"exported anniversary keeps its year and kind",
         "DTSTART;VALUE=DATE:19450815\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:a\r\nX-NEMIRO-KIND:"
         "MEMORIAL\r\n",
         Anniversary{1945, 8, 15, "a"}},
        {"exported 29 February anniversary",
         "DTSTART;VALUE=DATE:19960229\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1\r\nSUMMARY:a\r\n"
         "X-NEMIRO-KIND:MEMORIAL\r\n",
         Anniversary{1996, 2, 29, "a"}},
        {"exported one-day period stays a period, with its flag",
         "DTSTART;VALUE=DATE:19960701\r\nDTEND;VALUE=DATE:19960702\r\nSUMMARY:a\r\n"
         "X-NEMIRO-KIND:SCHE1\r\nDESCRIPTION:頃\r\n",
         DatedPeriod{1996, 7, 1, 1996, 7, 1, Sjis("頃"), "a"}},
        {"a kind that does not fit the shape is not taken",
         "DTSTART;VALUE=DATE:19960701\r\nDTEND;VALUE=DATE:19960703\r\nSUMMARY:a\r\nX-NEMIRO-KIND:"
         "SCHE2\r\n",
         DatedPeriod{1996, 7, 1, 1996, 7, 2, "", "a"}},
        {"line breaks become blanks, commas full-width, leading blanks go",
         "DTSTART;VALUE=DATE:19960701\r\nSUMMARY:  会議\\n資料\\, 印刷\r\n",
         DatedDay{1996, 7, 1, Sjis("会議 資料， 印刷")}},
        {"quotes around the whole summary survive",
         "DTSTART;VALUE=DATE:19960701\r\nSUMMARY:\"a\"\r\n", DatedDay{1996, 7, 1, Sjis("＂a\"")}},
        {"no summary", "DTSTART;VALUE=DATE:19960701\r\n", DatedDay{1996, 7, 1, ""}},
        {"the flag's own property",
         "DTSTART;VALUE=DATE:20011205\r\nDTEND;VALUE=DATE:20020326\r\nRRULE:FREQ=YEARLY\r\n"
         "SUMMARY:a\r\nX-NEMIRO-KIND:EVENT1\r\nX-NEMIRO-FLAG:頃\r\nDESCRIPTION:寒波の頃\r\n",
         YearlyPeriod{12, 5, 3, 25, Sjis("頃"), "a"}},
        {"a note typed on a phone is no flag",
         "DTSTART;VALUE=DATE:19961220\r\nDTEND;VALUE=DATE:19970111\r\nSUMMARY:a\r\n"
         "X-NEMIRO-KIND:SCHE1\r\nDESCRIPTION:寒波の頃\r\n",
         DatedPeriod{1996, 12, 20, 1997, 1, 10, "", "a"}},
        {"an older export's note of the flag alone is the flag",
         "DTSTART;VALUE=DATE:19961220\r\nDTEND;VALUE=DATE:19970111\r\nSUMMARY:a\r\n"
         "X-NEMIRO-KIND:SCHE1\r\nDESCRIPTION:頃\r\n",
         DatedPeriod{1996, 12, 20, 1997, 1, 10, Sjis("頃"), "a"}},
        {"a daily repetition until a date is a period",
         "DTSTART;VALUE=DATE:20240101\r\nDTEND;VALUE=DATE:20240102\r\n"
         "RRULE:FREQ=DAILY;UNTIL=20240105\r\nSUMMARY:a\r\n",
         DatedPeriod{2024, 1, 1, 2024, 1, 5, "", "a"}},
        {"a timed daily repetition ends on the last start before UNTIL",
         "DTSTART:20240101T100000Z\r\nDTEND:20240101T110000Z\r\n"
         "RRULE:FREQ=DAILY;UNTIL=20240105T090000Z\r\nSUMMARY:a\r\n",
         DatedPeriod{2024, 1, 1, 2024, 1, 4, "", "a"}},
        {"a yearly period of a whole common year",
         "DTSTART;VALUE=DATE:20010302\r\nDTEND;VALUE=DATE:20020302\r\nRRULE:FREQ=YEARLY\r\n"
         "SUMMARY:a\r\n",
         YearlyPeriod{3, 2, 3, 1, "", "a"}},
        {"a far end stays the end",
         "DTSTART;VALUE=DATE:19960401\r\nDTEND;VALUE=DATE:35990820\r\nSUMMARY:a\r\n",
         DatedPeriod{1996, 4, 1, 3599, 8, 19, "", "a"}},
        {"another program's note is no flag",
         "DTSTART;VALUE=DATE:19960701\r\nDTEND;VALUE=DATE:19960703\r\nSUMMARY:a\r\nDESCRIPTION:"
         "memo\r\n",
         DatedPeriod{1996, 7, 1, 1996, 7, 2, "", "a"}},
    };
    // In the timed daily case the starts fall at 10:00 UTC and UNTIL is 5 January at 09:00 UTC.
    // The start on the 5th comes an hour too late, so the period ends on the 4th. With dates
    // alone, UNTIL=20240105 includes the 5th.
    for (const Case& c : cases) {
        const IcsImport imported = ImportIcs(Calendar(Event(c.properties)));
        // An error means that the text as a whole could not be read, whereas a single event that
        // cannot be converted lands in skipped. The two are checked separately for that reason.
        ASSERT_FALSE(imported.error) << c.name;
        EXPECT_TRUE(imported.skipped.empty())
            << c.name << ": " << (imported.skipped.empty() ? "" : imported.skipped[0].reason);
        // Has to stop the test on failure, since the next checks index the first record.
        ASSERT_EQ(imported.records.size(), 1u) << c.name;
        EXPECT_EQ(FormatRecordLine(imported.records[0]), FormatRecordLine(c.expected)) << c.name;
        // The formatted line alone does not tell the shapes apart: an Anniversary and a DatedDay
        // both print as year, month, day and text. Without this check an anniversary imported as a
        // plain dated day would pass.
        EXPECT_EQ(KindOf(imported.records[0]), KindOf(c.expected)) << c.name;
    }
}

// An event that no record shape can express must be reported instead of being approximated.
// Impossible dates belong here too: month 13 of 2027 is refused and not carried over into January
// 2028. The reasons quote the offending value as it was written, so a user can find it in the
// calendar.
TEST_F(IcsTest, EventsThatCannotBeRecordsAreSkippedWithTheirReason) {
    struct Case {
        const char* name;
        std::string properties;
        std::string reason;  // a part of it
    } cases[] = {
        {"weekly", "DTSTART;VALUE=DATE:19960701\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\nSUMMARY:s\r\n",
         "RRULE:FREQ=WEEKLY"},
        {"yearly but ending",
         "DTSTART;VALUE=DATE:19960701\r\nRRULE:FREQ=YEARLY;COUNT=3\r\nSUMMARY:s\r\n", "COUNT=3"},
        {"every other year",
         "DTSTART;VALUE=DATE:19960701\r\nRRULE:FREQ=YEARLY;INTERVAL=2\r\nSUMMARY:s\r\n",
         "INTERVAL=2"},
        {"yearly on another day",
         "DTSTART;VALUE=DATE:19960701\r\nRRULE:FREQ=YEARLY;BYMONTHDAY=3\r\nSUMMARY:s\r\n",
         "BYMONTHDAY=3"},
        {"listed dates",
         "DTSTART;VALUE=DATE:19960701\r\nRDATE;VALUE=DATE:19960801\r\nSUMMARY:s\r\n", "RDATE"},
        {"one changed occurrence",
         "DTSTART;VALUE=DATE:19960701\r\nRECURRENCE-ID;VALUE=DATE:19960701\r\nSUMMARY:s\r\n",
         "一回分"},
        {"no date", "SUMMARY:s\r\n", "日付がありません"},
        {"a character CP932 lacks", "DTSTART;VALUE=DATE:19960701\r\nSUMMARY:寿司🍣\r\n",
         "「🍣」（U+1F363）"},
        {"month 13 is not rolled into the next year", "DTSTART:20271301T090000Z\r\nSUMMARY:s\r\n",
         "2027-13-01 09:00:00 はない日時"},
        {"month 99", "DTSTART;VALUE=DATE:20279901\r\nSUMMARY:s\r\n", "2027-99-01 はない"},
        {"day 32", "DTSTART;VALUE=DATE:20270132\r\nSUMMARY:s\r\n", "2027-01-32"},
        {"29 February of a common year", "DTSTART;VALUE=DATE:20270229\r\nSUMMARY:s\r\n",
         "2027-02-29"},
        {"hour 25", "DTSTART:20270101T250000\r\nSUMMARY:s\r\n", "25:00:00"},
        {"minute 60 in the end",
         "DTSTART:20270101T090000\r\nDTEND:20270101T096000\r\nSUMMARY:s\r\n", "DTEND の"},
        {"an impossible UNTIL",
         "DTSTART;VALUE=DATE:20270101\r\nRRULE:FREQ=DAILY;UNTIL=20271399\r\nSUMMARY:s\r\n",
         "UNTIL の 2027-13-99"},
        {"a start libical cannot read", "DTSTART:garbage\r\nSUMMARY:s\r\n",
         "DTSTART の値「garbage」が読めません"},
        {"a day of the month beyond any",
         "DTSTART;VALUE=DATE:20270101\r\nRRULE:FREQ=YEARLY;BYMONTHDAY=366\r\nSUMMARY:s\r\n",
         "RRULE の値「FREQ=YEARLY;BYMONTHDAY=366」が読めません"},
        {"month 0 in a repetition",
         "DTSTART;VALUE=DATE:20270101\r\nRRULE:FREQ=YEARLY;BYMONTH=0\r\nSUMMARY:s\r\n",
         "RRULE の値"},
        {"a repetition of garbage", "DTSTART;VALUE=DATE:20270101\r\nRRULE:garbage\r\nSUMMARY:s\r\n",
         "RRULE の値「garbage」"},
        {"an over-long list",
         "DTSTART;VALUE=DATE:20270101\r\nRRULE:FREQ=YEARLY;BYMONTHDAY=" +
             [] {
                 // Builds a list of 41 days: forty that run from 1 to 28 and then start again,
                 // ending at 12, and a closing 1 without a comma. Each value is a possible day of
                 // the month, which leaves the length of the list as the thing under test.
                 std::string days;
                 for (int i = 0; i < 40; ++i) {
                     days += std::to_string(i % 28 + 1) + ",";
                 }
                 return days + "1";
             }() +
             "\r\nSUMMARY:s\r\n",
         "RRULE の値"},
        {"another calendar's years",
         "DTSTART;VALUE=DATE:20270101\r\nRRULE:RSCALE=CHINESE;FREQ=YEARLY\r\nSUMMARY:s\r\n",
         "RSCALE=CHINESE"},
        {"a Gregorian RSCALE is still a calendar of its own",
         "DTSTART;VALUE=DATE:20270101\r\nRRULE:RSCALE=GREGORIAN;FREQ=YEARLY\r\nSUMMARY:s\r\n",
         "暦を指定した繰り返し"},
        {"an excluded day",
         "DTSTART;VALUE=DATE:20270101\r\nRRULE:FREQ=YEARLY\r\nEXDATE;VALUE=DATE:20280101\r\n"
         "SUMMARY:s\r\n",
         "EXDATE:20280101"},
        {"a daily repetition with more than an end",
         "DTSTART;VALUE=DATE:20270101\r\nRRULE:FREQ=DAILY;UNTIL=20270105;INTERVAL=2\r\n"
         "SUMMARY:s\r\n",
         "FREQ=DAILY"},
        {"a duration beyond every date",
         "DTSTART;VALUE=DATE:20270101\r\nDURATION:P99999999W\r\nSUMMARY:s\r\n", "DURATION"},
        {"a yearly period of a year and a day",
         "DTSTART;VALUE=DATE:20010101\r\nDTEND;VALUE=DATE:20020102\r\nRRULE:FREQ=YEARLY\r\n"
         "SUMMARY:s\r\n",
         "1 年以上"},
        {"a yearly period of more than a year",
         "DTSTART;VALUE=DATE:20000101\r\nDTEND;VALUE=DATE:20010105\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:"
         "s\r\n",
         "1 年以上"},
    };
    // The year limit on yearly periods is tight. From 20010101 to an exclusive 20020102 is 366
    // days, so 1 January would be covered twice, and the event is skipped. The 365 days from
    // 20010302 to 20020302 are accepted in the test above.
    for (const Case& c : cases) {
        const IcsImport imported = ImportIcs(Calendar(Event(c.properties)));
        ASSERT_FALSE(imported.error) << c.name;
        EXPECT_TRUE(imported.records.empty()) << c.name;
        // Exactly one entry is required, so an event with several problems still counts as one
        // skip. The next check relies on the entry being there.
        ASSERT_EQ(imported.skipped.size(), 1u) << c.name;
        // Looks for a part of the reason only, so the wording around it can change without
        // touching the table. What has to stay is the quoted property, value or key phrase.
        EXPECT_NE(imported.skipped[0].reason.find(c.reason), std::string::npos)
            << c.name << ": " << imported.skipped[0].reason;
    }
    // Text that is no calendar at all sets error, in contrast to the cases above, where the
    // calendar is readable and only its event is not.
    EXPECT_TRUE(ImportIcs("not a calendar").error);
}

// What libical reads back from an exported event.
struct ParsedEvent {
    // Text stays in UTF-8 here, unlike in a Record. A property that is missing leaves its string
    // empty.
    std::string uid, summary, rrule, kind, flag, note;
    // Tells a SUMMARY that is absent from one that is present but empty, which the string alone
    // cannot do.
    bool hasSummary = false;
    // The end is DTEND as written, so it is the day after the last day of the record.
    std::string start, end;  // YYYYMMDD
};

// Returns an empty list when the text does not parse, after recording a failure, so callers must
// check the number of events before they index.
std::vector<ParsedEvent> ParseBack(const std::string& text) {
    std::vector<ParsedEvent> events;
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. The null case is therefore left by hand just below.
    EXPECT_NE(calendar, nullptr);
    if (!calendar) {
        return events;
    }
    // libical keeps the position of this walk inside the calendar component, so the body must not
    // start another component walk on the same calendar. The property walks below are on the event
    // and do not disturb it.
    for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        ParsedEvent p;
        // The pointer goes straight into the string, so every event read here must have a UID.
        p.uid = icalcomponent_get_uid(e);
        const char* summary = icalcomponent_get_summary(e);
        p.hasSummary = summary != nullptr;
        p.summary = summary ? summary : "";
        const char* note = icalcomponent_get_description(e);
        p.note = note ? note : "";
        const icaltimetype start = icalcomponent_get_dtstart(e);
        const icaltimetype end = icalcomponent_get_dtend(e);
        // Both ends must be pure dates. A time of day would make the event depend on a time zone
        // and could move it to a neighbouring day in another calendar.
        EXPECT_TRUE(start.is_date && end.is_date) << p.summary;
        char buffer[16];
        // Zero padding keeps the form at eight characters for years up to 9999, so year 1 prints
        // as 0001 and the buffer has room to spare.
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", start.year, start.month, start.day);
        p.start = buffer;
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", end.year, end.month, end.day);
        p.end = buffer;
        if (icalproperty* rule = icalcomponent_get_first_property(e, ICAL_RRULE_PROPERTY)) {
            // libical writes this text anew from the parsed rule, so the order of the parts is its
            // own. That is why the expected rules below have BYMONTHDAY before BYMONTH.
            p.rrule = icalproperty_get_value_as_string(rule);
        }
        for (icalproperty* x = icalcomponent_get_first_property(e, ICAL_X_PROPERTY); x;
             x = icalcomponent_get_next_property(e, ICAL_X_PROPERTY)) {
            // The conditional chooses which member receives the value. An X property of any other
            // name lands in note, so a test that expects an empty note also notices an unexpected
            // extra property.
            const std::string name = icalproperty_get_x_name(x);
            (name == "X-NEMIRO-KIND"   ? p.kind
             : name == "X-NEMIRO-FLAG" ? p.flag
                                       : p.note) = icalproperty_get_x(x);
        }
        events.push_back(p);
    }
    // Frees the events and properties along with the calendar. Everything needed has been copied
    // into strings by now, and no libical pointer may be used after this.
    icalcomponent_free(calendar);
    return events;
}

// Nineteen records go in; eleven become events and eight are left out, both in the order of the
// input. Besides impossible or reversed dates, the reasons for leaving one out are a control
// character, a tab at the end of the text, a CP932 lead byte without its second byte, and a last
// day whose exclusive end would need a five-digit year.
TEST(IcsExportTest, RecordsBecomeAllDayEvents) {
    const std::vector<SourceRecord> records = {
        {Anniversary{1945, 8, 15, Sjis("終戦記念日")}, 1},
        {Anniversary{1996, 2, 29, Sjis("うるう日")}, 2},
        {YearlyPeriod{12, 5, 3, 25, Sjis("頃"), Sjis("冬")}, 1},
        {YearlyPeriod{12, 1, 2, 29, "", Sjis("二月末まで")}, 2},
        {YearlyPeriod{2, 29, 3, 10, "", Sjis("うるう日から")}, 3},
        {YearlyPeriod{1, 1, 12, 31, "", Sjis("一年中")}, 4},
        {YearlyPeriod{3, 2, 3, 1, "", Sjis("一年から一日引いて")}, 5},
        {YearlyDay{2, 29, Sjis("二十九日")}, 1},
        {DatedPeriod{1996, 1, 14, 1996, 3, 14, "", Sjis("前売")}, 1},
        {DatedDay{1996, 12, 31, Sjis("大晦日")}, 1},
        {DatedDay{1996, 12, 30, ""}, 2},
        {DatedDay{1996, 13, 1, "month 13"}, 3},
        {Anniversary{0, 1, 1, "year 0"}, 3},
        {DatedPeriod{1996, 3, 14, 1996, 1, 14, "", "backwards"}, 2},
        {DatedDay{1996, 1, 1, "bell\a"}, 4},
        {DatedDay{1996, 1, 1, "tab at the end\t"}, 5},
        {DatedDay{1996, 1, 1, "\x82"}, 6},
        {DatedPeriod{1996, 1, 14, 1996, 3, 14, "\x81", "flag not CP932"}, 3},
        {Anniversary{9999, 12, 31, "no DTEND"}, 4},
    };
    const IcsExport exported = ExportIcs(records);
    std::vector<std::string> leftOut;
    for (const SourceRecord& left : exported.leftOut) {
        leftOut.push_back(FormatRecordLine(left.record));
    }
    // Compares the formatted lines in order, so a record left out by mistake, a missing one and a
    // changed order all fail.
    EXPECT_EQ(leftOut,
              (std::vector<std::string>{
                  "1996,13, 1,month 13", " 0, 1, 1,year 0", "1996, 3,14,1996, 1,14,,backwards",
                  "1996, 1, 1,bell\a", "1996, 1, 1,tab at the end\t", "1996, 1, 1,\x82",
                  "1996, 1,14,1996, 3,14,\x81,flag not CP932", "9999,12,31,no DTEND"}));
    const std::vector<ParsedEvent> events = ParseBack(exported.text);
    // A yearly record has no year of its own, so the export must choose one that gives the right
    // length. From 5 December to 25 March it takes 2000 into 2001, which is 111 days; starting in
    // 1999 would take in 29 February 2000 and make it 112. A start on 29 February repeats on the
    // last day of February, because a plain FREQ=YEARLY from that date would pass over the common
    // years.
    struct Expected {
        const char* summary;
        const char* start;
        const char* end;
        const char* rrule;
        const char* kind;
        const char* flag;
    } expected[] = {
        {"終戦記念日", "19450815", "19450816", "FREQ=YEARLY", "MEMORIAL", ""},
        {"うるう日", "19960229", "19960301", "FREQ=YEARLY;BYMONTHDAY=-1;BYMONTH=2", "MEMORIAL", ""},
        // No 29 February inside: as long as in common years.
        {"冬", "20001205", "20010326", "FREQ=YEARLY", "EVENT1", "頃"},
        // A 29 February at an end needs a leap year.
        {"二月末まで", "19991201", "20000301", "FREQ=YEARLY", "EVENT1", ""},
        {"うるう日から", "20000229", "20000311", "FREQ=YEARLY;BYMONTHDAY=-1;BYMONTH=2", "EVENT1",
         ""},
        {"一年中", "20010101", "20020101", "FREQ=YEARLY", "EVENT1", ""},
        {"一年から一日引いて", "20000302", "20010302", "FREQ=YEARLY", "EVENT1", ""},
        {"二十九日", "20000229", "20000301", "FREQ=YEARLY;BYMONTHDAY=-1;BYMONTH=2", "EVENT2", ""},
        {"前売", "19960114", "19960315", "", "SCHE1", ""},
        {"大晦日", "19961231", "19970101", "", "SCHE2", ""},
        {"", "19961230", "19961231", "", "SCHE2", ""},
    };
    // Stops before the loop, which uses one index for both lists.
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        const Expected& e = expected[i];
        EXPECT_EQ(events[i].summary, e.summary);
        // A record with empty text must be exported without any SUMMARY property, not with an
        // empty one.
        EXPECT_EQ(events[i].hasSummary, *e.summary != '\0') << e.summary;
        EXPECT_EQ(events[i].start, e.start) << e.summary;
        EXPECT_EQ(events[i].end, e.end) << e.summary;
        EXPECT_EQ(events[i].rrule, e.rrule) << e.summary;
        EXPECT_EQ(events[i].kind, e.kind) << e.summary;
        EXPECT_EQ(events[i].flag, e.flag) << e.summary;
        // Also holds for the record that has a flag: the flag travels in X-NEMIRO-FLAG, and
        // DESCRIPTION stays free for notes that other programs add.
        EXPECT_EQ(events[i].note, "") << e.summary;
    }
}

// A calendar program recognises an event by its UID. If UIDs moved when a record is added,
// importing a new export would duplicate old events or overwrite the wrong ones.
TEST(IcsExportTest, UidsAreStableAndDistinct) {
    const Record same = DatedDay{1996, 1, 5, "x"};
    // The first two differ in nothing but the number beside the record, and the third has the same
    // month, day and text in another shape. All three still need UIDs of their own.
    const std::vector<SourceRecord> before = {{same, 1}, {same, 2}, {YearlyDay{1, 5, "x"}, 1}};
    std::vector<std::string> uids;
    for (const ParsedEvent& e : ParseBack(ExportIcs(before).text)) {
        uids.push_back(e.uid);
    }
    ASSERT_EQ(uids.size(), 3u);
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 3u);

    // Another record in front: the others keep their UIDs.
    std::vector<SourceRecord> after = before;
    // Every existing record moves one place down while its number stays as it was, which shows
    // that the UID does not come from the position in the list.
    after.insert(after.begin(), {DatedDay{1990, 1, 1, "new"}, 1});
    std::vector<std::string> later;
    for (const ParsedEvent& e : ParseBack(ExportIcs(after).text)) {
        later.push_back(e.uid);
    }
    ASSERT_EQ(later.size(), 4u);
    // Skips the new event in front and expects the rest to match the earlier UIDs one for one.
    EXPECT_EQ(std::vector<std::string>(later.begin() + 1, later.end()), uids);
}

// Without an identity the stamp is a constant and the sequence is zero, so exporting unchanged
// records does not produce differences merely because time has passed. With an identity, all three
// values come from it unchanged.
TEST(IcsExportTest, AnIdentityGivesUidStampAndSequence) {
    const Record record = DatedDay{1996, 1, 5, "x"};
    const std::string plain = ExportIcs({{record, 1}}).text;
    EXPECT_NE(plain.find("DTSTAMP:20000101T000000Z\r\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("SEQUENCE:0\r\n"), std::string::npos) << plain;

    // 2026-12-20T11:32:44Z
    const std::string known =
        ExportIcs({{record, 1, EventIdentity{"phone-made-uid@example.org", 1797766364, 3}}}).text;
    // The CRLF in the search text pins down the end of the value, so a UID with something appended
    // would not match.
    EXPECT_NE(known.find("UID:phone-made-uid@example.org\r\n"), std::string::npos) << known;
    EXPECT_NE(known.find("DTSTAMP:20261220T113244Z\r\n"), std::string::npos) << known;
    EXPECT_NE(known.find("SEQUENCE:3\r\n"), std::string::npos) << known;
    // The given UID must replace the generated one, not stand beside it. The at sign and the lower
    // case keep the X-NEMIRO properties from matching.
    EXPECT_EQ(known.find("@nemiro"), std::string::npos) << known;
}

TEST_F(IcsTest, ExportedRecordsComeBackAsTheyWere) {
    // Every shape, with what other calendars or libical change on the way.
    const std::vector<Record> records = {
        Anniversary{1945, 8, 15, Sjis("終戦記念日")},
        Anniversary{1996, 2, 29, Sjis("うるう日")},
        Anniversary{9999, 12, 30, "last"},
        YearlyPeriod{12, 5, 3, 25, Sjis("頃"), Sjis("冬、雪")},
        YearlyPeriod{3, 10, 3, 10, "", Sjis("一日だけの期間")},
        YearlyPeriod{12, 1, 2, 29, "", Sjis("二月末まで")},
        YearlyPeriod{2, 29, 1, 5, "", Sjis("うるう日から")},
        YearlyPeriod{2, 29, 2, 28, "", Sjis("うるう日から一年")},
        YearlyPeriod{3, 1, 2, 29, "", Sjis("うるう日まで一年")},
        YearlyPeriod{3, 2, 3, 1, "", "almost a year"},
        YearlyPeriod{1, 1, 12, 31, "", "the whole year"},
        YearlyDay{1, 11, Sjis("鏡開き")},
        YearlyDay{2, 29, Sjis("二十九日")},
        DatedPeriod{1996, 7, 1, 1996, 7, 1, Sjis("頃"), Sjis("一日")},
        DatedPeriod{1996, 4, 1, 3599, 8, 19, "", "far"},
        DatedPeriod{1, 1, 1, 9999, 12, 30, Sjis("頃 "), "nearly every date"},
        DatedDay{1996, 1, 5, Sjis("総務部、営業部合同新年会")},
        DatedDay{1996, 1, 5, Sjis("総務部、営業部合同新年会")},
        DatedDay{1996, 1, 6, "a trailing blank "},
        DatedDay{1996, 1, 7, "two blanks and a\ttab  "},
        DatedDay{1996, 1, 8, ""},
        DatedDay{1996, 1, 10, "\"half quoted"},
        DatedDay{1996, 1, 11, "back\\slash; semi: colon"},
        DatedDay{1996, 1, 12, Sjis("頃")},
    };
    // Each record gets the same number, so the two identical ones in the list are alike in
    // everything handed to the export. Both must still come back.
    std::vector<SourceRecord> sources;
    for (const Record& r : records) {
        sources.push_back({r, 1});
    }
    const IcsExport exported = ExportIcs(sources);
    // These failures do not end the test, so each lost record is named before the size check below
    // stops it. The same goes for the skipped events after the import.
    for (const SourceRecord& left : exported.leftOut) {
        ADD_FAILURE() << "left out: " << FormatRecordLine(left.record);
    }
    // Two of the yearly periods, 29 February to 28 February and 1 March to 29 February, are 366
    // days long, as many as the event the import refuses as a year and a day. They have to pass
    // because they never cover the same calendar day twice, so the limit cannot be a plain count
    // of days.
    const IcsImport back = ImportIcs(exported.text);
    for (const IcsSkip& skip : back.skipped) {
        ADD_FAILURE() << "skipped: " << skip.summary << ": " << skip.reason;
    }
    // Import must neither merge the duplicates nor drop the record with empty text. It also has to
    // hold before the lists are compared by index.
    ASSERT_EQ(back.records.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // Compares whole records, so trailing blanks, inner tabs, the flag and the one-day periods
        // have to return exactly. The one-day yearly period, 10 March to 10 March, would otherwise
        // be indistinguishable from a yearly day.
        EXPECT_EQ(back.records[i], records[i]) << FormatRecordLine(records[i]);
    }
}

TEST(HolidaysTest, LinesBecomeDatedDays) {
    const std::string csv = Sjis(
        "国民の祝日・休日月日,国民の祝日・休日名称\r\n"
        "2027/1/1,元日\r\n"
        "2027/1/11,成人の日\r\n"
        "\r\n"
        "\"2027/2/11\",\"建国記念の日\"\r\n"
        "2027/2/30,ない日\r\n"
        "元日のみ\r\n"
        "2027/3/21,春分の日\r\n");
    // A bad line costs only itself: the lines after it are still read, and the good ones keep the
    // order of the file.
    const HolidaysImport imported = ImportHolidays(csv);
    EXPECT_EQ(imported.records, (std::vector<Record>{
                                    DatedDay{2027, 1, 1, Sjis("元日")},
                                    DatedDay{2027, 1, 11, Sjis("成人の日")},
                                    DatedDay{2027, 2, 11, Sjis("建国記念の日")},
                                    DatedDay{2027, 3, 21, Sjis("春分の日")},
                                }));
    ASSERT_EQ(imported.skipped.size(), 2u);
    EXPECT_EQ(imported.skipped[0].line, 6u);
    EXPECT_EQ(imported.skipped[1].line, 7u);

    // A copy saved as UTF-8 with a byte order mark reads the same.
    const HolidaysImport utf8 =
        ImportHolidays("\xEF\xBB\xBF国民の祝日・休日月日,国民の祝日・休日名称\n2027/1/1,元日\n");
    // The names in the records are CP932 whichever encoding the file had, so the expected value
    // goes through Sjis here as well.
    EXPECT_EQ(utf8.records, (std::vector<Record>{DatedDay{2027, 1, 1, Sjis("元日")}}));
}

// ASCII as UTF-16 little-endian, as a spreadsheet's "Unicode text" saves it.
std::string Utf16Le(std::string_view ascii) {
    std::string bytes;
    // Works for ASCII only, where the high byte is zero. The text "x," becomes the four bytes 78
    // 00 2C 00.
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// When the file is not the list, no line may be taken or reported singly; the error stands for the
// whole file. A list without its header is refused as well, since its first holiday would be taken
// for the header and vanish silently.
TEST(HolidaysTest, FilesThatAreNotTheListAreRefusedWhole) {
    const std::string header = "国民の祝日・休日月日,国民の祝日・休日名称\r\n";
    const std::string notTheList =
        "国民の祝日の CSV ではありません（最初の行が「国民の祝日・休日月日,国民の祝日・休日名称」"
        "のような見出しではありません）。";
    const std::string utf16 =
        "UTF-16 には対応していません。シフトJIS（CP932）か UTF-8 で保存し直してください。";
    struct Case {
        const char* name;
        // Raw file content, which may contain zero bytes. The big-endian case gives its length of
        // 8 explicitly, because a string made from the bare literal would end at the first zero
        // byte.
        std::string bytes;
        std::string error;
    } cases[] = {
        {"no header: the first holiday would be lost",
         Sjis("2027/1/1,元日\r\n2027/1/11,成人の日\r\n"), notTheList},
        {"a calendar file", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", notTheList},
        {"an empty file", "", notTheList},
        {"only blank lines", "\r\n \r\n", notTheList},
        {"a header and nothing else", Sjis(header), "見出しの行のほかに祝日の行がありません。"},
        {"UTF-16 with its byte order mark", "\xFF\xFE" + Utf16Le("x,y\r\n2027/1/1,z\r\n"), utf16},
        {"UTF-16 big-endian", std::string("\xFE\xFF\0x\0,\0y", 8), utf16},
        {"UTF-16 without a byte order mark", Utf16Le("2027/1/1,x\r\n2027/1/2,y\r\n"), utf16},
    };
    for (const Case& c : cases) {
        const HolidaysImport imported = ImportHolidays(c.bytes);
        // The whole message is compared, so the three kinds of refusal cannot be confused. A file
        // that is accepted has no error and fails here too.
        EXPECT_EQ(imported.error, c.error) << c.name;
        EXPECT_TRUE(imported.records.empty()) << c.name;
        EXPECT_TRUE(imported.skipped.empty()) << c.name;
    }
}

TEST(HolidaysTest, LineEndsQuotesAndExtraFields) {
    struct Case {
        const char* name;
        std::string body;                                       // after the header line
        std::vector<std::pair<std::string, std::string>> days;  // "2027/5/5", name
        std::vector<size_t> skippedLines;
    } cases[] = {
        {"lone CR line ends",
         "\r2027/1/1,元日\r2027/1/11,成人の日\r",
         {{"2027/1/1", "元日"}, {"2027/1/11", "成人の日"}},
         {}},
        {"LF line ends, no end on the last",
         "\n2027/1/1,元日\n2027/1/11,成人の日",
         {{"2027/1/1", "元日"}, {"2027/1/11", "成人の日"}},
         {}},
        {"a quoted name with a comma",
         "\r\n2027/5/5,\"名前,カンマ\"\r\n",
         {{"2027/5/5", "名前，カンマ"}},
         {}},
        {"a doubled quote inside quotes",
         "\r\n\"2027/5/5\" , \"子供\"\"の\"\"日\"\r\n",
         {{"2027/5/5", "子供\"の\"日"}},
         {}},
        {"empty fields a spreadsheet added",
         "\r\n2027/5/5,こどもの日,,\r\n",
         {{"2027/5/5", "こどもの日"}},
         {}},
        {"a name cut at its comma",
         "\r\n2027/5/5,こども,の日\r\n2027/5/6,休日\r\n",
         {{"2027/5/6", "休日"}},
         {2}},
        {"a quote never closed",
         "\r\n2027/5/5,\"こどもの日\r\n2027/5/6,休日\r\n",
         {{"2027/5/6", "休日"}},
         {2}},
    };
    for (const Case& c : cases) {
        const HolidaysImport imported =
            ImportHolidays(Sjis("国民の祝日・休日月日,国民の祝日・休日名称" + c.body));
        // Skipped lines do not make the file an error as long as it has the header and a usable
        // holiday.
        EXPECT_EQ(imported.error, std::nullopt) << c.name;
        std::vector<Record> expected;
        for (const auto& [date, name] : c.days) {
            int y, m, d;
            // All three numbers must have been read, otherwise the record below would be built
            // from uninitialised values.
            ASSERT_EQ(std::sscanf(date.c_str(), "%d/%d/%d", &y, &m, &d), 3);
            expected.push_back(DatedDay{y, m, d, Sjis(name)});
        }
        EXPECT_EQ(imported.records, expected) << c.name;
        std::vector<size_t> lines;
        for (const HolidaySkip& skip : imported.skipped) {
            lines.push_back(skip.line);
        }
        // Comparing the full list also catches a line that is reported twice or reported without
        // need.
        EXPECT_EQ(lines, c.skippedLines) << c.name;
    }
    // Three fields with text in them are counted and refused, while the empty ones left by
    // trailing commas in the table above are ignored. Joining the pieces would be a guess, so the
    // message tells the user to quote the name.
    const HolidaysImport extra = ImportHolidays(
        Sjis("国民の祝日・休日月日,国民の祝日・休日名称\r\n2027/5/5,こども,の日\r\n"));
    ASSERT_EQ(extra.skipped.size(), 1u);
    EXPECT_EQ(extra.skipped[0].reason,
              "項目が 3 個あります（日付と名前の 2 個のはずです）。名前にカンマがあるなら、名前を "
              "\"…\" で囲んでください。");
    // Older lists say only 祝日.
    EXPECT_EQ(ImportHolidays(Sjis("国民の祝日月日,国民の祝日名称\n2019/1/1,元日\n")).records.size(),
              1u);
}

// An export leaves out exactly the records whose dates check finds wrong, and says why.
TEST(IcsExportTest, LeftOutRecordsAreThoseCheckFindsWithoutADate) {
    // The text is a plain x throughout and the flags are empty, so only the dates can decide
    // whether a record is left out. The values sit on the edges: years 0, 1, 9999 and 10000, and
    // 29 February with a leap year, a common year and no year.
    const Record records[] = {
        Anniversary{1945, 8, 15, "x"},
        Anniversary{0, 1, 1, "x"},
        Anniversary{-5, 1, 1, "x"},
        Anniversary{10000, 1, 1, "x"},
        Anniversary{9999, 12, 31, "x"},
        Anniversary{1, 1, 1, "x"},
        YearlyPeriod{2, 29, 3, 1, "", "x"},
        YearlyPeriod{13, 1, 3, 1, "", "x"},
        YearlyPeriod{1, 1, 4, 31, "", "x"},
        YearlyDay{2, 29, "x"},
        YearlyDay{2, 30, "x"},
        DatedPeriod{1996, 1, 14, 1996, 3, 14, "", "x"},
        DatedPeriod{1996, 3, 14, 1996, 1, 14, "", "x"},
        DatedPeriod{0, 1, 1, 1996, 1, 1, "", "x"},
        DatedDay{1997, 2, 29, "x"},
        DatedDay{2024, 2, 29, "x"},
        DatedDay{0, 12, 1, "x"},
    };
    for (const Record& record : records) {
        // Exports each record alone, so the size of leftOut answers for that record and no other.
        const IcsExport exported = ExportIcs({{record, 1}});
        // The one more left out: a calendar's end after its last day would be in year 10000.
        const bool endsOnTheLastDay = FormatRecordLine(record) == "9999,12,31,x";
        // Compares two yes-or-no answers, so it fails in both directions: when a record with a bad
        // date is exported and when one with a good date is left out.
        EXPECT_EQ(exported.leftOut.size() == 1,
                  CheckRecordDates(record).has_value() || endsOnTheLastDay)
            << FormatRecordLine(record);
    }
    // Pins the wording as well as the verdict, including the year as given and both ends of the
    // permitted range.
    EXPECT_EQ(CheckRecordDates(Anniversary{10000, 1, 1, "x"}),
              "日付の年 10000 は 1 から 9999 の範囲にありません。");
}

}  // namespace
}  // namespace nemiro
