#pragma once

// CalDAV over libcurl and libxml2: one connection kept open for a whole sync, requests with
// preconditions, and the multistatus answers read into plain values.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nemiro::sync {

// No answer of a server is read beyond this: a calendar of many thousand events is far less.
inline constexpr size_t kMaxResponseBytes = size_t(64) << 20;

// Deadlines of each request. A server that accepts no connection is given up quickly; one that
// sends nothing for a minute has stalled. The total bounds one that trickles a byte a second,
// which the stall limit alone would let hold a run for days; the largest answer a sync asks for
// (the ETags of every event, a few megabytes) takes seconds on any line.
inline constexpr std::chrono::seconds kConnectTimeout{20};
inline constexpr long kStallBytesPerSecond = 1;
inline constexpr std::chrono::seconds kStallTime{60};
inline constexpr std::chrono::minutes kRequestTimeout{5};

// What a server names is bounded before it is kept or sent back: an ETag travels in an
// If-Match header, an href in a request line and the state file, a token in a request body
// and the state file. Real ones are tens of bytes.
inline constexpr size_t kMaxEntityTagBytes = 256;
inline constexpr size_t kMaxHrefBytes = 8192;
inline constexpr size_t kMaxSyncTokenBytes = 8192;

// An HTTP entity-tag (RFC 7232): an optional "W/", then a quoted string of visible ASCII but
// the quote, or bytes from 0x80; at most kMaxEntityTagBytes. Nothing else may go into an
// If-Match header: a CR or LF there would add headers of the server's choosing.
bool IsEntityTag(std::string_view text);

// The absolute URL of an href when it names something inside the collection, else nothing:
// the same scheme, host and port, no user, query or fragment, a path under the collection's
// (compared segment by segment with percent-escapes decoded) with no "." or ".." segment in
// any spelling (%2e%2E, ..%2F, ..\), no control character, and not the collection itself.
// Literal dot segments are resolved away first, as libcurl resolves any URL ("sub/../a.ics" is
// "a.ics"). Every href of an answer and of the state goes through this before it is used.
std::optional<std::string> ResolveHref(std::string_view collectionUrl, std::string_view href);

// libcurl's failure `code` (a CURLcode) as a sentence in Japanese by its cause, with curl's
// own `detail` (escaped) in parentheses at the end.
std::string DescribeCurlFailure(int code, std::string_view detail);

// A file of certificates to trust is read whole up to this; real ones are a few kilobytes.
inline constexpr size_t kMaxCertificateBytes = size_t(1) << 20;

// Why `pem` cannot be a calendar's trust anchors (--ca-cert), in Japanese; nothing when it can:
// one or more whole PEM certificates, with any text between them. A private key, a request or
// anything else in a PEM block is refused, as is a certificate in DER: the text is kept in the
// state beside the data files, and a key has no business there.
std::optional<std::string> CheckCertificatePem(std::string_view pem);

struct Response {
    long status = 0;           // 0: no answer (see error)
    std::string error;         // why there was no answer, in Japanese
    bool timedOut = false;     // no answer within the deadlines: the next request would wait too
    std::string etag;          // the ETag header, when it was an entity-tag
    bool etagRefused = false;  // an ETag header that was none: not kept
    std::string retryAfter;    // the Retry-After header of a 429 or 503, as the server wrote it
    std::string location;      // the Location header, as written; dropped beyond kMaxHrefBytes
    std::string body;
};

struct Credentials {
    std::string user;
    std::optional<std::string> password;  // else ~/.netrc, if it names the host
};

class Connection {
public:
    explicit Connection(std::string collectionUrl);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void SetCredentials(const Credentials& credentials);
    // The certificates of `pem` (as CheckCertificatePem takes them: a CA's, or the server's own)
    // as the only trust anchors of this connection, the system's set aside: a house server with
    // a certificate of its own. An empty `pem` changes nothing. Verification stays on either way.
    void SetTrust(const std::string& pem);
    // A method on an href (or the collection for an empty one, for REPORT and PROPFIND only),
    // with extra header lines. An href that Resolve refuses, or a header line holding a CR,
    // LF or NUL, is not sent: the Response says why.
    Response Send(const std::string& method, const std::string& href,
                  const std::vector<std::string>& headers, const std::string& body);
    // A method on an absolute URL on the server this connection was made for (as
    // ResolveOnServer takes it against the connection's URL), for finding the calendar before
    // its collection is known. Anything else is not sent: the Response says why.
    Response SendTo(const std::string& method, const std::string& url,
                    const std::vector<std::string>& headers, const std::string& body);
    // ResolveHref against this connection's collection.
    std::optional<std::string> Resolve(const std::string& href) const;
    int requests() const { return requests_; }

private:
    Response Perform(const std::string& method, const std::string& url,
                     const std::vector<std::string>& headers, const std::string& body);
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string collection_;
    int requests_ = 0;
};

// Why the collection's URL cannot be used (not http or https, plain http to another host than
// this computer), or nothing.
std::optional<std::string> CheckCollectionUrl(const std::string& url);
// The URL ending in "/", as collections are named.
std::string CollectionUrl(std::string url);
// The path of a URL ("/user/calendar/"), empty when it is none.
std::string UrlPath(const std::string& url);

// Whether two URLs name the same server: the scheme and host without case, and the port, a
// missing one as its scheme's default.
bool SameServer(std::string_view a, std::string_view b);
// An href resolved against `base` as libcurl does, on whatever server: only to say where a
// server points. Nothing when it is no http or https URL, holds a control character or is
// longer than kMaxHrefBytes.
std::optional<std::string> AbsoluteUrl(std::string_view base, std::string_view href);
// The absolute URL of an href on base's server, else nothing: the same scheme, host and port,
// the same user (none), no query or fragment, no "." or ".." segment in any spelling, no
// malformed escape and no control character. What discovery follows goes through this.
std::optional<std::string> ResolveOnServer(std::string_view base, std::string_view href);

struct DavItem {
    std::string href;
    std::string etag;
    std::string calendarData;
    bool removed = false;  // a 404 in a sync report
    // Why the item cannot be used (an ETag that is no entity-tag, an href longer than
    // kMaxHrefBytes), in Japanese; empty when it can. The caller skips such an item and says
    // so: its values are as the server sent them, unchecked.
    std::string problem;
};
struct Multistatus {
    std::vector<DavItem> items;
    std::string syncToken;
    bool tokenRefused = false;  // longer than kMaxSyncTokenBytes: syncToken is then empty
    bool ok = false;            // the body was a DAV multistatus
};
// A body with a DOCTYPE (and so any entity declaration) or an entity reference is no answer
// (ok false): DAV never needs one, and expanding entities lets a small answer grow without
// bound. Text is read from text and CDATA nodes only.
Multistatus ParseMultistatus(const std::string& body);

// What a PROPFIND for discovery says of each resource, from its propstats of status 200 only,
// read as ParseMultistatus reads (no DOCTYPE, text and CDATA only). Hrefs are as written:
// each goes through ResolveOnServer or ResolveHref before it is used.
struct DavResource {
    std::string href;
    long status = 0;        // the response's own status (404: nothing there), 0 when it has none
    bool calendar = false;  // resourcetype holds C:calendar
    bool componentsGiven = false;         // supported-calendar-component-set was answered
    std::vector<std::string> components;  // its comp names, as written ("VEVENT")
    std::string displayName;
    std::optional<std::string> principal;    // current-user-principal's href
    std::vector<std::string> calendarHomes;  // calendar-home-set's hrefs
};
struct Properties {
    std::vector<DavResource> resources;
    bool ok = false;  // the body was a DAV multistatus
};
Properties ParseProperties(const std::string& body);

// Request bodies.
std::string SyncCollectionBody(const std::string& token);
std::string PropfindEtagsBody();
std::string MultigetBody(const std::vector<std::string>& hrefs);
// What discovery asks of a resource: its type, name, components, principal and calendar home.
std::string PropfindDiscoveryBody();
// A calendar for events only, with a display name.
std::string MkcalendarBody(const std::string& displayName);

}  // namespace nemiro::sync
