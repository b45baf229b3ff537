#pragma once

// Finding the calendar collection from what the person gave as --url: the server's address,
// the principal, the calendar home or the calendar itself (RFC 6764, RFC 4791 section 6.2,
// RFC 5397). The password goes only to the server that was given: whatever the server points
// to elsewhere is named, never asked.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/dav.h"

namespace nemiro::sync {

// A request as the caller sends it, so that its password handling (a password command, the
// terminal after a 401) and its trust in the server's certificate apply. `url` is absolute.
using Transport =
    std::function<Response(const std::string& method, const std::string& url,
                           const std::vector<std::string>& headers, const std::string& body)>;

// The calendar made when --create is given without --calendar.
inline constexpr char kDefaultCalendarName[] = "nemiro";
inline constexpr char kDefaultCalendarDisplayName[] = "ネミロ";
// A name given for a new calendar is at most this long: it becomes a path segment.
inline constexpr size_t kMaxCalendarNameBytes = 100;

// Where an href of the server's points, judged against the URL whose answer held it.
struct Located {
    enum class Where {
        Here,       // on the server given, and usable as it is
        Elsewhere,  // another scheme, host or port: named, never asked
        Unusable,   // no URL, or one on this server with a user, query, dot segment...
    };
    Where where = Where::Unusable;
    std::string url;  // absolute; for Elsewhere only to be named (escaped)
};
Located Locate(const std::string& base, std::string_view href);

// What a redirect from `from` leads to: the URL to ask next, or why it is not followed (one
// line, naming where it pointed). Only the first answer to /.well-known/caldav
// (`wellKnown`) is followed, and only on the same server.
struct Redirect {
    std::optional<std::string> next;
    std::string error;
};
Redirect FollowRedirect(const std::string& from, std::string_view location, bool wellKnown);

// The resource a Depth 0 answer describes for `url`: the response whose href names it (a
// trailing "/" aside), else the only one; nothing when there is neither.
const DavResource* Described(const Properties& answer, const std::string& url);
// A calendar that can hold events: a C:calendar whose component set, when given, has VEVENT.
bool HoldsEvents(const DavResource& resource);

struct CalendarInfo {
    std::string url;   // absolute, ending in "/"
    std::string name;  // its last path segment, decoded
    std::string displayName;
    bool events = false;  // HoldsEvents
    bool operator==(const CalendarInfo&) const = default;
};
// The calendars of a calendar home's Depth 1 answer: its members one segment below it that are
// calendars, each once. The home itself, addresses outside it and other collections are left.
std::vector<CalendarInfo> ListedCalendars(const Properties& answer, const std::string& home);

// Whether `name` (from --calendar) names the calendar: its last path segment or its display
// name.
bool Names(const CalendarInfo& calendar, const std::string& name);

// Which calendar of a home a run takes. With a name (--calendar, or kDefaultCalendarName under
// --create) the one whose last segment is that name, else the only one whose display name is;
// without, the only calendar of events. `create` makes a missing named one instead.
struct Choice {
    std::optional<size_t> index;  // into the list
    std::string create;           // else the name of the calendar to make
    std::string error;            // else why neither, in Japanese, one line
};
Choice ChooseCalendar(const std::vector<CalendarInfo>& calendars,
                      const std::optional<std::string>& name, bool create);

// Why `name` cannot be a new calendar's path segment (empty, "." or "..", longer than
// kMaxCalendarNameBytes, not UTF-8, or an ASCII character other than letters, digits and
// "-._~"), or nothing.
std::optional<std::string> CheckCalendarName(const std::string& name);

// What --create asks for: nothing, the missing calendar made, or under --dry-run only said.
enum class Create { No, Yes, DryRun };

struct Discovered {
    std::string url;       // the calendar collection, ending in "/"; empty when none was found
    std::string error;     // else why, in Japanese, one line, saying what to do
    bool created = false;  // made by this call (under DryRun: would be made at `url`)
    long status = 0;       // the HTTP status of the answer that stopped it, when one did
};

// The calendar collection for `url` (checked by CheckCollectionUrl), found through `send`:
// the URL itself when it is a calendar of events; else its principal, the principal's calendar
// home and the home's calendars, one of them chosen by `calendar`, or made under `create`.
// Only the answer to /.well-known/caldav may redirect, once, on the same server; nothing is
// asked of another scheme, host or port than the URL's.
Discovered Discover(const Transport& send, const std::string& url,
                    const std::optional<std::string>& calendar, Create create);

}  // namespace nemiro::sync
