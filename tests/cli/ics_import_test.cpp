// A calendar from anywhere: bounded before libical sees it, time zones only by name or from
// yearly rules, one event per UID, and a reason for everything left out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cp932.h"
#include "exchange/ics.h"
#include "exchange/import_text.h"
#include "tests/cli/tokyo_time.h"

namespace nemiro {
namespace {

// Records hold their text as CP932 while the literals here are UTF-8, so an expected record with
// Japanese text has to pass through this before it is compared.
std::string Sjis(std::string_view utf8) {
    return EncodeCp932(utf8).bytes;
}

std::string Calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//test//EN\r\n" + body +
           "END:VCALENDAR\r\n";
}

std::string Event(const std::string& properties, const std::string& uid = "x@test") {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\n" + properties +
           "END:VEVENT\r\n";
}

// The size is reserved up front because the counts are large: 300,000 copies of the 14 bytes
// "BEGIN:VEVENT\r\n" make 4.2 MB.
std::string Repeat(const std::string& text, size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// A VTIMEZONE of UTC+9 without daylight time, the way some programs write one: a yearly pair
// of rules from 1601.
std::string TokyoZone(const std::string& tzid,
                      const std::string& rule = "FREQ=YEARLY;BYDAY=1SU;BYMONTH=1") {
    // The rule goes into both parts and every offset is +0900, so the rule has no effect on the
    // time the zone stands for: 12:00 in it is 12:00 in Tokyo. That lets a test swap in a rule
    // that must be refused and know that the refusal comes from the rule alone.
    return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
           "\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nRRULE:" + rule +
           "\r\nTZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nEND:STANDARD\r\n"
           "BEGIN:DAYLIGHT\r\nDTSTART:16010101T000000\r\nRRULE:" +
           rule + "\r\nTZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
}

using IcsImportTest = test::TokyoTimeTest;

// A refusal is for the whole file, unlike a skipped event, which leaves the others in place. The
// folded summary has 4000 pieces of 74 bytes, 296,000 once joined, though its longest physical
// line has only 82. The oversized file consists of line ends alone, so that the limit on a line
// cannot be what refuses it.
TEST_F(IcsImportTest, FilesPastTheLimitsOrOfAnotherShapeAreRefusedWithTheirCause) {
    const std::string day = "DTSTART;VALUE=DATE:19960701\r\nSUMMARY:a\r\n";
    // Texts with a NUL in them are built with an explicit length, because the constructor from a
    // plain literal stops at the first NUL. The UTF-16 byte order mark is a literal of its own: B
    // and E are hex digits, so "\xFEB" would be read as a single escape.
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // a part of it
        // Counted from 1 over physical lines, with 0 where the cause belongs to the file and not
        // to one line. The second VALARM is on 8: three header lines, three of the event, then the
        // first VALARM on 7. A folded line is named by the line it begins on, and a calendar
        // without its end by its BEGIN.
        size_t line;
    } cases[] = {
        {"not a calendar", "hello\n", "BEGIN:VCALENDAR", 0},
        {"an empty file", "", "BEGIN:VCALENDAR", 0},
        {"nesting past VCALENDAR > VEVENT > VALARM",
         Calendar(Event("BEGIN:VALARM\r\nBEGIN:VALARM\r\nEND:VALARM\r\nEND:VALARM\r\n")),
         "入れ子が深すぎます", 8},
        {"300,000 nested events, which libical would free recursively",
         "BEGIN:VCALENDAR\r\n" + Repeat("BEGIN:VEVENT\r\n", 300000), "VEVENT の中に BEGIN:VEVENT",
         3},
        {"an event in a nested calendar",
         Calendar("BEGIN:VCALENDAR\r\n" + Event(day) + "END:VCALENDAR\r\n"),
         "VCALENDAR の中に BEGIN:VCALENDAR", 4},
        {"an event outside any calendar", Event(day), "VCALENDAR の外", 1},
        {"a calendar without its end", "BEGIN:VCALENDAR\r\n" + Event(day),
         "END:VCALENDAR がありません", 1},
        {"an end that closes another component", Calendar("BEGIN:VEVENT\r\nEND:VTODO\r\n"),
         "END:VTODO に対応する BEGIN:VTODO がありません", 5},
        {"a BEGIN without a name (libical's parser would free part of the event twice)",
         "BEGIN:VCALENDAR\nBEGIN:VEVENT\r\nBEGIN;\nEND\nEND:VEVENT\r\nEND:VCALENDAR",
         "BEGIN の後に部品の名前", 3},
        {"a BEGIN with white space after it, which libical reads as one",
         "BEGIN:VCALENDAR\nBEGIN:VEVENT\nBEGIN\f:\nEND:VEVENT\nEND:VCALENDAR",
         "BEGIN の後に部品の名前", 3},
        {"an END naming no component", Calendar("BEGIN:VEVENT\r\nEND:VEVENT;X\r\n"),
         "END の後に部品の名前", 5},
        {"a NUL inside the second event",
         Calendar(Event(day) + Event(std::string("SUMMARY:b\0c\r\n", 14))), "NUL", 13},
        {"UTF-16 with its byte order mark",
         std::string("\xFF\xFE"
                     "B\0E\0",
                     6),
         "UTF-16", 0},
        {"UTF-16 without one", std::string("\0B\0E\0G", 6), "UTF-16", 0},
        {"one line longer than the limit",
         Calendar(Event("SUMMARY:" + std::string(kMaxIcsLineBytes, 'a') + "\r\n")),
         "行が長すぎます", 7},
        {"a line that is too long once its folds are joined",
         Calendar(Event("SUMMARY:" + Repeat(std::string(74, 'a') + "\r\n ", 4000) + "\r\n")),
         "行が長すぎます", 7},
        {"a 16 MB line", std::string(16 << 20, 'a'), "行が長すぎます", 1},
        {"a file larger than the limit", std::string(kMaxImportBytes + 1, '\n'), "128 MiB", 0},
    };
    for (const Case& c : cases) {
        const IcsImport imported = ImportIcs(c.text);
        // Ends the test when there is no error, since the next check dereferences it.
        ASSERT_TRUE(imported.error) << c.name;
        EXPECT_NE(imported.error->find(c.error), std::string::npos)
            << c.name << ": " << *imported.error;
        EXPECT_EQ(imported.errorLine, c.line) << c.name;
        // Events read before the fault must not come through either: the text with the NUL has a
        // complete event ahead of the bad line.
        EXPECT_TRUE(imported.records.empty()) << c.name;
    }
}

// The other side of the limits above. "SUMMARY:" takes 8 bytes, so the first case has a line of
// exactly kMaxIcsLineBytes without its line end, which must still be read; the refused one is 8
// bytes longer. The BEGIN and END lines with blanks or parameters still carry a component name
// after the colon, which the refused ones lack.
TEST_F(IcsImportTest, WithinTheLimitsAFileReads) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"a summary of just under the limit",
         Calendar(Event("DTSTART;VALUE=DATE:19960701\r\nSUMMARY:" +
                        std::string(kMaxIcsLineBytes - 8, 'a') + "\r\n"))},
        {"VCALENDAR > VEVENT > VALARM",
         Calendar(Event("DTSTART;VALUE=DATE:19960701\r\nSUMMARY:a\r\nBEGIN:VALARM\r\n"
                        "ACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"))},
        {"a byte order mark, LF line ends and lower-case names",
         "\xEF\xBB\xBF"
         "begin:vcalendar\nversion:2.0\nbegin:vevent\nuid:a\n"
         "dtstart;value=date:19960701\nsummary:a\nend:vevent\nend:vcalendar\n"},
        {"white space between BEGIN and its colon, and parameters",
         Calendar(Event("DTSTART;VALUE=DATE:19960701\r\nBEGIN\t;X-A=1:VALARM\r\n"
                        "ACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND :VALARM\r\n"))},
        {"blanks after a component's name",
         "BEGIN:VCALENDAR \r\nBEGIN:VEVENT\t\r\nUID:a\r\nDTSTART;VALUE=DATE:19960701\r\n"
         "END:VEVENT \r\nEND:VCALENDAR\r\n"},
        {"two calendars one after the other, and a blank line after them",
         Calendar(Event("DTSTART;VALUE=DATE:19960701\r\nSUMMARY:a\r\n", "1")) +
             Calendar(Event("DTSTART;VALUE=DATE:19960701\r\nSUMMARY:a\r\n", "2")) + "\r\n"},
    };
    for (const Case& c : cases) {
        const IcsImport imported = ImportIcs(c.text);
        EXPECT_FALSE(imported.error) << c.name << ": " << imported.error.value_or("");
        // A file can be read without error and still lose events, so the skips are checked apart
        // from the error.
        EXPECT_TRUE(imported.skipped.empty()) << c.name;
        EXPECT_FALSE(imported.records.empty()) << c.name;
    }
}

// The expected date shows which zone was used. Noon on 30 June 1996 in New York is 16:00 UTC,
// which is 01:00 on 1 July in Tokyo, the zone of the process; noon in a +0900 zone stays on 30
// June. So for the file's own America/New_York, written with +0900, a result of 1 July proves that
// the database was asked.
TEST_F(IcsImportTest, TimeZonesComeFromTheZoneDatabaseOrFromYearlyRules) {
    // A FIFO that nobody writes: opening it to read would wait for good.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("nemiro-ics-" + std::to_string(::getpid()));
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder, where the second mkfifo would fail.
    std::filesystem::create_directories(folder);
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The TZID goes in unquoted and unchanged, so that paths reach the import just as a file would
    // spell them.
    auto timed = [](const std::string& tzid) {
        return Event("DTSTART;TZID=" + tzid + ":19960630T120000\r\nSUMMARY:a\r\n");
    };
    // From year 1 to 1996 an hourly rule occurs about 17 million times, so a zone like this has to
    // be turned down by its rule and not by working through its changes.
    const std::string hourly =
        "BEGIN:VTIMEZONE\r\nTZID:Hourly\r\nBEGIN:STANDARD\r\nDTSTART:00010101T000000\r\n"
        "RRULE:FREQ=HOURLY\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
        "END:VTIMEZONE\r\n";
    // Seventeen observances, one more than the 16 named in the expected reason. Each is valid and
    // has no RRULE, so only their number can cause the skip.
    std::string manyParts = "BEGIN:VTIMEZONE\r\nTZID:Many\r\n";
    for (int i = 0; i < 17; ++i) {
        manyParts +=
            "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0900\r\n"
            "TZOFFSETTO:+0900\r\nEND:STANDARD\r\n";
    }
    manyParts += "END:VTIMEZONE\r\n";
    // The rule that never occurs asks for a fifth Monday on 1 February, while a fifth Monday falls
    // on the 29th at the earliest. A Sunday among days 1 to 7 of April is simply the first Sunday,
    // so that rule is accepted as yearly. The relative FIFO path climbs four levels before the
    // absolute path; climbing past the root stays at the root. In the last case the end, noon in
    // New York, is 01:00 on 2 July in Tokyo, hence a period of two days.
    struct Case {
        const char* name;
        std::string body;
        std::optional<Record> expected;  // or skipped with `reason`
        std::string reason{};
    } cases[] = {
        {"a zone of the database", timed("America/New_York"), DatedDay{1996, 7, 1, "a"}},
        {"a link of the database", timed("US/Eastern"), DatedDay{1996, 7, 1, "a"}},
        {"a zone after a program's prefix", timed("/example.org/20240101/America/New_York"),
         DatedDay{1996, 7, 1, "a"}},
        {"the file's own yearly zone",
         TokyoZone("Tokyo Standard Time") + timed("Tokyo Standard Time"),
         DatedDay{1996, 6, 30, "a"}},
        {"a database name wins over the file's definition of it",
         TokyoZone("America/New_York", "FREQ=HOURLY") + timed("America/New_York"),
         DatedDay{1996, 7, 1, "a"}},
        {"a zone repeating hourly from year 1", hourly + timed("Hourly"), std::nullopt,
         "RRULE:FREQ=HOURLY"},
        {"a zone repeating every minute",
         TokyoZone("Minutely", "FREQ=MINUTELY") + timed("Minutely"), std::nullopt,
         "毎年の決まった日ではない規則"},
        {"a yearly zone changing every hour of its day",
         TokyoZone("Hours", "FREQ=YEARLY;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11") + timed("Hours"),
         std::nullopt, "毎年の決まった日ではない規則"},
        {"a zone whose rule never occurs",
         TokyoZone("Never", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=1;BYDAY=5MO") + timed("Never"),
         std::nullopt, "毎年の決まった日ではない規則"},
        {"a zone changing on the weekday of a run of seven days",
         TokyoZone("Old style", "FREQ=YEARLY;BYMONTH=4;BYDAY=SU;BYMONTHDAY=1,2,3,4,5,6,7") +
             timed("Old style"),
         DatedDay{1996, 6, 30, "a"}},
        {"a zone changing on a fixed date",
         TokyoZone("Fixed", "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=21") + timed("Fixed"),
         DatedDay{1996, 6, 30, "a"}},
        {"a zone with too many observances", manyParts + timed("Many"), std::nullopt,
         "16 を超えます"},
        {"a zone neither in the database nor in the file", timed("Nowhere/Else"), std::nullopt,
         "時間帯「Nowhere/Else」"},
        {"a path out of the zone folder", timed("../../../../etc/passwd"), std::nullopt,
         "時間帯「../../../../etc/passwd」"},
        {"an absolute path", timed("/etc/passwd"), std::nullopt, "時間帯「/etc/passwd」"},
        {"standard input", timed("/proc/self/fd/0"), std::nullopt, "時間帯"},
        {"the terminal", timed("/dev/tty"), std::nullopt, "時間帯"},
        {"a FIFO", timed(fifo), std::nullopt, "時間帯"},
        {"a FIFO by a relative path", timed("../../../.." + fifo), std::nullopt, "時間帯"},
        {"a date with a TZID needs no zone",
         Event("DTSTART;VALUE=DATE;TZID=Nowhere:19960701\r\nSUMMARY:a\r\n"),
         DatedDay{1996, 7, 1, "a"}},
        {"UTC with a TZID beside it",
         Event("DTSTART;TZID=Nowhere:19960630T200000Z\r\nSUMMARY:a\r\n"),
         DatedDay{1996, 7, 1, "a"}},
        {"the end in another zone than the start",
         Event("DTSTART;TZID=Asia/Tokyo:19960701T090000\r\n"
               "DTEND;TZID=America/New_York:19960701T120000\r\nSUMMARY:a\r\n"),
         DatedPeriod{1996, 7, 1, 1996, 7, 2, "", "a"}},
    };
    for (const Case& c : cases) {
        const IcsImport imported = ImportIcs(Calendar(c.body));
        // An unusable zone costs only the events that need it, so even the cases expected to be
        // skipped must read without a file error.
        ASSERT_FALSE(imported.error) << c.name << ": " << *imported.error;
        if (c.expected) {
            // Comparing the whole vector also catches a surplus record, such as one made from the
            // zone definition.
            EXPECT_EQ(imported.records, (std::vector<Record>{*c.expected})) << c.name;
            EXPECT_TRUE(imported.skipped.empty())
                << c.name << ": " << (imported.skipped.empty() ? "" : imported.skipped[0].reason);
        } else {
            EXPECT_TRUE(imported.records.empty()) << c.name;
            // Stops here unless there is exactly one skip, because the checks below index it.
            ASSERT_EQ(imported.skipped.size(), 1u) << c.name;
            EXPECT_NE(imported.skipped[0].reason.find(c.reason), std::string::npos)
                << c.name << ": " << imported.skipped[0].reason;
            // Without a usable zone the time cannot be converted, so the skip gives the date as
            // the file writes it.
            EXPECT_EQ(imported.skipped[0].start, "1996-06-30") << c.name;
        }
    }
    // Removes the FIFO along with its folder.
    std::filesystem::remove_all(folder);
}

TEST_F(IcsImportTest, AFilesOwnZonesAreBoundedInNumber) {
    std::string body;
    // The loop runs through kMaxIcsFileZones itself, which makes one zone too many. Each zone has
    // an event that uses it, with a UID of its own, so that the events are not merged as versions
    // of one another.
    for (size_t i = 0; i <= kMaxIcsFileZones; ++i) {
        const std::string tzid = "Zone " + std::to_string(i);
        body +=
            TokyoZone(tzid) +
            Event("DTSTART;TZID=" + tzid + ":19960701T090000\r\nSUMMARY:a\r\n", std::to_string(i));
    }
    const IcsImport imported = ImportIcs(Calendar(body));
    // Passing the limit does not refuse the file: the zones within it still work, and only the
    // event of the surplus zone is skipped.
    EXPECT_EQ(imported.records.size(), kMaxIcsFileZones);
    ASSERT_EQ(imported.skipped.size(), 1u);
    EXPECT_NE(imported.skipped[0].reason.find("50 を超えます"), std::string::npos)
        << imported.skipped[0].reason;
}

// Versions of a UID are ranked by SEQUENCE, then DTSTAMP, then position in the file, and
// cancellation is looked at only for the winner. If cancelled versions were dropped first, the
// older "original" would come back as a record. The ranking spans all calendars of the file, as
// the cancellation notice in a second calendar shows.
TEST_F(IcsImportTest, OneEventStandsForItsUidAndCancelledOnesAreLeftOut) {
    // An empty `uid` still writes a UID line, with nothing after the colon; two such events count
    // as having none and are both kept. DTSTAMP is left to `extra`, so that a case can choose it.
    auto version = [](const std::string& uid, const std::string& extra, const std::string& text) {
        return "BEGIN:VEVENT\r\nUID:" + uid + "\r\n" + extra +
               "DTSTART;VALUE=DATE:19960701\r\nSUMMARY:" + text + "\r\nEND:VEVENT\r\n";
    };
    // One day apart, to set the DTSTAMP order against the others: in the first case SEQUENCE 2
    // with the earlier stamp beats SEQUENCE 1 with the later one.
    const std::string stamp1 = "DTSTAMP:20240101T000000Z\r\n";
    const std::string stamp2 = "DTSTAMP:20240102T000000Z\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> records;  // their texts
        // Versions that merely lost to a newer one are not reported, so cases with such losers
        // expect no reasons. A changed occurrence is reported, since it is no version of its
        // series.
        std::vector<std::string> reasons;  // a part of each skip's reason
    } cases[] = {
        {"the highest SEQUENCE, wherever it stands",
         Calendar(version("u", stamp1, "original") +
                  version("u", stamp1 + "SEQUENCE:2\r\n", "second") +
                  version("u", stamp2 + "SEQUENCE:1\r\n", "first")),
         {"second"},
         {}},
        {"then the latest DTSTAMP",
         Calendar(version("u", stamp2, "later") + version("u", stamp1, "earlier")),
         {"later"},
         {}},
        {"then the last one",
         Calendar(version("u", stamp1, "one") + version("u", stamp1, "two")),
         {"two"},
         {}},
        {"other UIDs and events without one are their own",
         Calendar(version("u", stamp1, "u") + version("v", stamp1, "v") + version("", "", "a") +
                  version("", "", "b")),
         {"u", "v", "a", "b"},
         {}},
        {"a changed occurrence does not replace its series",
         Calendar(version("u", stamp1 + "RRULE:FREQ=YEARLY\r\n", "series") +
                  version("u", "RECURRENCE-ID;VALUE=DATE:19970701\r\nSEQUENCE:3\r\n", "one")),
         {"series"},
         {"一回分"}},
        {"a cancelled latest version leaves nothing to import",
         Calendar(version("u", stamp1, "original") +
                  version("u", stamp1 + "SEQUENCE:1\r\nSTATUS:CANCELLED\r\n", "original")),
         {},
         {"STATUS:CANCELLED"}},
        {"a cancellation notice for an event of the same file",
         Calendar(version("u", stamp1, "original")) + "BEGIN:VCALENDAR\r\nMETHOD:CANCEL\r\n" +
             version("u", stamp2 + "SEQUENCE:1\r\n", "original") + "END:VCALENDAR\r\n",
         {},
         {"METHOD:CANCEL"}},
        {"an older cancellation does not cancel the update",
         Calendar(version("u", stamp1 + "STATUS:CANCELLED\r\n", "original") +
                  version("u", stamp1 + "SEQUENCE:1\r\n", "moved")),
         {"moved"},
         {}},
    };
    for (const Case& c : cases) {
        const IcsImport imported = ImportIcs(c.text);
        ASSERT_FALSE(imported.error) << c.name << ": " << *imported.error;
        std::vector<std::string> texts;
        for (const Record& r : imported.records) {
            // Record is a variant whose alternatives all have a `text`, so one generic lambda
            // serves for every kind.
            texts.push_back(std::visit([](const auto& record) { return record.text; }, r));
        }
        EXPECT_EQ(texts, c.records) << c.name;
        // The sizes must agree before the loop indexes both vectors.
        ASSERT_EQ(imported.skipped.size(), c.reasons.size()) << c.name;
        for (size_t i = 0; i < c.reasons.size(); ++i) {
            EXPECT_NE(imported.skipped[i].reason.find(c.reasons[i]), std::string::npos)
                << c.name << ": " << imported.skipped[i].reason;
        }
    }
}

TEST_F(IcsImportTest, SkippedEventsNameTheirLineAndKeepTheFilesText) {
    // The second event has a daily rule, which gets it skipped, and a summary with control bytes
    // and a byte that is not valid UTF-8.
    const std::string text = Calendar(Event("DTSTART;VALUE=DATE:19960701\r\nSUMMARY:a\r\n", "1") +
                                      Event("DTSTART;VALUE=DATE:19960702\r\nRRULE:FREQ=DAILY\r\n"
                                            "SUMMARY:\x1b]0;title\x07\x1b[2J\xff\r\n",
                                            "2"));
    const IcsImport imported = ImportIcs(text);
    ASSERT_EQ(imported.skipped.size(), 1u);
    // The line of the event's BEGIN: three header lines and the six of the first event come before
    // it.
    EXPECT_EQ(imported.skipped[0].line, 10u);
    EXPECT_EQ(imported.skipped[0].start, "1996-07-02");
    // The summary is handed on byte for byte, neither converted nor stripped of control
    // characters, so code that displays it receives them as they are.
    EXPECT_EQ(imported.skipped[0].summary, "\x1b]0;title\x07\x1b[2J\xff");
    EXPECT_EQ(imported.records, (std::vector<Record>{DatedDay{1996, 7, 1, "a"}}));
}

// 10:00 UTC on 31 December 9999 is 19:00 in Tokyo, still the same day; from 15:00 UTC on, the date
// would fall in year 10000.
TEST_F(IcsImportTest, YearsAfter3000AreDates) {
    const IcsImport imported =
        ImportIcs(Calendar(Event("DTSTART;VALUE=DATE:30010101\r\nSUMMARY:a\r\n", "1") +
                           Event("DTSTART:99991231T100000Z\r\nSUMMARY:" +
                                     std::string("\xe9\x81\xa0\xe3\x81\x84") + "\r\n",
                                 "2")));
    EXPECT_TRUE(imported.skipped.empty())
        << (imported.skipped.empty() ? "" : imported.skipped[0].reason);
    // The summary was given as UTF-8 bytes and is expected in CP932, so this also checks the
    // conversion of the text.
    EXPECT_EQ(imported.records, (std::vector<Record>{DatedDay{3001, 1, 1, "a"},
                                                     DatedDay{9999, 12, 31, Sjis("遠い")}}));
}

}  // namespace
}  // namespace nemiro
