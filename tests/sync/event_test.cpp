#include "sync/event.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cp932.h"
#include "tests/cli/tokyo_time.h"

namespace nemiro::sync {
namespace {

// 2026-04-01T00:00:00Z.
constexpr std::time_t kNow = 1775001600;
constexpr const char* kStampNow = "DTSTAMP:20260401T000000Z";

std::string Sjis(std::string_view utf8) {
    return EncodeCp932(utf8).bytes;
}

std::string Calendar(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Phone//EN\r\n" + body +
           "END:VCALENDAR\r\n";
}

std::string Event(const std::string& properties) {
    return "BEGIN:VEVENT\r\nUID:phone-1@example.org\r\nDTSTAMP:20250101T000000Z\r\n" + properties +
           "END:VEVENT\r\n";
}

const std::string kTokyoZone =
    "BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nTZNAME:JST\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

std::string Unfolded(char* text) {
    std::string line = text ? text : "";
    icalmemory_free_buffer(text);
    for (size_t fold; (fold = line.find("\r\n ")) != std::string::npos;) {
        line.erase(fold, 3);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// What libical reads in a calendar: the first event's content lines of a name (unfolded,
// without their line ends) and its sub-components and the calendar's time zones as text.
struct Parsed {
    Component root;
    icalcomponent* event = nullptr;

    explicit Parsed(const std::string& text) : root(icalparser_parse_string(text.c_str())) {
        event =
            root ? icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT) : nullptr;
    }
    std::vector<std::string> Lines(std::string_view name) const {
        std::vector<std::string> lines;
        for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p;
             p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
            const char* property = icalproperty_get_property_name(p);
            if (property && name == property) {
                lines.push_back(Unfolded(icalproperty_as_ical_string_r(p)));
            }
        }
        return lines;
    }
    std::vector<std::string> Components() const {
        std::vector<std::string> components;
        for (icalcomponent* c = icalcomponent_get_first_component(event, ICAL_ANY_COMPONENT); c;
             c = icalcomponent_get_next_component(event, ICAL_ANY_COMPONENT)) {
            components.push_back(Unfolded(icalcomponent_as_ical_string_r(c)));
        }
        for (icalcomponent* c =
                 icalcomponent_get_first_component(root.get(), ICAL_VTIMEZONE_COMPONENT);
             c; c = icalcomponent_get_next_component(root.get(), ICAL_VTIMEZONE_COMPONENT)) {
            components.push_back(Unfolded(icalcomponent_as_ical_string_r(c)));
        }
        return components;
    }
};

std::string NameOf(const std::string& line) {
    return line.substr(0, line.find_first_of(";:"));
}

// Timed events take their local date from the process's zone.
using EventTest = test::TokyoTimeTest;

TEST_F(EventTest, UpdateChangesOnlyWhatTheRecordSays) {
    struct Case {
        const char* name;
        std::string calendar;
        Record record;
        // Content lines the result holds, each the only one of its name; properties it no
        // longer has.
        std::vector<std::string> expected;
        std::vector<const char*> gone;
    };
    const std::string welcome =
        "DTSTART;TZID=Asia/Tokyo:20270415T190000\r\nDTEND;TZID=Asia/Tokyo:20270415T210000\r\n"
        "SUMMARY:歓迎会\r\nLOCATION:本社 3階\r\nSEQUENCE:4\r\n";
    const std::string birthday =
        "DTSTART;VALUE=DATE:19800315\r\nDTEND;VALUE=DATE:19800316\r\n"
        "RRULE:FREQ=YEARLY\r\nSUMMARY:誕生日\r\n";
    const std::string trip =
        "DTSTART;VALUE=DATE:20270501\r\nDTEND;VALUE=DATE:20270506\r\n"
        "SUMMARY:旅行\r\n";
    const std::string meeting =
        "DTSTART;TZID=Asia/Tokyo:20270501T100000\r\nDTEND;TZID=Asia/Tokyo:20270503T170000\r\n"
        "SUMMARY:研修\r\n";
    const Case cases[] = {
        {"timed event text corrected",
         Calendar(kTokyoZone + Event(welcome)),
         DatedDay{2027, 4, 15, Sjis("歓迎会（二次会あり）")},
         {"DTSTART;TZID=Asia/Tokyo:20270415T190000", "DTEND;TZID=Asia/Tokyo:20270415T210000",
          "SUMMARY:歓迎会（二次会あり）", "LOCATION:本社 3階", "SEQUENCE:5", "X-NEMIRO-KIND:SCHE2"},
         {"DURATION", "RRULE"}},
        {"timed event moved",
         Calendar(kTokyoZone + Event(welcome)),
         DatedDay{2027, 4, 18, Sjis("歓迎会")},
         {"DTSTART;TZID=Asia/Tokyo:20270418T190000", "DTEND;TZID=Asia/Tokyo:20270418T210000",
          "LOCATION:本社 3階"},
         {}},
        {"utc time moved",
         Calendar(Event("DTSTART:20270415T100000Z\r\nDTEND:20270415T120000Z\r\nSUMMARY:会議\r\n")),
         DatedDay{2027, 5, 1, Sjis("会議")},
         {"DTSTART:20270501T100000Z", "DTEND:20270501T120000Z"},
         {}},
        {"utc time on the next day here moved",
         Calendar(Event("DTSTART:20270415T200000Z\r\nDTEND:20270415T210000Z\r\nSUMMARY:会議\r\n")),
         DatedDay{2027, 4, 20, Sjis("会議")},
         {"DTSTART:20270419T200000Z", "DTEND:20270419T210000Z"},
         {}},
        {"floating time moved",
         Calendar(Event("DTSTART:20270415T190000\r\nDTEND:20270415T210000\r\nSUMMARY:会議\r\n")),
         DatedDay{2027, 4, 17, Sjis("会議")},
         {"DTSTART:20270417T190000", "DTEND:20270417T210000"},
         {}},
        {"duration kept when moved",
         Calendar(Event("DTSTART;TZID=Asia/Tokyo:20270415T190000\r\nDURATION:PT2H\r\n"
                        "SUMMARY:会議\r\n")),
         DatedDay{2027, 4, 16, Sjis("会議")},
         {"DTSTART;TZID=Asia/Tokyo:20270416T190000", "DURATION:PT2H"},
         {"DTEND"}},
        {"timed event without a length moved",
         Calendar(Event("DTSTART;TZID=Asia/Tokyo:20270415T090000\r\n"
                        "DTEND;TZID=Asia/Tokyo:20270415T090000\r\nSUMMARY:電話\r\n")),
         DatedDay{2027, 4, 16, Sjis("電話")},
         {"DTSTART;TZID=Asia/Tokyo:20270416T090000", "DTEND;TZID=Asia/Tokyo:20270416T090000"},
         {}},
        {"timed period over midnight shortened to all day",
         Calendar(Event("DTSTART;TZID=Asia/Tokyo:20270415T220000\r\n"
                        "DTEND;TZID=Asia/Tokyo:20270416T020000\r\nSUMMARY:夜間作業\r\n"
                        "LOCATION:本社\r\n")),
         DatedPeriod{2027, 4, 15, 2027, 4, 15, "", Sjis("夜間作業")},
         {"DTSTART;VALUE=DATE:20270415", "DTEND;VALUE=DATE:20270416", "LOCATION:本社"},
         {}},
        {"timed period end moved",
         Calendar(kTokyoZone + Event(meeting)),
         DatedPeriod{2027, 5, 1, 2027, 5, 6, "", Sjis("研修")},
         {"DTSTART;TZID=Asia/Tokyo:20270501T100000", "DTEND;TZID=Asia/Tokyo:20270506T170000"},
         {}},
        {"timed period with a duration moved and lengthened",
         Calendar(Event("DTSTART;TZID=Asia/Tokyo:20270501T100000\r\nDURATION:P2DT7H\r\n"
                        "SUMMARY:研修\r\n")),
         DatedPeriod{2027, 5, 2, 2027, 5, 5, "", Sjis("研修")},
         {"DTSTART;TZID=Asia/Tokyo:20270502T100000", "DURATION:P3DT7H"},
         {"DTEND"}},
        {"daily repetition until a day lengthened",
         Calendar(Event("DTSTART;TZID=Asia/Tokyo:20270501T090000\r\n"
                        "DTEND;TZID=Asia/Tokyo:20270501T170000\r\n"
                        "RRULE:FREQ=DAILY;UNTIL=20270503T000000Z\r\nSUMMARY:研修\r\n")),
         DatedPeriod{2027, 5, 1, 2027, 5, 5, "", Sjis("研修")},
         {"DTSTART;TZID=Asia/Tokyo:20270501T090000", "DTEND;TZID=Asia/Tokyo:20270501T170000",
          "RRULE:FREQ=DAILY;UNTIL=20270505T000000Z"},
         {}},
        {"phone's note alarm location categories and others kept",
         Calendar(kTokyoZone +
                  Event(welcome + "DESCRIPTION:会費 5000 円\r\nCATEGORIES:仕事\r\nCLASS:PRIVATE\r\n"
                                  "ATTENDEE;CN=田中:mailto:tanaka@example.org\r\n"
                                  "X-PHONE-COLOR:#3366ff\r\nLAST-MODIFIED:20250101T000000Z\r\n"
                                  "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:歓迎会\r\n"
                                  "TRIGGER:-PT30M\r\nEND:VALARM\r\n")),
         DatedDay{2027, 4, 16, Sjis("歓迎会")},
         {"DTSTART;TZID=Asia/Tokyo:20270416T190000", "DESCRIPTION:会費 5000 円", "CATEGORIES:仕事",
          "CLASS:PRIVATE", "ATTENDEE;CN=田中:mailto:tanaka@example.org", "X-PHONE-COLOR:#3366ff",
          "LAST-MODIFIED:20250101T000000Z", "LOCATION:本社 3階", "UID:phone-1@example.org"},
         {}},
        {"yearly event from 1980 text corrected",
         Calendar(Event(birthday)),
         YearlyDay{3, 15, Sjis("母の誕生日")},
         {"DTSTART;VALUE=DATE:19800315", "DTEND;VALUE=DATE:19800316", "RRULE:FREQ=YEARLY",
          "SUMMARY:母の誕生日", "X-NEMIRO-KIND:EVENT2"},
         {}},
        {"yearly event from 1980 on another day",
         Calendar(Event(birthday)),
         YearlyDay{4, 2, Sjis("誕生日")},
         {"DTSTART;VALUE=DATE:19800402", "DTEND;VALUE=DATE:19800403", "RRULE:FREQ=YEARLY"},
         {}},
        {"yearly event from 1980 moved to 29 February",
         Calendar(Event(birthday)),
         YearlyDay{2, 29, Sjis("誕生日")},
         {"DTSTART;VALUE=DATE:19800229", "DTEND;VALUE=DATE:19800301",
          "RRULE:FREQ=YEARLY;BYMONTHDAY=-1;BYMONTH=2"},
         {}},
        {"yearly event from 1981 moved to 29 February of 1984",
         Calendar(Event("DTSTART;VALUE=DATE:19810315\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:記念日\r\n")),
         YearlyDay{2, 29, Sjis("記念日")},
         {"DTSTART;VALUE=DATE:19840229", "DTEND;VALUE=DATE:19840301"},
         {}},
        {"yearly timed event from 1980 on another day",
         Calendar(Event("DTSTART;TZID=Asia/Tokyo:19800315T090000\r\n"
                        "DTEND;TZID=Asia/Tokyo:19800315T100000\r\nRRULE:FREQ=YEARLY\r\n"
                        "SUMMARY:誕生日\r\n")),
         YearlyDay{3, 20, Sjis("誕生日")},
         {"DTSTART;TZID=Asia/Tokyo:19800320T090000", "DTEND;TZID=Asia/Tokyo:19800320T100000",
          "RRULE:FREQ=YEARLY"},
         {}},
        {"yearly timed event on the day before here moved",
         Calendar(Event("DTSTART;TZID=America/New_York:19800314T200000\r\n"
                        "DTEND;TZID=America/New_York:19800314T210000\r\nRRULE:FREQ=YEARLY\r\n"
                        "SUMMARY:電話会議\r\n")),
         YearlyDay{3, 20, Sjis("電話会議")},
         {"DTSTART;TZID=America/New_York:19800319T200000",
          "DTEND;TZID=America/New_York:19800319T210000"},
         {}},
        {"yearly period over the new year ends later",
         Calendar(Event("DTSTART;VALUE=DATE:19901228\r\nDTEND;VALUE=DATE:19910104\r\n"
                        "RRULE:FREQ=YEARLY\r\nSUMMARY:年末年始\r\n")),
         YearlyPeriod{12, 28, 1, 5, "", Sjis("年末年始")},
         {"DTSTART;VALUE=DATE:19901228", "DTEND;VALUE=DATE:19910106", "RRULE:FREQ=YEARLY",
          "X-NEMIRO-KIND:EVENT1"},
         {}},
        {"dated period moved",
         Calendar(Event(trip)),
         DatedPeriod{2027, 5, 3, 2027, 5, 9, "", Sjis("旅行")},
         {"DTSTART;VALUE=DATE:20270503", "DTEND;VALUE=DATE:20270510"},
         {"RRULE", "X-NEMIRO-FLAG"}},
        {"all-day duration written as our dates",
         Calendar(Event("DTSTART;VALUE=DATE:20270501\r\nDURATION:P1D\r\nSUMMARY:休み\r\n")),
         DatedDay{2027, 5, 2, Sjis("休み")},
         {"DTSTART;VALUE=DATE:20270502", "DTEND;VALUE=DATE:20270503"},
         {"DURATION"}},
        {"sequence at its maximum stays there",
         Calendar(Event(trip + "SEQUENCE:2147483647\r\n")),
         DatedPeriod{2027, 5, 1, 2027, 5, 5, "", Sjis("家族旅行")},
         {"SEQUENCE:2147483647"},
         {}},
        {"flag set on a timed period",
         Calendar(kTokyoZone + Event(meeting)),
         DatedPeriod{2027, 5, 1, 2027, 5, 3, Sjis("頃"), Sjis("研修")},
         {"X-NEMIRO-FLAG:頃", "DTSTART;TZID=Asia/Tokyo:20270501T100000",
          "DTEND;TZID=Asia/Tokyo:20270503T170000", "X-NEMIRO-KIND:SCHE1", "SEQUENCE:1"},
         {}},
        {"flag cleared",
         Calendar(Event(trip + "X-NEMIRO-KIND:SCHE1\r\nX-NEMIRO-FLAG:頃\r\n")),
         DatedPeriod{2027, 5, 1, 2027, 5, 5, "", Sjis("旅行")},
         {"X-NEMIRO-KIND:SCHE1"},
         {"X-NEMIRO-FLAG"}},
        {"flag of an older export cleared",
         Calendar(Event(trip + "X-NEMIRO-KIND:SCHE1\r\nDESCRIPTION:頃\r\n")),
         DatedPeriod{2027, 5, 1, 2027, 5, 5, "", Sjis("旅行")},
         {},
         {"X-NEMIRO-FLAG", "DESCRIPTION"}},
        {"flag of an older export kept in its own property",
         Calendar(Event(trip + "X-NEMIRO-KIND:SCHE1\r\nDESCRIPTION:頃\r\n")),
         DatedPeriod{2027, 5, 1, 2027, 5, 5, Sjis("頃"), Sjis("旅行")},
         {"X-NEMIRO-FLAG:頃"},
         {"DESCRIPTION"}},
        {"text cleared",
         Calendar(Event(trip)),
         DatedPeriod{2027, 5, 1, 2027, 5, 5, "", ""},
         {"DTSTART;VALUE=DATE:20270501"},
         {"SUMMARY"}},
        {"text with blanks at its end",
         Calendar(Event(trip)),
         DatedPeriod{2027, 5, 1, 2027, 5, 5, "", Sjis("旅行  ")},
         {"SUMMARY;X-NEMIRO-TRAILING-BLANKS=2:旅行"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> updated = UpdatedEvent(c.calendar, c.record, kNow);
        ASSERT_TRUE(updated);
        const Parsed result(*updated), server(c.calendar);
        ASSERT_NE(result.event, nullptr);
        for (const std::string& line : c.expected) {
            EXPECT_EQ(result.Lines(NameOf(line)), std::vector<std::string>{line});
        }
        for (const char* name : c.gone) {
            EXPECT_EQ(result.Lines(name), std::vector<std::string>{}) << name;
        }
        EXPECT_EQ(result.Lines("DTSTAMP"), std::vector<std::string>{kStampNow});
        EXPECT_EQ(result.Lines("UID"), server.Lines("UID"));
        EXPECT_EQ(result.Lines("SEQUENCE").size(), 1u);
        EXPECT_EQ(result.Components(), server.Components());  // alarms and time zones
        const ServerEvent back = ReadServerEvent("/cal/1.ics", "\"2\"", *updated);
        EXPECT_TRUE(back.Holdable());
        EXPECT_EQ(back.record, std::optional<Record>(c.record));
    }
}

TEST_F(EventTest, UpdatedOwnEventsGetTheDatesOfAnExport) {
    struct Case {
        const char* name;
        Record before, after;
    };
    const Case cases[] = {
        {"dated day moved", DatedDay{2027, 4, 15, "a"}, DatedDay{2027, 5, 1, "a"}},
        {"dated period lengthened", DatedPeriod{2027, 5, 1, 2027, 5, 5, "", "a"},
         DatedPeriod{2027, 5, 1, 2027, 5, 9, "", "a"}},
        {"anniversary moved to 29 February", Anniversary{1996, 3, 1, "a"},
         Anniversary{1996, 2, 29, "a"}},
        {"anniversary moved to another year", Anniversary{1996, 3, 1, "a"},
         Anniversary{1980, 3, 1, "b"}},
        {"yearly day moved to 29 February", YearlyDay{3, 15, "a"}, YearlyDay{2, 29, "a"}},
        {"yearly day moved off 29 February", YearlyDay{2, 29, "a"}, YearlyDay{3, 1, "a"}},
        {"yearly period onto 29 February", YearlyPeriod{3, 1, 3, 5, "", "a"},
         YearlyPeriod{2, 29, 3, 5, "", "a"}},
        {"yearly period out of the new year", YearlyPeriod{12, 20, 1, 5, "", "a"},
         YearlyPeriod{3, 1, 3, 5, "", "a"}},
        {"yearly period into the new year", YearlyPeriod{3, 1, 3, 5, "", "a"},
         YearlyPeriod{12, 20, 1, 5, "", "a"}},
        {"yearly period over February starts earlier", YearlyPeriod{2, 20, 3, 5, "", "a"},
         YearlyPeriod{2, 10, 3, 5, "", "a"}},
        {"yearly period text corrected", YearlyPeriod{12, 20, 1, 5, "", "a"},
         YearlyPeriod{12, 20, 1, 5, "", "b"}},
        {"far year", DatedDay{3500, 1, 1, "a"}, DatedDay{3500, 1, 2, "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> server = NewEvent(c.before, "u-1", kNow - 86400);
        ASSERT_TRUE(server);
        const std::optional<std::string> updated = UpdatedEvent(*server, c.after, kNow);
        const std::optional<std::string> exported = NewEvent(c.after, "u-1", kNow);
        ASSERT_TRUE(updated && exported);
        const Parsed result(*updated), expected(*exported);
        for (const char* name : {"DTSTART", "DTEND", "RRULE", "SUMMARY", "X-NEMIRO-KIND"}) {
            EXPECT_EQ(result.Lines(name), expected.Lines(name)) << name;
        }
        EXPECT_EQ(result.Lines("SEQUENCE"), std::vector<std::string>{"SEQUENCE:1"});
        EXPECT_EQ(ReadServerEvent("/cal/u-1.ics", "", *updated).record,
                  std::optional<Record>(c.after));
    }
}

TEST_F(EventTest, NoUpdateWhenTheEventCannotHoldTheRecord) {
    const std::string trip =
        "DTSTART;VALUE=DATE:20270501\r\nDTEND;VALUE=DATE:20270506\r\nSUMMARY:旅行\r\n";
    const DatedPeriod tripRecord{2027, 5, 1, 2027, 5, 5, "", Sjis("旅行")};
    struct Case {
        const char* name;
        std::string text;
        Record record;
    };
    const Case cases[] = {
        {"no event", Calendar("BEGIN:VTODO\r\nUID:t\r\nSUMMARY:x\r\nEND:VTODO\r\n"), tripRecord},
        {"no calendar", "BEGIN:VEVENT\r\nUID:x\r\nEND:VEVENT\r\n", tripRecord},
        {"not iCalendar", "<html>502 Bad Gateway</html>", tripRecord},
        {"larger than a resource",
         Calendar(Event(trip + "DESCRIPTION:" + std::string(kMaxResourceBytes, 'x') + "\r\n")),
         tripRecord},
        {"record that is no date", Calendar(Event(trip)), DatedDay{2027, 13, 1, Sjis("旅行")}},
        // A note the phone's user wrote, which names the flag of an event that says its kind.
        {"note that would read back as the flag", Calendar(Event(trip + "DESCRIPTION:頃\r\n")),
         tripRecord},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdatedEvent(c.text, c.record, kNow), std::nullopt) << c.name;
    }
}

TEST_F(EventTest, ReadServerEventFindsUidRecordAndCancellation) {
    const std::string day = "DTSTART;VALUE=DATE:20270501\r\nSUMMARY:休み\r\n";
    struct Case {
        const char* name;
        std::string text;
        const char* uid;
        bool record, cancelled;
    };
    const Case cases[] = {
        {"an event a file can hold", Calendar(Event(day)), "phone-1@example.org", true, false},
        {"known by its href without a UID",
         Calendar("BEGIN:VEVENT\r\nDTSTAMP:20250101T000000Z\r\n" + day + "END:VEVENT\r\n"),
         "/cal/1.ics", true, false},
        {"cancelled", Calendar(Event(day + "STATUS:CANCELLED\r\n")), "phone-1@example.org", false,
         true},
        {"weekly", Calendar(Event(day + "RRULE:FREQ=WEEKLY\r\n")), "phone-1@example.org", false,
         false},
        {"two events",
         Calendar(Event(day) + "BEGIN:VEVENT\r\nUID:phone-2@example.org\r\n"
                               "DTSTAMP:20250101T000000Z\r\nDTSTART;VALUE=DATE:20270502\r\n"
                               "END:VEVENT\r\n"),
         "phone-1@example.org", false, false},
        {"no event", Calendar(""), "", false, false},
        {"larger than a resource",
         Calendar(Event(day + "DESCRIPTION:" + std::string(kMaxResourceBytes, 'x') + "\r\n")), "",
         false, false},
        {"nested beyond the limit",
         Calendar(Event(day + "BEGIN:VALARM\r\nBEGIN:X-DEEP\r\nEND:X-DEEP\r\nEND:VALARM\r\n")), "",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerEvent event = ReadServerEvent("/cal/1.ics", "\"e1\"", c.text);
        EXPECT_EQ(event.href, "/cal/1.ics");
        EXPECT_EQ(event.etag, "\"e1\"");
        EXPECT_EQ(event.uid, c.uid);
        EXPECT_EQ(event.record.has_value(), c.record);
        EXPECT_EQ(event.cancelled, c.cancelled);
        EXPECT_EQ(event.Holdable(), c.record && !c.cancelled);
    }
    EXPECT_EQ(ReadServerEvent("", "", Calendar(Event(day))).record,
              std::optional<Record>(DatedDay{2027, 5, 1, Sjis("休み")}));
}

TEST_F(EventTest, NewEventIsTheExportOfTheRecord) {
    const Record record = YearlyPeriod{12, 28, 1, 3, Sjis("頃"), Sjis("年末年始")};
    const std::optional<std::string> text = NewEvent(record, "f00d-1", kNow);
    ASSERT_TRUE(text);
    const Parsed parsed(*text);
    EXPECT_EQ(parsed.Lines("UID"), std::vector<std::string>{"UID:f00d-1"});
    EXPECT_EQ(parsed.Lines("DTSTAMP"), std::vector<std::string>{kStampNow});
    EXPECT_EQ(parsed.Lines("SEQUENCE"), std::vector<std::string>{"SEQUENCE:0"});
    const ServerEvent back = ReadServerEvent("/cal/f00d-1.ics", "", *text);
    EXPECT_EQ(back.uid, "f00d-1");
    EXPECT_EQ(back.record, std::optional<Record>(record));

    EXPECT_EQ(NewEvent(DatedDay{2027, 13, 1, "month 13"}, "u", kNow), std::nullopt);
    EXPECT_EQ(NewEvent(DatedDay{2027, 1, 1, "bell\a"}, "u", kNow), std::nullopt);
}

}  // namespace
}  // namespace nemiro::sync
