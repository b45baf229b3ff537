#include "sync/discover.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/dav.h"
#include "tests/sync/one_answer.h"

namespace nemiro::sync {
namespace {

// A multistatus of the given responses, in the prefixes Radicale writes, after `prolog`.
std::string Multistatus(const std::string& responses, const std::string& prolog = "") {
    return "<?xml version='1.0' encoding='utf-8'?>\n" + prolog +
           "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">" + responses +
           "</multistatus>";
}

// One response: `props` found (200), and `missing` not (404), as servers answer a PROPFIND.
std::string Resource(const std::string& href, const std::string& props,
                     const std::string& missing = "") {
    std::string r = "<response><href>" + href + "</href><propstat><prop>" + props +
                    "</prop><status>HTTP/1.1 200 OK</status></propstat>";
    if (!missing.empty()) {
        r += "<propstat><prop>" + missing +
             "</prop><status>HTTP/1.1 404 Not Found</status></propstat>";
    }
    return r + "</response>";
}

std::string Calendar(const std::string& href, const std::string& name,
                     const std::string& components = "<C:comp name=\"VEVENT\"/>") {
    return Resource(href, "<resourcetype><collection/><C:calendar/></resourcetype><displayname>" +
                              name + "</displayname><C:supported-calendar-component-set>" +
                              components + "</C:supported-calendar-component-set>");
}

TEST(DiscoverTest, ReadsWhatAPropfindSays) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        DavResource first;  // of the answer's first response
    };
    auto resource = [](std::string href) {
        DavResource r;
        r.href = std::move(href);
        return r;
    };
    DavResource root = resource("/");
    root.principal = "/tanaka/";
    DavResource principal = resource("/tanaka/");
    principal.principal = "/tanaka/";
    principal.calendarHomes = {"/tanaka/", "/shared/"};
    DavResource work = resource("/tanaka/work/");
    work.calendar = work.componentsGiven = true;
    work.components = {"VTODO", "VEVENT"};
    work.displayName = "仕事 & 会議";
    DavResource bare = resource("/c/");
    bare.calendar = true;
    DavResource gone = resource("/c/gone/");
    gone.status = 404;
    DavResource unnamed = resource("/c/");
    unnamed.principal = "";
    const Case cases[] = {
        {"the root (Radicale)",
         Multistatus(Resource("/",
                              "<resourcetype><collection/></resourcetype><current-user-principal>"
                              "<href>/tanaka/</href></current-user-principal>",
                              "<displayname/><C:calendar-home-set/>")),
         true, root},
        {"a principal with two homes",
         Multistatus(Resource("/tanaka/",
                              "<resourcetype><principal/><collection/></resourcetype>"
                              "<current-user-principal><href>/tanaka/</href>"
                              "</current-user-principal><C:calendar-home-set><href>/tanaka/"
                              "</href><href>/shared/</href></C:calendar-home-set>")),
         true, principal},
        {"a calendar, text entity and CDATA",
         Multistatus(Resource("/tanaka/work/",
                              "<resourcetype><C:calendar/><collection/></resourcetype>"
                              "<displayname>仕事 &amp; <![CDATA[会議]]></displayname>"
                              "<C:supported-calendar-component-set><C:comp name=\"VTODO\"/>"
                              "<C:comp name=\"VEVENT\"/></C:supported-calendar-component-set>")),
         true, work},
        {"values of a 404 propstat are none",
         Multistatus("<response><href>/c/</href><propstat><prop><resourcetype><C:calendar/>"
                     "</resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat>"
                     "<propstat><prop><C:supported-calendar-component-set><C:comp name=\"VTODO\"/>"
                     "</C:supported-calendar-component-set><displayname>x</displayname></prop>"
                     "<status>HTTP/1.1 404 Not Found</status></propstat></response>"),
         true, bare},
        {"a response that is a 404 (xandikos)",
         Multistatus("<response><href>/c/gone/</href><status>HTTP/1.1 404 Not Found</status>"
                     "</response>"),
         true, gone},
        {"a principal without its href",
         Multistatus(Resource("/c/",
                              "<current-user-principal><unauthenticated/>"
                              "</current-user-principal>")),
         true, resource("/c/")},
        {"an empty href of a principal",
         Multistatus(Resource("/c/", "<current-user-principal><href/></current-user-principal>")),
         true, unnamed},
        {"another namespace's calendar is none",
         Multistatus(
             Resource("/c/", "<resourcetype xmlns:x=\"urn:x\"><x:calendar/></resourcetype>")),
         true, resource("/c/")},
        {"a DOCTYPE",
         Multistatus(Resource("/",
                              "<current-user-principal><href>&e;</href>"
                              "</current-user-principal>"),
                     "<!DOCTYPE multistatus [<!ENTITY e \"/elsewhere/\">]>"),
         false,
         {}},
        {"no multistatus", "<html><body>Calendar</body></html>", false, {}},
        {"no XML", "Moved", false, {}},
    };
    for (const Case& c : cases) {
        const Properties answer = ParseProperties(c.body);
        EXPECT_EQ(answer.ok, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(answer.resources.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(answer.resources.empty()) << c.name;
        const DavResource& got = answer.resources.front();
        EXPECT_EQ(got.href, c.first.href) << c.name;
        EXPECT_EQ(got.status, c.first.status) << c.name;
        EXPECT_EQ(got.calendar, c.first.calendar) << c.name;
        EXPECT_EQ(got.componentsGiven, c.first.componentsGiven) << c.name;
        EXPECT_EQ(got.components, c.first.components) << c.name;
        EXPECT_EQ(got.displayName, c.first.displayName) << c.name;
        EXPECT_EQ(got.principal, c.first.principal) << c.name;
        EXPECT_EQ(got.calendarHomes, c.first.calendarHomes) << c.name;
    }
}

TEST(DiscoverTest, TellsACalendarOfEvents) {
    struct Case {
        const char* name;
        bool calendar, given;
        std::vector<std::string> components;
        bool events;
    };
    const Case cases[] = {
        {"a plain collection", false, false, {}, false},
        {"a collection claiming VEVENT", false, true, {"VEVENT"}, false},
        {"a calendar saying nothing", true, false, {}, true},
        {"events and tasks", true, true, {"VTODO", "VEVENT"}, true},
        {"in lower case", true, true, {"vevent"}, true},
        {"tasks only", true, true, {"VTODO"}, false},
        {"an empty set", true, true, {}, false},
    };
    for (const Case& c : cases) {
        DavResource r;
        r.calendar = c.calendar;
        r.componentsGiven = c.given;
        r.components = c.components;
        EXPECT_EQ(HoldsEvents(r), c.events) << c.name;
    }
}

TEST(DiscoverTest, TakesTheResponseAboutTheUrlAsked) {
    struct Case {
        const char* name;
        std::vector<std::string> hrefs;
        std::string url;
        int expected;  // index, -1 for none
    };
    const Case cases[] = {
        {"the one named", {"/u/", "/u/c/"}, "http://127.0.0.1:5232/u/c/", 1},
        {"without its slash", {"/u/", "/u/c"}, "http://127.0.0.1:5232/u/c/", 1},
        {"as an absolute URL",
         {"/x/", "http://127.0.0.1:5232/u/c/"},
         "http://127.0.0.1:5232/u/c/",
         1},
        {"the only one, however named", {"http%3A//127.0.0.1/u/c/"}, "http://127.0.0.1/u/c/", 0},
        {"several, none named", {"/a/", "/b/"}, "http://127.0.0.1/u/c/", -1},
        {"none", {}, "http://127.0.0.1/u/c/", -1},
        {"the same path on another server",
         {"http://127.0.0.2/u/c/", "/x/"},
         "http://127.0.0.1/u/c/",
         -1},
    };
    for (const Case& c : cases) {
        Properties answer;
        for (const std::string& href : c.hrefs) {
            DavResource r;
            r.href = href;
            answer.resources.push_back(r);
        }
        const DavResource* got = Described(answer, c.url);
        EXPECT_EQ(got ? int(got - answer.resources.data()) : -1, c.expected) << c.name;
    }
}

TEST(DiscoverTest, ListsTheHomesCalendars) {
    const std::string home = "https://cal.example.org/dav/tanaka/";
    const Properties answer = ParseProperties(Multistatus(
        Resource("/dav/tanaka/", "<resourcetype><collection/></resourcetype>") +
        Calendar("/dav/tanaka/work/", "仕事") +
        Calendar("/dav/tanaka/todo/", "やること", "<C:comp name=\"VTODO\"/>") +
        Resource("/dav/tanaka/contacts/",
                 "<resourcetype><collection/><A:addressbook xmlns:A=\"urn:ietf:params:xml:ns:"
                 "carddav\"/></resourcetype>") +
        Calendar("/dav/tanaka/%E5%AE%B6/", "") +
        Calendar("https://cal.example.org/dav/tanaka/work/", "twice") +
        Calendar("/dav/tanaka/work/inner/", "nested") + Calendar("/dav/other/x/", "outside") +
        Calendar("https://elsewhere.example/dav/tanaka/y/", "elsewhere") +
        Calendar("/dav/tanaka/%2e%2e/", "dots") + Calendar("/dav/tanaka/q/?x=1", "query") +
        "<response><href>/dav/tanaka/gone/</href><status>HTTP/1.1 404 Not Found</status>"
        "</response>"));
    ASSERT_TRUE(answer.ok);
    const std::vector<CalendarInfo> expected = {
        {home + "work/", "work", "仕事", true},
        {home + "todo/", "todo", "やること", false},
        {home + "%E5%AE%B6/", "家", "", true},
    };
    EXPECT_EQ(ListedCalendars(answer, home), expected);
}

TEST(DiscoverTest, ChoosesByNameOrDisplayName) {
    const std::vector<CalendarInfo> calendars = {
        {"h/work/", "work", "仕事", true},
        {"h/home/", "home", "家", true},
        {"h/todo/", "todo", "やること", false},
        {"h/a/", "a", "共有", true},
        {"h/b/", "b", "共有", true},
        {"h/c/", "c", "work", true},
    };
    const std::vector<CalendarInfo> one = {calendars[0], calendars[2]};
    const std::vector<CalendarInfo> tasksOnly = {calendars[2]};
    const std::vector<CalendarInfo> withNemiro = {calendars[0], {"h/nemiro/", "nemiro", "", true}};
    struct Case {
        const char* name;
        const std::vector<CalendarInfo>& list;
        std::optional<std::string> wanted;
        bool create;
        int index;  // -1: none
        std::string make;
        std::string error;  // a part of the message
    };
    const Case cases[] = {
        {"by name", calendars, "home", false, 1, "", ""},
        {"by display name", calendars, "家", false, 1, "", ""},
        {"a name before another's display name", calendars, "work", false, 0, "", ""},
        {"a display name shared", calendars, "共有", false, -1, "", "a（共有）、b（共有）"},
        {"a calendar of tasks", calendars, "todo", false, -1, "", "予定（VEVENT）を入れられません"},
        {"missing", calendars, "旅行", false, -1, "", "作るには --create"},
        {"missing, listing the rest", one, "旅行", false, -1, "", "あるのは work（仕事）"},
        {"missing, made", calendars, "旅行", true, -1, "旅行", ""},
        {"the only one", one, std::nullopt, false, 0, "", ""},
        {"several, listed", calendars, std::nullopt, false, -1, "",
         "5 個あります: work（仕事）、home（家）、a（共有）、b（共有）、c（work）"},
        {"none of events", tasksOnly, std::nullopt, false, -1, "", "作るには --create"},
        {"nothing at all", {}, std::nullopt, false, -1, "", "作るには --create"},
        {"--create alone makes nemiro", one, std::nullopt, true, -1, "nemiro", ""},
        {"--create alone takes nemiro", withNemiro, std::nullopt, true, 1, "", ""},
        {"--create takes what is there", calendars, "仕事", true, 0, "", ""},
        {"a name is escaped", one, "\x1b[2J", false, -1, "", "「\\x1b[2J」"},
    };
    for (const Case& c : cases) {
        const Choice choice = ChooseCalendar(c.list, c.wanted, c.create);
        EXPECT_EQ(choice.index ? int(*choice.index) : -1, c.index) << c.name;
        EXPECT_EQ(choice.create, c.make) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(choice.error, "") << c.name;
        } else {
            EXPECT_NE(choice.error.find(c.error), std::string::npos)
                << c.name << ": " << choice.error;
            EXPECT_EQ(choice.error.find('\n'), std::string::npos) << c.name;
        }
    }
}

TEST(DiscoverTest, ANewCalendarsNameIsOnePlainSegment) {
    struct Case {
        const char* name;
        std::string text;
        bool usable;
    };
    const Case cases[] = {
        {"letters and digits", "nemiro2027", true},
        {"unreserved marks", "a-b.c_d~e", true},
        {"Japanese", "仕事", true},
        {"the longest", std::string(kMaxCalendarNameBytes, 'a'), true},
        {"too long", std::string(kMaxCalendarNameBytes + 1, 'a'), false},
        {"empty", "", false},
        {"dot", ".", false},
        {"dot dot", "..", false},
        {"a slash", "a/b", false},
        {"a backslash", "a\\b", false},
        {"an escape", "%2e%2e", false},
        {"a space", "my calendar", false},
        {"a query", "a?b", false},
        {"a fragment", "a#b", false},
        {"a control character", "a\x1b", false},
        {"a bidi control", "a\u202eb", false},
        {"not UTF-8", "\x93\xfa\x96\x7b", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> problem = CheckCalendarName(c.text);
        EXPECT_EQ(!problem, c.usable) << c.name << ": " << problem.value_or("");
        if (problem) {
            EXPECT_EQ(problem->find('\x1b'), std::string::npos) << c.name;
        }
    }
}

TEST(DiscoverTest, AnHrefIsFollowedOnlyOnTheServerGiven) {
    using W = Located::Where;
    const std::string base = "https://cal.example.org/dav/tanaka/";
    struct Case {
        const char* name;
        std::string href;
        W where;
        std::string url;
    };
    const Case cases[] = {
        {"a path", "/dav/principals/tanaka/", W::Here,
         "https://cal.example.org/dav/principals/tanaka/"},
        {"a relative path", "calendars/", W::Here, base + "calendars/"},
        {"absolute, the host in capitals", "https://CAL.example.org/x/", W::Here,
         "https://CAL.example.org/x/"},
        {"the default port written", "https://cal.example.org:443/x/", W::Here,
         "https://cal.example.org:443/x/"},
        {"another port", "https://cal.example.org:8443/x/", W::Elsewhere,
         "https://cal.example.org:8443/x/"},
        {"plain http", "http://cal.example.org/x/", W::Elsewhere, "http://cal.example.org/x/"},
        {"another host", "https://evil.example/x/", W::Elsewhere, "https://evil.example/x/"},
        {"a subdomain", "https://a.cal.example.org/x/", W::Elsewhere,
         "https://a.cal.example.org/x/"},
        {"scheme-relative", "//evil.example/x/", W::Elsewhere, "https://evil.example/x/"},
        {"a user", "https://tanaka@cal.example.org/x/", W::Unusable,
         "https://tanaka@cal.example.org/x/"},
        {"a query", "/x/?a=1", W::Unusable, "https://cal.example.org/x/?a=1"},
        {"a fragment", "/x/#a", W::Unusable, "https://cal.example.org/x/#a"},
        {"an escaped step up", "/x/%2e%2E/y/", W::Unusable, "https://cal.example.org/x/%2e%2E/y/"},
        {"an escaped slash step up", "/x/..%2Fy/", W::Unusable,
         "https://cal.example.org/x/..%2Fy/"},
        {"a malformed escape", "/x/%zz/", W::Unusable, "https://cal.example.org/x/%zz/"},
        {"a control character", "/x/\r\nX: 1", W::Unusable, ""},
        {"another scheme", "ftp://cal.example.org/x/", W::Unusable, ""},
        {"empty", "", W::Unusable, ""},
        {"too long", "/" + std::string(kMaxHrefBytes, 'a'), W::Unusable, ""},
    };
    for (const Case& c : cases) {
        const Located got = Locate(base, c.href);
        EXPECT_EQ(got.where, c.where) << c.name << ": " << got.url;
        EXPECT_EQ(got.url, c.url) << c.name;
    }
}

TEST(DiscoverTest, OnlyTheWellKnownRedirectIsFollowedOnce) {
    const std::string from = "http://127.0.0.1:5232/.well-known/caldav";
    struct Case {
        const char* name;
        std::string location;
        bool wellKnown;
        std::optional<std::string> next;
        std::string error;  // a part of the message
    };
    const Case cases[] = {
        {"to the root", "/", true, "http://127.0.0.1:5232/", ""},
        {"to a path, absolute", "http://127.0.0.1:5232/dav/", true, "http://127.0.0.1:5232/dav/",
         ""},
        {"to another port", "http://127.0.0.1:8080/dav/", true, std::nullopt,
         "別のサーバー（http://127.0.0.1:8080/dav/）"},
        {"to https", "https://127.0.0.1:5232/dav/", true, std::nullopt,
         "別のサーバー（https://127.0.0.1:5232/dav/）"},
        {"to another host", "http://evil.example/dav/", true, std::nullopt,
         "別のサーバー（http://evil.example/dav/）"},
        {"with a query", "/dav/?user=x", true, std::nullopt, "「/dav/?user=x」は使えません"},
        {"nowhere", "", true, std::nullopt, "Location"},
        {"not the well-known's", "/dav/", false, std::nullopt,
         "「http://127.0.0.1:5232/dav/」への転送を返しましたが、転送には従いません"},
        {"a terminal escape", "/\x1b[2J", false, std::nullopt, "\\x1b[2J"},
    };
    for (const Case& c : cases) {
        const Redirect got = FollowRedirect(from, c.location, c.wellKnown);
        EXPECT_EQ(got.next, c.next) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(got.error, "") << c.name;
        } else {
            EXPECT_NE(got.error.find(c.error), std::string::npos) << c.name << ": " << got.error;
            EXPECT_EQ(got.error.find('\x1b'), std::string::npos) << c.name;
        }
    }
}

// A server as a table of answers by method and URL; any other request gets a 404. Keeps
// every request it was sent.
struct Script {
    std::map<std::string, Response> answers;  // "PROPFIND http://... 1" or without the Depth
    std::vector<std::string> sent;
    std::vector<std::string> bodies;

    Transport transport() {
        return [this](const std::string& method, const std::string& url,
                      const std::vector<std::string>& headers, const std::string& body) {
            std::string depth;
            for (const std::string& h : headers) {
                if (h.starts_with("Depth: ")) {
                    depth = " " + h.substr(7);
                }
            }
            sent.push_back(method + " " + url + depth);
            bodies.push_back(body);
            // An answer for the Depth asked, else for any.
            for (const std::string& key : {sent.back(), method + " " + url}) {
                if (const auto found = answers.find(key); found != answers.end()) {
                    return found->second;
                }
            }
            Response none;
            none.status = 404;
            return none;
        };
    }
};

Response Answer(long status, std::string body = "", std::string location = "") {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.location = std::move(location);
    return r;
}

TEST(DiscoverTest, WalksFromTheAddressGiven) {
    const std::string s = "http://127.0.0.1:5232";
    const std::string principalOf =
        "<current-user-principal><href>/tanaka/</href></current-user-principal>";
    const std::string homeOf = "<C:calendar-home-set><href>/tanaka/</href></C:calendar-home-set>";
    const Response root = Answer(207, Multistatus(Resource("/", principalOf)));
    const Response principal = Answer(
        207,
        Multistatus(Resource("/tanaka/", "<resourcetype><principal/><collection/></resourcetype>" +
                                             principalOf + homeOf)));
    const Response home =
        Answer(207, Multistatus(Resource("/tanaka/", "<resourcetype><collection/></resourcetype>") +
                                Calendar("/tanaka/work/", "仕事")));
    const Response twoInHome =
        Answer(207, Multistatus(Resource("/tanaka/", "") + Calendar("/tanaka/work/", "仕事") +
                                Calendar("/tanaka/nemiro/", "ネミロ")));
    const Response emptyHome = Answer(207, Multistatus(Resource("/tanaka/", "")));
    const Response work = Answer(207, Multistatus(Calendar("/tanaka/work/", "仕事")));
    const Response tasks =
        Answer(207, Multistatus(Calendar("/tanaka/todo/", "", "<C:comp name=\"VTODO\"/>")));
    auto pointing = [&](const std::string& href, const char* prop = "current-user-principal") {
        const std::string wrapped =
            std::string(prop) == "current-user-principal"
                ? "<current-user-principal><href>" + href + "</href></current-user-principal>"
                : "<C:calendar-home-set><href>" + href + "</href></C:calendar-home-set>";
        return Answer(207, Multistatus(Resource("/", wrapped)));
    };
    const std::string wk = "PROPFIND " + s + "/.well-known/caldav";
    const std::string list = "PROPFIND " + s + "/tanaka/ 1";

    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> calendar;
        Create create;
        std::map<std::string, Response> answers;
        std::vector<std::string> sent;
        std::string found;  // the calendar's URL, or empty
        std::string error;  // a part of the message
        bool created;
    };
    const Case cases[] = {
        {"from the root through the well-known address",
         s,
         {},
         Create::No,
         {{wk, Answer(301, "", "/")},
          {"PROPFIND " + s + "/", root},
          {"PROPFIND " + s + "/tanaka/", principal},
          {list, home}},
         {wk + " 0", "PROPFIND " + s + "/ 0", "PROPFIND " + s + "/tanaka/ 0", list},
         s + "/tanaka/work/",
         "",
         false},
        {"the well-known address answering itself",
         s + "/",
         {},
         Create::No,
         {{wk, root}, {"PROPFIND " + s + "/tanaka/", principal}, {list, home}},
         {wk + " 0", "PROPFIND " + s + "/tanaka/ 0", list},
         s + "/tanaka/work/",
         "",
         false},
        {"no well-known address: the root",
         s,
         {},
         Create::No,
         {{wk, Answer(404)},
          {"PROPFIND " + s + "/", root},
          {"PROPFIND " + s + "/tanaka/", principal},
          {list, home}},
         {wk + " 0", "PROPFIND " + s + "/ 0", "PROPFIND " + s + "/tanaka/ 0", list},
         s + "/tanaka/work/",
         "",
         false},
        {"from the principal",
         s + "/tanaka",
         {},
         Create::No,
         {{"PROPFIND " + s + "/tanaka/", principal}, {list, home}},
         {"PROPFIND " + s + "/tanaka/ 0", list},
         s + "/tanaka/work/",
         "",
         false},
        {"from the calendar itself",
         s + "/tanaka/work",
         {},
         Create::No,
         {{"PROPFIND " + s + "/tanaka/work/", work}},
         {"PROPFIND " + s + "/tanaka/work/ 0"},
         s + "/tanaka/work/",
         "",
         false},
        {"the calendar itself by its display name",
         s + "/tanaka/work/",
         "仕事",
         Create::Yes,
         {{"PROPFIND " + s + "/tanaka/work/", work}},
         {"PROPFIND " + s + "/tanaka/work/ 0"},
         s + "/tanaka/work/",
         "",
         false},
        {"the calendar itself, another named",
         s + "/tanaka/work/",
         "home",
         Create::No,
         {{"PROPFIND " + s + "/tanaka/work/", work}},
         {"PROPFIND " + s + "/tanaka/work/ 0"},
         "",
         "はカレンダー「work」です",
         false},
        {"a calendar of tasks",
         s + "/tanaka/todo/",
         {},
         Create::No,
         {{"PROPFIND " + s + "/tanaka/todo/", tasks}},
         {"PROPFIND " + s + "/tanaka/todo/ 0"},
         "",
         "予定（VEVENT）を入れられないカレンダーです",
         false},
        {"two calendars, none named",
         s + "/tanaka/",
         {},
         Create::No,
         {{"PROPFIND " + s + "/tanaka/", principal}, {list, twoInHome}},
         {"PROPFIND " + s + "/tanaka/ 0", list},
         "",
         "2 個あります: work（仕事）、nemiro（ネミロ）。使うものを --calendar で",
         false},
        {"two calendars, one named",
         s + "/tanaka/",
         "nemiro",
         Create::No,
         {{"PROPFIND " + s + "/tanaka/", principal}, {list, twoInHome}},
         {"PROPFIND " + s + "/tanaka/ 0", list},
         s + "/tanaka/nemiro/",
         "",
         false},
        {"--create makes nemiro",
         s + "/tanaka/",
         {},
         Create::Yes,
         {{"PROPFIND " + s + "/tanaka/", principal},
          {list, emptyHome},
          {"MKCALENDAR " + s + "/tanaka/nemiro/", Answer(201)}},
         {"PROPFIND " + s + "/tanaka/ 0", list, "MKCALENDAR " + s + "/tanaka/nemiro/"},
         s + "/tanaka/nemiro/",
         "",
         true},
        {"--create again takes it",
         s + "/tanaka/",
         {},
         Create::Yes,
         {{"PROPFIND " + s + "/tanaka/", principal}, {list, twoInHome}},
         {"PROPFIND " + s + "/tanaka/ 0", list},
         s + "/tanaka/nemiro/",
         "",
         false},
        {"--create under --dry-run makes nothing",
         s + "/tanaka/",
         "旅行",
         Create::DryRun,
         {{"PROPFIND " + s + "/tanaka/", principal}, {list, home}},
         {"PROPFIND " + s + "/tanaka/ 0", list},
         s + "/tanaka/%E6%97%85%E8%A1%8C/",
         "",
         true},
        {"--create with a name that is no segment",
         s + "/tanaka/",
         "a/b",
         Create::Yes,
         {{"PROPFIND " + s + "/tanaka/", principal}, {list, home}},
         {"PROPFIND " + s + "/tanaka/ 0", list},
         "",
         "「a/b」は使えません",
         false},
        {"--create refused by the server",
         s + "/tanaka/",
         "旅行",
         Create::Yes,
         {{"PROPFIND " + s + "/tanaka/", principal},
          {list, home},
          {"MKCALENDAR " + s + "/tanaka/%E6%97%85%E8%A1%8C/", Answer(403)}},
         {"PROPFIND " + s + "/tanaka/ 0", list, "MKCALENDAR " + s + "/tanaka/%E6%97%85%E8%A1%8C/"},
         "",
         "カレンダーを作れません",
         false},
        {"a calendar not made yet",
         s + "/tanaka/nemiro/",
         {},
         Create::No,
         {{"PROPFIND " + s + "/tanaka/", principal}},
         {"PROPFIND " + s + "/tanaka/nemiro/ 0", "PROPFIND " + s + "/tanaka/ 0"},
         "",
         "カレンダーがありません（HTTP 404）。作るには --create を付けてください",
         false},
        {"a calendar not made yet, made",
         s + "/tanaka/nemiro/",
         {},
         Create::Yes,
         {{"PROPFIND " + s + "/tanaka/", principal},
          {"MKCALENDAR " + s + "/tanaka/nemiro/", Answer(201)}},
         {"PROPFIND " + s + "/tanaka/nemiro/ 0", "PROPFIND " + s + "/tanaka/ 0",
          "MKCALENDAR " + s + "/tanaka/nemiro/"},
         s + "/tanaka/nemiro/",
         "",
         true},
        {"nothing there, outside the home",
         s + "/elsewhere/nemiro/",
         {},
         Create::Yes,
         {{"PROPFIND " + s + "/elsewhere/", root}, {"PROPFIND " + s + "/tanaka/", principal}},
         {"PROPFIND " + s + "/elsewhere/nemiro/ 0", "PROPFIND " + s + "/elsewhere/ 0",
          "PROPFIND " + s + "/tanaka/ 0"},
         "",
         "見つかりません（HTTP 404）。URL を確かめてください",
         false},
        {"the well-known address pointing to another port",
         s,
         {},
         Create::No,
         {{wk, Answer(301, "", "http://127.0.0.1:8080/")}},
         {wk + " 0"},
         "",
         "別のサーバー（http://127.0.0.1:8080/）",
         false},
        {"a second redirect",
         s,
         {},
         Create::No,
         {{wk, Answer(301, "", "/dav/")}, {"PROPFIND " + s + "/dav/", Answer(302, "", "/tanaka/")}},
         {wk + " 0", "PROPFIND " + s + "/dav/ 0"},
         "",
         "転送には従いません",
         false},
        {"a redirect of the principal",
         s + "/tanaka/",
         {},
         Create::No,
         {{"PROPFIND " + s + "/tanaka/", Answer(308, "", "/principals/tanaka/")}},
         {"PROPFIND " + s + "/tanaka/ 0"},
         "",
         "「http://127.0.0.1:5232/principals/tanaka/」への転送を返しましたが、転送には従いません",
         false},
        {"the principal on another host",
         s + "/",
         {},
         Create::No,
         {{wk, pointing("https://evil.example/tanaka/")}},
         {wk + " 0"},
         "",
         "ユーザーのプリンシパルは別のサーバー（https://evil.example/tanaka/）",
         false},
        {"the home on another scheme",
         s + "/tanaka/",
         {},
         Create::No,
         {{"PROPFIND " + s + "/tanaka/",
           pointing("https://127.0.0.1:5232/tanaka/", "calendar-home-set")}},
         {"PROPFIND " + s + "/tanaka/ 0"},
         "",
         "カレンダーのホームは別のサーバー（https://127.0.0.1:5232/tanaka/）",
         false},
        {"the principal with a query",
         s + "/x/",
         {},
         Create::No,
         {{"PROPFIND " + s + "/x/", pointing("/tanaka/?as=admin")}},
         {"PROPFIND " + s + "/x/ 0"},
         "",
         "プリンシパルのアドレス「/tanaka/?as=admin」は使えません",
         false},
        {"no principal",
         s + "/x/",
         {},
         Create::No,
         {{"PROPFIND " + s + "/x/", Answer(207, Multistatus(Resource("/x/", "")))}},
         {"PROPFIND " + s + "/x/ 0"},
         "",
         "current-user-principal",
         false},
        {"a principal without a home",
         s + "/x/",
         {},
         Create::No,
         {{"PROPFIND " + s + "/x/", root}, {"PROPFIND " + s + "/tanaka/", root}},
         {"PROPFIND " + s + "/x/ 0", "PROPFIND " + s + "/tanaka/ 0"},
         "",
         "calendar-home-set",
         false},
        {"a refused login stops at once",
         s,
         {},
         Create::No,
         {{wk, Answer(401)}},
         {wk + " 0"},
         "",
         "認証に失敗しました（HTTP 401）",
         false},
        {"no multistatus",
         s + "/x/",
         {},
         Create::No,
         {{"PROPFIND " + s + "/x/", Answer(207, "<html/>")}},
         {"PROPFIND " + s + "/x/ 0"},
         "",
         "multistatus ではありません",
         false},
    };
    for (const Case& c : cases) {
        Script script{c.answers, {}, {}};
        const Discovered got = Discover(script.transport(), c.url, c.calendar, c.create);
        EXPECT_EQ(script.sent, c.sent) << c.name;
        EXPECT_EQ(got.url, c.found) << c.name << ": " << got.error;
        EXPECT_EQ(got.created, c.created) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(got.error, "") << c.name;
        } else {
            EXPECT_NE(got.error.find(c.error), std::string::npos) << c.name << ": " << got.error;
            EXPECT_EQ(got.error.find('\n'), std::string::npos) << c.name;
        }
    }
}

TEST(DiscoverTest, AskingAndMakingSayWhatTheyNeed) {
    Script script{{{"PROPFIND http://127.0.0.1:1/u/",
                    Answer(207, Multistatus(Resource("/u/",
                                                     "<C:calendar-home-set><href>/u/</href>"
                                                     "</C:calendar-home-set>")))},
                   {"PROPFIND http://127.0.0.1:1/u/ 1", Answer(207, Multistatus(""))},
                   {"MKCALENDAR http://127.0.0.1:1/u/nemiro/", Answer(201)}},
                  {},
                  {}};
    const Discovered got = Discover(script.transport(), "http://127.0.0.1:1/u/", {}, Create::Yes);
    ASSERT_EQ(got.url, "http://127.0.0.1:1/u/nemiro/") << got.error;
    ASSERT_EQ(script.bodies.size(), 3u);
    for (const char* prop : {"resourcetype", "displayname", "current-user-principal",
                             "calendar-home-set", "supported-calendar-component-set"}) {
        EXPECT_NE(script.bodies[0].find(prop), std::string::npos) << prop;
    }
    // The made calendar holds events only, under its display name.
    const std::string& made = script.bodies[2];
    EXPECT_NE(made.find("mkcalendar"), std::string::npos) << made;
    EXPECT_NE(made.find("ネミロ</d:displayname>"), std::string::npos) << made;
    EXPECT_NE(made.find("name=\"VEVENT\""), std::string::npos) << made;
    EXPECT_EQ(made.find("VTODO"), std::string::npos) << made;
    EXPECT_NE(MkcalendarBody("a<b&c").find("a&lt;b&amp;c"), std::string::npos);
}

TEST(DiscoverTest, SendToStaysOnTheServerOfTheConnection) {
    struct Case {
        const char* name;
        std::string url;
        std::string header;
    };
    const Case cases[] = {
        {"another port", "http://127.0.0.1:10/u/", ""},
        {"another host", "http://127.0.0.2:9/u/", ""},
        {"another scheme", "https://127.0.0.1:9/u/", ""},
        {"a user", "http://tanaka@127.0.0.1:9/u/", ""},
        {"a query", "http://127.0.0.1:9/u/?x", ""},
        {"an escaped step up", "http://127.0.0.1:9/u/%2e%2e/x/", ""},
        {"a relative href", "/u/x/", ""},
        {"CR LF in a header", "http://127.0.0.1:9/u/", "Depth: 0\r\nX-Evil: 1"},
    };
    for (const Case& c : cases) {
        // Nothing listens there: a request that were sent would fail with another message.
        Connection connection("http://127.0.0.1:9/u/c/");
        const Response r = connection.SendTo("PROPFIND", c.url, {c.header}, "");
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
        EXPECT_EQ(connection.requests(), 0) << c.name << ": " << r.error;
    }
}

using test::OneAnswer;

TEST(DiscoverTest, ARedirectIsReadNotFollowed) {
    struct Case {
        const char* name;
        std::string location;  // as the header carries it
        std::string kept;
    };
    const Case cases[] = {
        {"a path", "Location: /\r\n", "/"},
        {"another server, in any case", "location:  https://evil.example/x/ \r\n",
         "https://evil.example/x/"},
        {"too long to keep", "Location: /" + std::string(kMaxHrefBytes, 'a') + "\r\n", ""},
    };
    for (const Case& c : cases) {
        OneAnswer server("HTTP/1.1 301 Moved Permanently\r\n" + c.location +
                         "Content-Length: 0\r\n\r\n");
        Connection connection(server.root());
        const Response r =
            connection.SendTo("PROPFIND", server.root() + ".well-known/caldav", {"Depth: 0"}, "");
        EXPECT_EQ(r.status, 301) << c.name << ": " << r.error;
        EXPECT_EQ(r.location, c.kept) << c.name;
        EXPECT_TRUE(server.request().starts_with("PROPFIND /.well-known/caldav HTTP/1.1\r\n"))
            << c.name << ": " << server.request();
        EXPECT_EQ(connection.requests(), 1) << c.name;
    }
}

}  // namespace
}  // namespace nemiro::sync
