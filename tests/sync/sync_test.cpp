#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/dav.h"
#include "sync/state.h"
#include "tests/sync/one_answer.h"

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
    auto answer = [](const std::string& prolog, const std::string& reference) {
        return "<?xml version='1.0'?>" + prolog + "<multistatus xmlns=\"DAV:\"><response><href>/a" +
               reference +
               "</href><propstat><prop><getetag>1</getetag></prop><status>HTTP/1.1 200 OK"
               "</status></propstat></response></multistatus>";
    };
    const Multistatus parsed =
        ParseMultistatus(answer("<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>", "&x;"));
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.items.size(), 0u);
    // The same answer without the entity is read, item and all: the entity is what is refused.
    const Multistatus plain = ParseMultistatus(answer("", ""));
    EXPECT_TRUE(plain.ok);
    ASSERT_EQ(plain.items.size(), 1u);
    EXPECT_EQ(plain.items[0].href, "/a");
    EXPECT_EQ(plain.items[0].etag, "1");
    EXPECT_FALSE(ParseMultistatus("<html>no</html>").ok);
    EXPECT_FALSE(ParseMultistatus("not xml").ok);
}

// A multistatus of one response around `inside`, after `prolog`.
std::string Answer(const std::string& prolog, const std::string& inside) {
    return "<?xml version=\"1.0\"?>" + prolog +
           "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><response>" +
           inside + "</response></multistatus>";
}

// The same text as UTF-16 (little-endian, with its mark): the parser reads it, a byte search
// for "<!DOCTYPE" would not.
std::string Utf16(const std::string& ascii) {
    std::string bytes = "\xff\xfe";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

TEST(DavTest, RefusesEveryDocumentTypeDeclaration) {
    const std::string item =
        "<href>/u/c/a.ics</href><propstat><prop><getetag>\"1\"</getetag>"
        "</prop><status>HTTP/1.1 200 OK</status></propstat>";
    // One internal entity of 400 KB used 40,000 times: half a megabyte that once grew to 17 GB.
    std::string amplified = "<href>/u/c/a.ics</href><propstat><prop><getetag>";
    for (int i = 0; i < 40000; ++i) {
        amplified += "&e;";
    }
    amplified += "</getetag></prop><status>HTTP/1.1 200 OK</status></propstat>";
    const std::string big =
        "<!DOCTYPE multistatus [<!ENTITY e \"" + std::string(400000, 'a') + "\">]>";
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"amplified internal entity", Answer(big, amplified)},
        {"nested entities", Answer("<!DOCTYPE m [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>",
                                   "<href>/u/c/&b;.ics</href>")},
        {"external entity", Answer("<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>",
                                   "<href>/u/c/&x;</href>")},
        {"external DTD", Answer("<!DOCTYPE m SYSTEM \"http://127.0.0.1:9/x.dtd\">", item)},
        {"bare DOCTYPE", Answer("<!DOCTYPE multistatus>", item)},
        {"empty internal subset", Answer("<!DOCTYPE multistatus []>", item)},
        {"undeclared entity", Answer("", "<href>/u/c/&x;.ics</href>")},
        {"DOCTYPE in UTF-16", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                                    "<!DOCTYPE m [<!ENTITY x \"y\">]><multistatus xmlns=\"DAV:\">"
                                    "<response><href>/u/c/&x;</href></response></multistatus>")},
    };
    for (const Case& c : cases) {
        const Multistatus parsed = ParseMultistatus(c.body);
        EXPECT_FALSE(parsed.ok) << c.name;
        EXPECT_TRUE(parsed.items.empty()) << c.name;
    }
    // Without a declaration the same answer reads, in either encoding.
    EXPECT_EQ(ParseMultistatus(Answer("", item)).items.size(), 1u);
    EXPECT_EQ(ParseMultistatus(Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                                     "<multistatus xmlns=\"DAV:\"><response>" +
                                     item + "</response></multistatus>"))
                  .items.size(),
              1u);
}

TEST(DavTest, AnswersThatDoNotConvertPrintNothing) {
    const std::string bodies[] = {
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><multistatus xmlns=\"DAV:\">"
        "<sync-token>\x82\xa0\x85\x7f\xfd</sync-token></multistatus>",
        "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><multistatus xmlns=\"DAV:\">"
        "\x1b$B~L;T\x1b(B</multistatus>",
    };
    for (const std::string& body : bodies) {
        testing::internal::CaptureStderr();
        ParseMultistatus(body);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << body;
    }
}

TEST(DavTest, ReadsTextAndCdataOnly) {
    const Multistatus parsed = ParseMultistatus(
        Answer("",
               "<href>/u/c/<!-- a note -->a.ics</href><propstat><prop>"
               "<getetag>\"1\"<?pi x?></getetag><C:calendar-data><![CDATA[BEGIN:VCALENDAR\n"
               "<&>]]>END:VCALENDAR\n</C:calendar-data></prop>"
               "<status>HTTP/1.1 200 OK</status></propstat>"));
    ASSERT_EQ(parsed.items.size(), 1u);
    EXPECT_EQ(parsed.items[0].href, "/u/c/a.ics");
    EXPECT_EQ(parsed.items[0].etag, "\"1\"");
    EXPECT_EQ(parsed.items[0].calendarData, "BEGIN:VCALENDAR\n<&>END:VCALENDAR\n");
}

TEST(DavTest, EntityTags) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"strong", "\"abc-1\"", true},
        {"weak", "W/\"1\"", true},
        {"empty opaque tag", "\"\"", true},
        {"bytes beyond ASCII", "\"\xe3\x81\x82\x80\xff\"", true},
        {"longest", "\"" + std::string(kMaxEntityTagBytes - 2, 'x') + "\"", true},
        {"one byte too long", "\"" + std::string(kMaxEntityTagBytes - 1, 'x') + "\"", false},
        {"empty", "", false},
        {"unquoted", "abc", false},
        {"lone quote", "\"", false},
        {"CR LF and a header", "\"a\r\nX-Evil: 1\"", false},
        {"bare CR", "\"a\rb\"", false},
        {"LF", "\"a\nb\"", false},
        {"NUL", std::string("\"a\0b\"", 5), false},
        {"tab", "\"a\tb\"", false},
        {"space", "\"a b\"", false},
        {"DEL", "\"a\x7f\"", false},
        {"quote inside", "\"a\"b\"", false},
        {"lowercase weak", "w/\"1\"", false},
        {"text after", "\"1\" x", false},
        {"two tags", "\"1\", \"2\"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsEntityTag(c.text), c.valid) << c.name;
    }
}

TEST(DavTest, ItemsWithUnusableValuesAreMarked) {
    struct Case {
        const char* name;
        std::string href, etag;  // the etag as XML text
        bool usable;
    };
    const std::string longest = "/u/c/" + std::string(kMaxHrefBytes - 5, 'a');
    const Case cases[] = {
        {"entity-tag", "/u/c/a.ics", "\"1\"", true},
        {"no ETag", "/u/c/a.ics", "", true},
        {"longest href", longest, "\"1\"", true},
        {"href too long", longest + "a", "\"1\"", false},
        {"CR LF in ETag", "/u/c/a.ics", "\"1&#13;&#10;X-Evil: 1\"", false},
        {"bare CR in ETag", "/u/c/a.ics", "\"1&#13;2\"", false},
        {"unquoted ETag", "/u/c/a.ics", "abc", false},
        {"ETag too long", "/u/c/a.ics", "\"" + std::string(kMaxEntityTagBytes, '1') + "\"", false},
    };
    for (const Case& c : cases) {
        const Multistatus parsed = ParseMultistatus(
            Answer("", "<href>" + c.href + "</href><propstat><prop><getetag>" + c.etag +
                           "</getetag></prop><status>HTTP/1.1 200 OK</status></propstat>"));
        ASSERT_EQ(parsed.items.size(), 1u) << c.name;
        EXPECT_EQ(parsed.items[0].problem.empty(), c.usable)
            << c.name << ": " << parsed.items[0].problem;
    }
}

TEST(DavTest, ATooLongSyncTokenIsRefused) {
    struct Case {
        const char* name;
        size_t bytes;
        bool refused;
    };
    const Case cases[] = {
        {"longest", kMaxSyncTokenBytes, false},
        {"one byte too long", kMaxSyncTokenBytes + 1, true},
    };
    for (const Case& c : cases) {
        const std::string token(c.bytes, 't');
        const Multistatus parsed = ParseMultistatus("<multistatus xmlns=\"DAV:\"><sync-token>" +
                                                    token + "</sync-token></multistatus>");
        ASSERT_TRUE(parsed.ok) << c.name;
        EXPECT_EQ(parsed.tokenRefused, c.refused) << c.name;
        EXPECT_EQ(parsed.syncToken, c.refused ? "" : token) << c.name;
    }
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

TEST(DavTest, AnHrefIsUsedOnlyInsideTheCollection) {
    const std::string collection = "https://cal.example.org/u/c/";
    const std::string name = std::string(kMaxHrefBytes - 5, 'a');
    struct Case {
        const char* name;
        std::string href;
        std::optional<std::string> url;  // nothing: refused
    };
    const Case cases[] = {
        {"plain name", "a.ics", "https://cal.example.org/u/c/a.ics"},
        {"absolute path", "/u/c/a.ics", "https://cal.example.org/u/c/a.ics"},
        {"absolute URL", "https://cal.example.org/u/c/a.ics", "https://cal.example.org/u/c/a.ics"},
        {"host in capitals", "https://CAL.example.org/u/c/a.ics",
         "https://CAL.example.org/u/c/a.ics"},
        {"default port written", "https://cal.example.org:443/u/c/a.ics",
         "https://cal.example.org:443/u/c/a.ics"},
        {"escaped collection name", "/u/%63/a%20b.ics", "https://cal.example.org/u/%63/a%20b.ics"},
        {"three dots", ".../a.ics", "https://cal.example.org/u/c/.../a.ics"},
        {"below a folder", "sub/a.ics", "https://cal.example.org/u/c/sub/a.ics"},
        {"longest", "/u/c/" + name, "https://cal.example.org/u/c/" + name},
        {"too long", "/u/c/" + name + "a", std::nullopt},
        {"empty", "", std::nullopt},
        {"the collection itself", "/u/c/", std::nullopt},
        {"the collection without its slash", "/u/c", std::nullopt},
        {"relative step up", "../z.ics", std::nullopt},
        {"step up from within", "/u/c/../../etc/x", std::nullopt},
        // Literal dot segments are taken out as the URL is resolved, before it is checked.
        {"dot segment", "/u/c/./a.ics", "https://cal.example.org/u/c/a.ics"},
        {"step up back inside", "sub/../a.ics", "https://cal.example.org/u/c/a.ics"},
        {"step up to the collection", "sub/..", std::nullopt},
        {"other collection", "/other/x.ics", std::nullopt},
        {"collection's prefix", "/u/cc/x.ics", std::nullopt},
        {"escaped slash out of the collection", "/u/c%2Fa.ics", std::nullopt},
        {"other host", "http://10.1.2.3/cal/y.ics", std::nullopt},
        {"network path", "//evil.example/u/c/a.ics", std::nullopt},
        {"other scheme", "http://cal.example.org/u/c/a.ics", std::nullopt},
        {"file", "file:///etc/passwd", std::nullopt},
        {"other port", "https://cal.example.org:8443/u/c/a.ics", std::nullopt},
        {"user", "https://eve@cal.example.org/u/c/a.ics", std::nullopt},
        {"user and password", "https://eve:pw@cal.example.org/u/c/a.ics", std::nullopt},
        {"query", "a.ics?x=1", std::nullopt},
        {"fragment", "a.ics#x", std::nullopt},
        {"escaped dots", "%2e%2e", std::nullopt},
        {"escaped dots in mixed case", "%2E%2e/", std::nullopt},
        {"escaped dots twice", "%2e%2e/%2e%2e/etc/passwd", std::nullopt},
        {"half escaped dots", ".%2e/x.ics", std::nullopt},
        {"escaped dot", "%2e/a.ics", std::nullopt},
        {"dots and an escaped slash", "..%2fx.ics", std::nullopt},
        {"dots and a backslash", "..%5cx.ics", std::nullopt},
        {"escaped NUL", "a%00.ics", std::nullopt},
        {"escaped LF", "a%0a.ics", std::nullopt},
        {"control character", "a\x01.ics", std::nullopt},
        {"malformed escape", "a%zz.ics", std::nullopt},
        {"truncated escape", "a.ics%2", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveHref(collection, c.href), c.url) << c.name;
    }
}

TEST(DavTest, CurlFailuresAreSaidByCause) {
    struct Case {
        const char* name;
        CURLcode code;
        const char* says;
    };
    const Case cases[] = {
        {"refused", CURLE_COULDNT_CONNECT, "サーバーに接続できません。"},
        {"no such name", CURLE_COULDNT_RESOLVE_HOST, "サーバーの名前が見つかりません。"},
        {"timed out", CURLE_OPERATION_TIMEDOUT, "サーバーが時間内に答えませんでした。"},
        {"certificate", CURLE_PEER_FAILED_VERIFICATION, "サーバーの証明書を信頼できません。"},
        {"issuer", CURLE_SSL_ISSUER_ERROR, "サーバーの証明書を信頼できません。"},
        {"TLS", CURLE_SSL_CONNECT_ERROR, "サーバーと暗号化した通信を始められません。"},
        {"got nothing", CURLE_GOT_NOTHING, "サーバーとの接続が途中で切れました"},
        {"receiving", CURLE_RECV_ERROR, "サーバーとの接続が途中で切れました"},
        {"sending", CURLE_SEND_ERROR, "サーバーとの接続が途中で切れました"},
        {"other", CURLE_UNSUPPORTED_PROTOCOL, "サーバーと通信できません"},
    };
    for (const Case& c : cases) {
        const std::string message = DescribeCurlFailure(c.code, "curl: \x1b[2J");
        EXPECT_TRUE(message.starts_with(c.says)) << c.name << ": " << message;
        EXPECT_TRUE(message.ends_with("（curl: \\x1b[2J）。")) << c.name << ": " << message;
    }
    EXPECT_EQ(DescribeCurlFailure(CURLE_WRITE_ERROR, "Failure writing output"),
              "サーバーの応答が大きすぎます（64 MiB まで）。");
}

using test::OneAnswer;

TEST(DavTest, AnswersOverTheWire) {
    struct Case {
        const char* name;
        std::string answer;
        long status;
        const char* etag;
        const char* error;  // the start of Response::error
    };
    const Case cases[] = {
        {"entity-tag kept", "HTTP/1.1 201 Created\r\nETag: \"a1\"\r\nContent-Length: 0\r\n\r\n",
         201, "\"a1\"", ""},
        {"weak entity-tag kept", "HTTP/1.1 204 No Content\r\nEtag:  W/\"2\" \r\n\r\n", 204,
         "W/\"2\"", ""},
        {"bare CR dropped",
         "HTTP/1.1 201 Created\r\nETag: \"a\rIf-Match: *\"\r\nContent-Length: 0\r\n\r\n", 201, "",
         ""},
        {"unquoted dropped", "HTTP/1.1 201 Created\r\nETag: a1\r\nContent-Length: 0\r\n\r\n", 201,
         "", ""},
        {"closed without an answer", "", 0, "", "サーバーとの接続が途中で切れました"},
        {"too large", "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", 0, "",
         "サーバーの応答が大きすぎます"},
    };
    for (const Case& c : cases) {
        OneAnswer server(c.answer);
        Connection connection(server.url());
        const Response response = connection.Send("PUT", "a.ics", {"If-Match: \"1\""}, "BEGIN");
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.etag, c.etag) << c.name;
        EXPECT_TRUE(response.error.starts_with(c.error)) << c.name << ": " << response.error;
        EXPECT_FALSE(response.timedOut) << c.name;
        EXPECT_NE(server.request().find("PUT /u/c/a.ics HTTP/1.1\r\n"), std::string::npos)
            << c.name;
    }
}

TEST(DavTest, ARefusedConnectionIsSaidSo) {
    // A port that was just free and has no listener.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    close(probe);
    Connection connection("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/c/");
    const Response response = connection.Send("REPORT", "", {}, "");
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.error.starts_with("サーバーに接続できません。")) << response.error;
    EXPECT_FALSE(response.timedOut);
}

TEST(DavTest, NothingIsSentThatWouldChangeTheRequest) {
    struct Case {
        const char* name;
        const char* method;
        std::string href;
        std::string header;
    };
    const Case cases[] = {
        {"CR LF in If-Match", "PUT", "a.ics", "If-Match: \"1\"\r\nX-Evil: 1"},
        {"bare CR in If-Match", "DELETE", "a.ics", "If-Match: \"1\rX\""},
        {"NUL in a header", "PUT", "a.ics", std::string("If-Match: \"1\0\"", 14)},
        {"outside the collection", "DELETE", "../x.ics", "If-Match: \"1\""},
        {"the collection deleted", "DELETE", "", "If-Match: \"1\""},
        {"the collection overwritten", "PUT", "", "If-None-Match: *"},
    };
    for (const Case& c : cases) {
        // Nothing listens there: a request that were sent would fail with another message.
        Connection connection("http://127.0.0.1:9/u/c/");
        const Response response = connection.Send(c.method, c.href, {c.header}, "");
        EXPECT_EQ(response.status, 0) << c.name;
        EXPECT_FALSE(response.error.empty()) << c.name;
        EXPECT_EQ(connection.requests(), 0) << c.name << ": " << response.error;
    }
}

TEST(DavTest, ThePasswordGoesWithTheRequest) {
    OneAnswer server("HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n");
    Connection connection(server.url());
    {
        const Credentials credentials{"tanaka", "secret"};
        connection.SetCredentials(credentials);
    }  // the caller's copy is gone before the request
    EXPECT_EQ(connection.Send("PROPFIND", "", {}, "").status, 207);
    EXPECT_NE(server.request().find("Authorization: Basic dGFuYWthOnNlY3JldA==\r\n"),
              std::string::npos)
        << server.request();
}

TEST(DavTest, RequestBodiesEscapeWhatTheyCarry) {
    const std::string body = MultigetBody({"/u/c/a&b<.ics"});
    EXPECT_NE(body.find("/u/c/a&amp;b&lt;.ics"), std::string::npos) << body;
    EXPECT_NE(SyncCollectionBody("t<1>").find("t&lt;1&gt;"), std::string::npos);
}

// Certificates made by the openssl command in a temporary folder: two CAs, a server's
// certificate from the first for 127.0.0.1 and localhost, a self-signed one, one from the first
// CA for another name, and what people give by mistake (a key, a request, DER).
class Pki {
public:
    Pki() {
        char pattern[] = "/tmp/nemiro-pki-XXXXXX";
        if (!mkdtemp(pattern)) {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        folder_ = pattern;
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30";
        const std::string commands[] = {
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' >here.ext",
            "printf 'subjectAltName=DNS:calendar.example\\n' >elsewhere.ext",
            "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -subj '/CN=Nemiro Test CA'",
            "openssl req -x509" + ec +
                " -keyout other-ca.key -out other-ca.pem"
                " -subj '/CN=Another Test CA'",
            "openssl req -new" + ec + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'",
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
            " -extfile here.ext -out server.pem",
            "openssl req -x509" + ec +
                " -keyout self.key -out self.pem -subj '/CN=127.0.0.1'"
                " -addext subjectAltName=IP:127.0.0.1,DNS:localhost",
            "openssl req -new" + ec +
                " -keyout elsewhere.key -out elsewhere.csr -subj '/O=家/CN=calendar.example'"
                " -utf8",
            "openssl x509 -req -in elsewhere.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -days 30 -extfile elsewhere.ext -out elsewhere.pem",
            "openssl x509 -in ca.pem -outform der -out ca.der",
        };
        for (const std::string& command : commands) {
            const std::string line = "cd " + folder_ + " && " + command + " 2>>openssl.log";
            EXPECT_EQ(std::system(line.c_str()), 0) << command << "\n" << Read("openssl.log");
        }
    }
    ~Pki() {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // What `openssl x509 -noout -fingerprint -sha256` says of the file, after its "=".
    std::string Fingerprint(const std::string& name) const {
        const std::string command = "openssl x509 -noout -fingerprint -sha256 -in " + Path(name);
        FILE* pipe = popen(command.c_str(), "r");
        std::string text;
        char buffer[256];
        while (pipe && fgets(buffer, sizeof buffer, pipe)) {
            text += buffer;
        }
        if (pipe) {
            pclose(pipe);
        }
        const size_t equals = text.find('=');
        return equals == std::string::npos ? ""
                                           : text.substr(equals + 1, text.find('\n') - equals - 1);
    }

private:
    std::string folder_;
};

TEST(DavTest, OnlyWholePemCertificatesAreTrusted) {
    const Pki pki;
    const std::string ca = pki.Read("ca.pem"), other = pki.Read("other-ca.pem");
    std::string crlf;
    for (char c : ca) {
        crlf += c == '\n' ? "\r\n" : std::string(1, c);
    }
    std::string badBase64 = ca;
    badBase64[40] = '*';
    std::string atLimit = ca + std::string(kMaxCertificateBytes - ca.size(), '\n');
    struct Case {
        const char* name;
        std::string pem;
        const char* reason;  // nullptr: usable; else a part of the reason
    };
    const Case cases[] = {
        {"a CA's certificate", ca, nullptr},
        {"a server's certificate", pki.Read("server.pem"), nullptr},
        {"several, with text between", "subject=CN = Nemiro Test CA\n" + ca + "\n# B\n" + other,
         nullptr},
        {"CR LF lines", crlf, nullptr},
        {"at the size limit", atLimit, nullptr},
        {"empty", "", "PEM 形式の証明書（-----BEGIN CERTIFICATE-----）がありません"},
        {"plain text", "192.0.2.1 nas.local\n", "PEM 形式の証明書"},
        {"a private key", pki.Read("ca.key"), "秘密鍵が含まれています"},
        {"a certificate with its key", pki.Read("server.pem") + pki.Read("server.key"),
         "秘密鍵が含まれています"},
        {"a request", pki.Read("server.csr"),
         "証明書ではないもの（-----BEGIN CERTIFICATE REQUEST-----）"},
        {"cut short", ca.substr(0, ca.size() / 2), "1 番目の PEM のブロックが壊れています"},
        {"the second cut short", ca + other.substr(0, other.size() - 30),
         "2 番目の PEM のブロックが壊れています"},
        {"not Base64", badBase64, "1 番目の PEM のブロックが壊れています"},
        {"something else in a certificate's block",
         "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
         "1 番目の証明書を読めません"},
        {"DER", pki.Read("ca.der"), "DER 形式"},
        {"over the size limit", atLimit + "\n", "大きすぎます（1 MiB まで）"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> reason = CheckCertificatePem(c.pem);
        if (!c.reason) {
            EXPECT_EQ(reason, std::nullopt) << c.name;
        } else {
            ASSERT_TRUE(reason) << c.name;
            EXPECT_NE(reason->find(c.reason), std::string::npos) << c.name << ": " << *reason;
        }
    }
}

// `openssl s_server -www` with a certificate on a free port of 127.0.0.1: it answers any GET
// with a page. Stopped by its PID.
class TlsServer {
public:
    TlsServer(const Pki& pki, const std::string& name) : log_(pki.Path(name + ".server.log")) {
        const std::string cert = pki.Path(name + ".pem"), key = pki.Path(name + ".key");
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // not left behind by a test that crashes
            const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int none = open("/dev/null", O_RDWR);
            dup2(none, 0);
            dup2(out, 1);
            dup2(out, 2);
            execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                   cert.c_str(), "-key", key.c_str(), "-www", nullptr);
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(log_);
            const std::string text(std::istreambuf_iterator<char>(in), {});
            const size_t at = text.find("ACCEPT 127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                port_ = std::atoi(text.c_str() + at + 17);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        EXPECT_NE(port_, 0) << "openssl s_server did not start";
    }
    ~TlsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string url(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port_) + "/u/c/";
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// That the system's own CAs are set aside as well is shown by tls_programs.py, which can give
// the command a store of its own in a mount namespace.
TEST(DavTest, TheCertificatesGivenAreTheOnlyTrust) {
    const Pki pki;
    const TlsServer server(pki, "server"), self(pki, "self"), elsewhere(pki, "elsewhere");
    struct Case {
        const char* name;
        const TlsServer& server;
        std::string host;
        std::string trust;              // the PEM given to SetTrust; empty: none
        std::vector<std::string> says;  // parts of the error; none: an answer, 200
    };
    const std::string fingerprint = pki.Fingerprint("server.pem");
    const Case cases[] = {
        {"the CA given", server, "127.0.0.1", pki.Read("ca.pem"), {}},
        {"the CA among others",
         server,
         "127.0.0.1",
         pki.Read("other-ca.pem") + pki.Read("ca.pem"),
         {}},
        {"the server's own certificate given", server, "127.0.0.1", pki.Read("server.pem"), {}},
        {"by the DNS name", server, "localhost", pki.Read("ca.pem"), {}},
        {"self-signed, itself given", self, "127.0.0.1", pki.Read("self.pem"), {}},
        {"nothing given",
         server,
         "127.0.0.1",
         "",
         {"サーバーの証明書を信頼できません（発行先: CN = 127.0.0.1、SHA-256 フィンガープリント: " +
              fingerprint + "）。",
          "--ca-cert FILE"}},
        {"self-signed, nothing given",
         self,
         "127.0.0.1",
         "",
         {"SHA-256 フィンガープリント: " + pki.Fingerprint("self.pem") + "）。", "--ca-cert FILE"}},
        {"another CA given",
         server,
         "127.0.0.1",
         pki.Read("other-ca.pem"),
         {"サーバーの証明書を --ca-cert で指定した証明書では確かめられません", fingerprint,
          "--ca-cert FILE"}},
        {"a certificate for another name",
         elsewhere,
         "127.0.0.1",
         pki.Read("ca.pem"),
         {"サーバーの証明書は別の名前のためのものです（発行先: O = 家, CN = calendar.example、"
          "名前: DNS:calendar.example）",
          "「127.0.0.1」"}},
    };
    for (const Case& c : cases) {
        Connection connection(c.server.url(c.host));
        connection.SetTrust(c.trust);
        const Response response = connection.Send("GET", "a.ics", {}, "");
        if (c.says.empty()) {
            EXPECT_EQ(response.status, 200) << c.name << ": " << response.error;
            continue;
        }
        EXPECT_EQ(response.status, 0) << c.name;
        for (const std::string& part : c.says) {
            EXPECT_NE(response.error.find(part), std::string::npos)
                << c.name << ": " << response.error;
        }
    }
}

}  // namespace
}  // namespace nemiro::sync
