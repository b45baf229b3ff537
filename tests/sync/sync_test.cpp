#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/dav.h"
#include "sync/state.h"

namespace nemiro::sync {
namespace {

TEST(StateTest, RoundTripsEveryByteOfALine) {
    SyncState state;
    state.url = "https://cal.example.org/dav/tanaka/nemiro/";
    state.user = "tanaka";
    state.token = "http://radicale.org/ns/sync/abc%def";
    state.entries = {
        {Kind::Sche2, "0a1b-uid", "/tanaka/nemiro/0a1b-uid.ics", "\"etag-1\"",
         "2027, 1, 5,\x95\x5c\t100%\r"},  // a CP932 "表" (its second byte is a backslash)
        {Kind::Memorial, "x@phone", "/tanaka/nemiro/x%40phone.ics", "", "1945, 8,15,"},
    };
    state.serverOnly = {{"/tanaka/nemiro/weekly.ics", "\"w\""}};
    const std::string text = FormatState(state);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_EQ(ParseState(text), state);
}

TEST(StateTest, RefusesWhatIsNotOurs) {
    for (const char* text : {"", "url\thttps://x/\n", "NEMIRO-SYNC 1\nrecord\tSCHE9\ta\tb\tc\td\n",
                             "NEMIRO-SYNC 1\nurl\t%zz\n", "NEMIRO-SYNC 1\nsomething\telse\n"}) {
        EXPECT_FALSE(ParseState(text)) << text;
    }
}

TEST(StateTest, SyncUidsFollowTheDiff) {
    SyncState state;
    state.entries = {{Kind::Sche2, "u1", "h1", "e1", "a"},
                     {Kind::Memorial, "m", "h", "e", "a"},
                     {Kind::Sche2, "u2", "h2", "e2", "b"}};
    EXPECT_EQ(SyncUids(state, Kind::Sche2, {"new", "a", "B"}),
              (std::vector<std::string>{"", "u1", "u2"}));
}

TEST(DavTest, ReadsAMultistatus) {
    const std::string body =
        "<?xml version='1.0'?>\n"
        "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
        "<response><href>/u/c/</href><propstat><prop><resourcetype><collection/></resourcetype>"
        "</prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>/u/c/a.ics</href><propstat><prop><getetag>\"1\"</getetag>"
        "<C:calendar-data>BEGIN:VCALENDAR&#13;\nEND:VCALENDAR&#13;\n</C:calendar-data></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response>"
        "<response><href>/u/c/gone.ics</href><status>HTTP/1.1 404 Not Found</status></response>"
        "<sync-token>tok-2</sync-token></multistatus>";
    const Multistatus parsed = ParseMultistatus(body);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.syncToken, "tok-2");
    ASSERT_EQ(parsed.items.size(), 2u);
    EXPECT_EQ(parsed.items[0].href, "/u/c/a.ics");
    EXPECT_EQ(parsed.items[0].etag, "\"1\"");
    EXPECT_EQ(parsed.items[0].calendarData, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    EXPECT_TRUE(parsed.items[1].removed);
}

TEST(DavTest, AnEntityIsNeverExpanded) {
    const std::string body =
        "<?xml version='1.0'?><!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<multistatus xmlns=\"DAV:\"><response><href>/a&x;</href><propstat><prop>"
        "<getetag>1</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "</multistatus>";
    const Multistatus parsed = ParseMultistatus(body);
    for (const DavItem& item : parsed.items) {
        EXPECT_EQ(item.href.find("root"), std::string::npos);
    }
    EXPECT_FALSE(ParseMultistatus("<html>no</html>").ok);
    EXPECT_FALSE(ParseMultistatus("not xml").ok);
}

TEST(DavTest, PlainHttpOnlyToThisComputer) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://cal.example.org/u/c/", true},
        {"http://127.0.0.1:5232/u/c/", true},
        {"http://127.8.9.1/u/c/", true},
        {"http://[::1]:5232/u/c/", true},
        {"http://localhost/u/c/", true},
        {"http://cal.example.org/u/c/", false},
        {"http://192.168.1.2/u/c/", false},
        {"ftp://127.0.0.1/c/", false},
        {"file:///etc/", false},
        {"not a url", false},
        {"https://tanaka:secret@cal.example.org/u/c/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!CheckCollectionUrl(c.url).has_value(), c.allowed) << c.url;
    }
}

TEST(DavTest, HrefsStayInTheCollection) {
    EXPECT_EQ(CollectionUrl("HTTP://127.0.0.1:5232/u/c"), "http://127.0.0.1:5232/u/c/");
    Connection connection("http://127.0.0.1:5232/u/c/");
    EXPECT_EQ(connection.Resolve("/u/c/a.ics"), "http://127.0.0.1:5232/u/c/a.ics");
    EXPECT_EQ(connection.Resolve("b.ics"), "http://127.0.0.1:5232/u/c/b.ics");
    for (const char* outside : {"/u/other/a.ics", "http://evil.example/u/c/a.ics",
                                "/u/c/../../etc/x", "https://127.0.0.1:5232/u/c/a.ics"}) {
        EXPECT_FALSE(connection.Resolve(outside)) << outside;
    }
}

TEST(DavTest, RequestBodiesEscapeWhatTheyCarry) {
    const std::string body = MultigetBody({"/u/c/a&b<.ics"});
    EXPECT_NE(body.find("/u/c/a&amp;b&lt;.ics"), std::string::npos) << body;
    EXPECT_NE(SyncCollectionBody("t<1>").find("t&lt;1&gt;"), std::string::npos);
}

}  // namespace
}  // namespace nemiro::sync
