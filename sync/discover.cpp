#include "sync/discover.h"

#include <strings.h>

#include <algorithm>

#include "core/escape.h"

namespace nemiro::sync {

namespace {

const char kXmlType[] = "Content-Type: application/xml; charset=utf-8";
// What a message quotes of a name or URL the server chose: enough to recognise it, and a
// line however long the server made it.
constexpr size_t kShownBytes = 200;

std::string Shown(std::string_view text) {
    if (text.size() <= kShownBytes) {
        return EscapeUntrusted(text);
    }
    size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;  // not inside a UTF-8 sequence
    }
    return EscapeUntrusted(text.substr(0, cut)) + "…";
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = char(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%E4%BB%95" → the bytes; a malformed escape stays as written.
std::string Unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low < 0) {
            out += text[i];
            continue;
        }
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

bool IsUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string EscapedSegment(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : name) {
        if (IsUnreserved(c)) {
            out += c;
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// A URL's path without its trailing "/".
std::string_view Trimmed(std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// How many segments a path has, a trailing "/" aside ("/u/c/" → 2).
size_t Depth(std::string_view path) {
    path = Trimmed(path);
    return size_t(std::count(path.begin(), path.end(), '/'));
}

// The last segment of a URL's path, decoded: a calendar's name.
std::string LastSegment(const std::string& url) {
    const std::string path = UrlPath(url);
    const std::string_view trimmed = Trimmed(path);
    return Unescaped(trimmed.substr(trimmed.rfind('/') + 1));
}

// The collection holding `url` ("https://h/u/c/" → "https://h/u/").
std::string Parent(const std::string& url) {
    const std::string_view trimmed = Trimmed(url);
    return std::string(trimmed.substr(0, trimmed.rfind('/') + 1));
}

// Two URLs of one collection, whether or not written with the trailing "/".
bool SameCollection(const std::string& a, const std::string& b) {
    return CollectionUrl(a) == CollectionUrl(b);
}

// Aggregates of a failure or a success; GCC's missing-initializer warning would flag the
// designated forms.
template <typename T>
T Failed(std::string error, long status = 0) {
    T t;
    t.error = std::move(error);
    if constexpr (requires { t.status; }) {
        t.status = status;
    }
    return t;
}

Discovered Took(std::string url, bool created = false) {
    Discovered d;
    d.url = std::move(url);
    d.created = created;
    return d;
}

bool IsRedirect(long status) {
    return status >= 300 && status < 400;
}

// Why an answer to a request on `url` is no success, after the URL.
std::string Failure(const std::string& url, const Response& r) {
    const std::string where = Shown(url) + ": ";
    if (r.status == 0) {
        return where + r.error;
    }
    const std::string http = "（HTTP " + std::to_string(r.status) + "）";
    switch (r.status) {
        case 401:
            return where + "認証に失敗しました" + http +
                   "。ユーザー名とパスワードを確かめてください。";
        case 403:
            return where + "アクセスを拒否されました" + http +
                   "。URL とユーザー名を確かめてください。";
        case 404:
            return where + "見つかりません" + http + "。URL を確かめてください。";
        case 429:
        case 503:
            return where + "サーバーが混み合っています" + http + "。" +
                   (r.retryAfter.empty() ? std::string("しばらく")
                                         : "Retry-After: " + Shown(r.retryAfter) + " のあと") +
                   "でもう一度実行してください。";
        default:
            return where + "サーバーが HTTP " + std::to_string(r.status) +
                   " を返しました。CalDAV サーバーの URL か確かめてください。";
    }
}

struct Asked {
    Response response;
    Properties answer;  // read when the status was 207
    std::string error;  // why there is no answer; empty when there is
};

// A PROPFIND of what discovery needs. A redirect is an error here: only Look follows one.
Asked Ask(const Transport& send, const std::string& url, const char* depth) {
    Asked asked;
    asked.response =
        send("PROPFIND", url, {kXmlType, std::string("Depth: ") + depth}, PropfindDiscoveryBody());
    if (asked.response.status == 207) {
        asked.answer = ParseProperties(asked.response.body);
        if (!asked.answer.ok) {
            asked.error = Shown(url) +
                          ": サーバーの応答が WebDAV の multistatus ではありません。CalDAV "
                          "サーバーの URL か確かめてください。";
        }
    } else if (IsRedirect(asked.response.status)) {
        asked.error = FollowRedirect(url, asked.response.location, false).error;
    } else {
        asked.error = Failure(url, asked.response);
    }
    return asked;
}

// What the first request learnt of the URL given.
struct Found {
    std::string url;  // what the answer is about
    DavResource resource;
    std::string error;
    long status = 0;       // of an answer that was no success
    bool missing = false;  // nothing there (404)
};

Found Read(const Asked& asked, const std::string& url) {
    Found found;
    found.url = url;
    if (!asked.error.empty()) {
        found.error = asked.error;
        found.status = asked.response.status;
        found.missing = asked.response.status == 404;
        return found;
    }
    const DavResource* resource = Described(asked.answer, url);
    if (!resource) {
        found.error = Shown(url) + ": サーバーの応答にこの URL のことがありません。";
        return found;
    }
    if (resource->status == 404) {  // a 207 whose one response says 404
        Response notFound;
        notFound.status = 404;
        found.error = Failure(url, notFound);
        found.status = 404;
        found.missing = true;
        return found;
    }
    found.resource = *resource;
    return found;
}

// Whether the root would answer what its well-known address did not: anything but no
// connection, a refused login and a busy server.
bool RootMayAnswer(const Response& r) {
    return r.status != 0 && r.status != 401 && r.status != 429 && r.status != 503;
}

// The URL's own properties; for a server's root those of the address its /.well-known/caldav
// names, or when it names none, of the root.
Found Look(const Transport& send, const std::string& start) {
    if (UrlPath(start) == "/") {
        if (const std::optional<std::string> wellKnown =
                ResolveOnServer(start, "/.well-known/caldav")) {
            const Asked asked = Ask(send, *wellKnown, "0");
            if (IsRedirect(asked.response.status)) {
                const Redirect redirect = FollowRedirect(*wellKnown, asked.response.location, true);
                if (!redirect.next) {
                    return Failed<Found>(redirect.error, asked.response.status);
                }
                return Read(Ask(send, *redirect.next, "0"), *redirect.next);
            }
            if (asked.error.empty() || !RootMayAnswer(asked.response)) {
                return Read(asked, *wellKnown);
            }
        }
    }
    return Read(Ask(send, start, "0"), start);
}

// What to say when the server points to `located` as `what` (from the answer about `base`).
std::string Pointed(const char* what, const Located& located, const std::string& base,
                    std::string_view href) {
    if (located.where == Located::Where::Elsewhere) {
        return std::string(what) + "は別のサーバー（" + Shown(located.url) +
               "）にあるため、パスワードを送らないようここで止めます。そのサーバーを信頼できる"
               "なら、その URL を --url に指定してください。";
    }
    return Shown(base) + ": サーバーが答えた" + what + "のアドレス「" + Shown(href) +
           "」は使えません。";
}

struct Home {
    std::string url;  // ending in "/"
    std::string error;
    long status = 0;
};

// The calendar home of the principal that `found` names, or is.
Home HomeOf(const Transport& send, const Found& found) {
    const DavResource* principal = &found.resource;
    std::string at = found.url;
    Asked asked;  // the principal's answer, when it had to be asked
    if (principal->calendarHomes.empty()) {
        if (!principal->principal) {
            return Failed<Home>(Shown(found.url) +
                                ": サーバーがユーザーのプリンシパル（current-user-principal）を答え"
                                "ません。カレンダーの URL を --url に指定してください。");
        }
        const Located located = Locate(found.url, *principal->principal);
        if (located.where != Located::Where::Here) {
            return Failed<Home>(
                Pointed("ユーザーのプリンシパル", located, found.url, *principal->principal));
        }
        asked = Ask(send, located.url, "0");
        if (!asked.error.empty()) {
            return Failed<Home>(asked.error, asked.response.status);
        }
        principal = Described(asked.answer, located.url);
        at = located.url;
        if (!principal || principal->calendarHomes.empty()) {
            return Failed<Home>(Shown(at) +
                                ": ユーザーのプリンシパルにカレンダーのホーム（calendar-home-set）"
                                "がありません。カレンダーの URL を --url に指定してください。");
        }
    }
    const std::string& href = principal->calendarHomes.front();
    const Located home = Locate(at, href);
    if (home.where != Located::Where::Here) {
        return Failed<Home>(Pointed("カレンダーのホーム", home, at, href));
    }
    Home result;
    result.url = CollectionUrl(home.url);
    return result;
}

// Why an answer to a MKCALENDAR of `url` is no new calendar.
std::string NotMade(const std::string& url, const Response& r) {
    if (r.status == 405 || r.status == 409) {
        return Shown(url) + ": カレンダーを作れません（HTTP " + std::to_string(r.status) +
               "）。同じ名前のものがすでにあるか、ここには作れません。--calendar でほかの名前を"
               "指定してください。";
    }
    const std::string why = Failure(url, r);
    return "カレンダーを作れません。" + why;
}

// A new calendar named `name` in `home`.
Discovered Make(const Transport& send, const std::string& home, const std::string& name,
                const std::string& displayName, Create create) {
    if (const std::optional<std::string> problem = CheckCalendarName(name)) {
        return Failed<Discovered>(*problem);
    }
    const std::string url = home + EscapedSegment(name) + "/";
    if (create == Create::DryRun) {
        return Took(url, true);
    }
    const Response r = send("MKCALENDAR", url, {kXmlType}, MkcalendarBody(displayName));
    if (r.status != 201) {
        return Failed<Discovered>(NotMade(url, r), r.status);
    }
    return Took(url, true);
}

// The calendar chosen from the home's, or made there.
Discovered InHome(const Transport& send, const std::string& home,
                  const std::optional<std::string>& calendar, Create create) {
    const Asked listed = Ask(send, home, "1");
    if (!listed.error.empty()) {
        return Failed<Discovered>(listed.error, listed.response.status);
    }
    const std::vector<CalendarInfo> calendars = ListedCalendars(listed.answer, home);
    const Choice choice = ChooseCalendar(calendars, calendar, create != Create::No);
    if (choice.index) {
        return Took(calendars[*choice.index].url);
    }
    if (!choice.error.empty()) {
        return Failed<Discovered>(choice.error);
    }
    return Make(send, home, choice.create,
                calendar ? choice.create : std::string(kDefaultCalendarDisplayName), create);
}

// The URL given names nothing: a calendar not made yet, when what holds it is the home.
Discovered Missing(const Transport& send, const Found& found, Create create) {
    const std::string parent = Parent(found.url);
    const Found above = Look(send, parent);
    if (above.missing || (above.error.empty() && above.resource.calendar)) {
        return Failed<Discovered>(found.error, 404);
    }
    if (!above.error.empty()) {
        return Failed<Discovered>(above.error, above.status);
    }
    const Home home = HomeOf(send, above);
    if (!home.error.empty()) {
        return Failed<Discovered>(home.error, home.status);
    }
    if (!SameCollection(home.url, parent)) {
        return Failed<Discovered>(found.error, 404);
    }
    const std::string name = LastSegment(found.url);
    if (create == Create::No) {
        return Failed<Discovered>(
            Shown(found.url) +
                ": カレンダーがありません（HTTP 404）。作るには --create を付けてください。",
            404);
    }
    return Make(send, home.url, name, name, create);
}

}  // namespace

Located Locate(const std::string& base, std::string_view href) {
    if (const std::optional<std::string> here = ResolveOnServer(base, href)) {
        return {Located::Where::Here, *here};
    }
    const std::optional<std::string> absolute = AbsoluteUrl(base, href);
    if (absolute && !SameServer(base, *absolute)) {
        return {Located::Where::Elsewhere, *absolute};
    }
    return {Located::Where::Unusable, absolute.value_or(std::string())};
}

Redirect FollowRedirect(const std::string& from, std::string_view location, bool wellKnown) {
    const std::string shown = Shown(location);
    if (location.empty()) {
        return Failed<Redirect>(
            Shown(from) +
            ": サーバーが転送先（Location）のない転送を返しました。URL を確かめて"
            "ください。");
    }
    if (!wellKnown) {
        return Failed<Redirect>(
            Shown(from) + ": サーバーが「" +
            Shown(AbsoluteUrl(from, location).value_or(std::string(location))) +
            "」への転送を返しましたが、転送には従いません。そこが正しい場所なら、"
            "その URL を --url に指定してください。");
    }
    const Located located = Locate(from, location);
    switch (located.where) {
        case Located::Where::Here:
            return Redirect{located.url, {}};
        case Located::Where::Elsewhere:
            return Failed<Redirect>(
                Shown(from) + " は別のサーバー（" + Shown(located.url) +
                "）を指しているため、パスワードを送らないようここで止めます。その"
                "サーバーを信頼できるなら、その URL を --url に指定してください。");
        case Located::Where::Unusable:
            break;
    }
    return Failed<Redirect>(Shown(from) + ": サーバーが答えた転送先「" + shown +
                            "」は使えません。");
}

const DavResource* Described(const Properties& answer, const std::string& url) {
    for (const DavResource& resource : answer.resources) {
        // An href is compared as the server's own path, as a request line would carry it.
        const std::optional<std::string> named = ResolveOnServer(url, resource.href);
        if (named && SameCollection(*named, url)) {
            return &resource;
        }
    }
    return answer.resources.size() == 1 ? &answer.resources.front() : nullptr;
}

bool HoldsEvents(const DavResource& resource) {
    return resource.calendar &&
           (!resource.componentsGiven ||
            std::any_of(resource.components.begin(), resource.components.end(),
                        [](const std::string& c) { return strcasecmp(c.c_str(), "VEVENT") == 0; }));
}

std::vector<CalendarInfo> ListedCalendars(const Properties& answer, const std::string& home) {
    std::vector<CalendarInfo> calendars;
    const size_t depth = Depth(UrlPath(home));
    for (const DavResource& resource : answer.resources) {
        if (!resource.calendar || resource.status == 404) {
            continue;
        }
        const std::optional<std::string> url = ResolveHref(home, resource.href);
        if (!url) {
            continue;  // the home itself, or outside it
        }
        if (Depth(UrlPath(*url)) != depth + 1) {
            continue;  // a member's member: Depth 1 lists none
        }
        CalendarInfo info{CollectionUrl(*url), LastSegment(*url), resource.displayName,
                          HoldsEvents(resource)};
        if (std::none_of(calendars.begin(), calendars.end(),
                         [&](const CalendarInfo& c) { return c.url == info.url; })) {
            calendars.push_back(std::move(info));
        }
    }
    return calendars;
}

bool Names(const CalendarInfo& calendar, const std::string& name) {
    return calendar.name == name || calendar.displayName == name;
}

namespace {

Choice Chosen(size_t index) {
    return Choice{index, {}, {}};
}

// "work（仕事）、home": each calendar by its name, and its display name when that differs.
std::string Listed(const std::vector<const CalendarInfo*>& calendars) {
    constexpr size_t kListed = 20;
    std::string text;
    for (size_t i = 0; i < calendars.size() && i < kListed; ++i) {
        const CalendarInfo& c = *calendars[i];
        text += (i ? "、" : "") + Shown(c.name);
        if (!c.displayName.empty() && c.displayName != c.name) {
            text += "（" + Shown(c.displayName) + "）";
        }
    }
    if (calendars.size() > kListed) {
        text += " ほか " + std::to_string(calendars.size() - kListed) + " 個";
    }
    return text;
}

}  // namespace

Choice ChooseCalendar(const std::vector<CalendarInfo>& calendars,
                      const std::optional<std::string>& name, bool create) {
    std::vector<const CalendarInfo*> events;
    for (const CalendarInfo& c : calendars) {
        if (c.events) {
            events.push_back(&c);
        }
    }
    const std::optional<std::string> wanted = name ? name
                                              : create
                                                  ? std::optional<std::string>(kDefaultCalendarName)
                                                  : std::nullopt;
    if (!wanted) {
        if (events.size() == 1) {
            return Chosen(size_t(events.front() - calendars.data()));
        }
        if (events.empty()) {
            return Failed<Choice>(
                "予定を入れられるカレンダーがありません。作るには --create を付けて"
                "ください。");
        }
        return Failed<Choice>("カレンダーが " + std::to_string(events.size()) + " 個あります: " +
                              Listed(events) + "。使うものを --calendar で指定してください。");
    }
    // The last segment names one calendar at most; a display name may name several.
    for (const CalendarInfo& c : calendars) {
        if (c.name == *wanted) {
            if (!c.events) {
                return Failed<Choice>("カレンダー「" + Shown(c.name) +
                                      "」には予定（VEVENT）を入れられません。ほかのカレンダーを "
                                      "--calendar で指定してください。");
            }
            return Chosen(size_t(&c - calendars.data()));
        }
    }
    std::vector<const CalendarInfo*> shown;
    for (const CalendarInfo* c : events) {
        if (c->displayName == *wanted) {
            shown.push_back(c);
        }
    }
    if (shown.size() == 1) {
        return Chosen(size_t(shown.front() - calendars.data()));
    }
    if (shown.size() > 1) {
        return Failed<Choice>("表示名が「" + Shown(*wanted) + "」のカレンダーが " +
                              std::to_string(shown.size()) + " 個あります: " + Listed(shown) +
                              "。--calendar には名前のほうを指定してください。");
    }
    if (create) {
        return Choice{std::nullopt, *wanted, {}};
    }
    return Failed<Choice>("カレンダー「" + Shown(*wanted) + "」がありません" +
                          (events.empty() ? std::string() : "（あるのは " + Listed(events) + "）") +
                          "。作るには --create を付けてください。");
}

std::optional<std::string> CheckCalendarName(const std::string& name) {
    const std::string shown = "「" + Shown(name) + "」";
    if (name.empty() || name == "." || name == "..") {
        return "カレンダーの名前" + shown + "は使えません。";
    }
    if (name.size() > kMaxCalendarNameBytes) {
        return "カレンダーの名前" + shown + "が長すぎます（" +
               std::to_string(kMaxCalendarNameBytes) + " バイトまで）。";
    }
    // Escaped text equal to itself is UTF-8 without control characters.
    const bool plain =
        EscapeUntrusted(name) == name && std::all_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80 || IsUnreserved(c);
        });
    if (!plain) {
        return "カレンダーの名前" + shown +
               "は使えません。英数字と「-」「.」「_」「~」、日本語などの文字で指定してください。";
    }
    return std::nullopt;
}

Discovered Discover(const Transport& send, const std::string& url,
                    const std::optional<std::string>& calendar, Create create) {
    const Found found = Look(send, CollectionUrl(url));
    if (found.missing && !calendar && UrlPath(found.url) != "/") {
        return Missing(send, found, create);
    }
    if (!found.error.empty()) {
        return Failed<Discovered>(found.error, found.status);
    }
    if (found.resource.calendar) {
        CalendarInfo info{CollectionUrl(found.url), LastSegment(found.url),
                          found.resource.displayName, HoldsEvents(found.resource)};
        if (!info.events) {
            return Failed<Discovered>(
                Shown(found.url) +
                ": 予定（VEVENT）を入れられないカレンダーです。予定のカレンダーの "
                "URL を指定してください。");
        }
        if (calendar && !Names(info, *calendar)) {
            return Failed<Discovered>(
                Shown(found.url) + " はカレンダー「" + Shown(info.name) + "」です。「" +
                Shown(*calendar) + "」を使うには、サーバーのアドレスを --url に指定してください。");
        }
        return Took(info.url);
    }
    const Home home = HomeOf(send, found);
    if (!home.error.empty()) {
        return Failed<Discovered>(home.error, home.status);
    }
    return InHome(send, home.url, calendar, create);
}

}  // namespace nemiro::sync
