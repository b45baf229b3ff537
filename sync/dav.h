#pragma once

// CalDAV over libcurl and libxml2: one connection kept open for a whole sync, requests with
// preconditions, and the multistatus answers read into plain values.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nemiro::sync {

// No answer of a server is read beyond this: a calendar of many thousand events is far less.
inline constexpr size_t kMaxResponseBytes = size_t(64) << 20;

struct Response {
    long status = 0;    // 0: no answer (see error)
    std::string error;  // why there was no answer, in Japanese
    std::string etag;   // the ETag header, when there was one
    std::string retryAfter;  // the Retry-After header of a 429 or 503, as the server wrote it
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
    // A method on an href (or the collection for an empty one), with extra header lines.
    Response Send(const std::string& method, const std::string& href,
                  const std::vector<std::string>& headers, const std::string& body);
    // The absolute URL of an href, or nothing when it lies outside the collection.
    std::optional<std::string> Resolve(const std::string& href) const;
    int requests() const { return requests_; }

private:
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

struct DavItem {
    std::string href;
    std::string etag;
    std::string calendarData;
    bool removed = false;  // a 404 in a sync report
};
struct Multistatus {
    std::vector<DavItem> items;
    std::string syncToken;
    bool ok = false;  // the body was a DAV multistatus
};
Multistatus ParseMultistatus(const std::string& body);

// Request bodies.
std::string SyncCollectionBody(const std::string& token);
std::string PropfindEtagsBody();
std::string MultigetBody(const std::vector<std::string>& hrefs);

}  // namespace nemiro::sync
