#include "sync/dav.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string_view>

namespace nemiro::sync {

namespace {

constexpr char kDav[] = "DAV:";
constexpr char kCalDav[] = "urn:ietf:params:xml:ns:caldav";

struct UrlParts {
    std::string scheme, host, path;
    bool password = false;
};

std::optional<UrlParts> SplitUrl(const std::string& url) {
    CURLU* u = curl_url();
    std::optional<UrlParts> parts;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *path = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
            parts = UrlParts{scheme, host, path, false};
            char* password = nullptr;
            parts->password = curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
            curl_free(password);
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(path);
    }
    curl_url_cleanup(u);
    return parts;
}

bool IsLoopback(std::string host) {
    if (host == "localhost") {
        return true;
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body->size() + bytes > kMaxResponseBytes) {
        return 0;  // curl stops with a write error
    }
    body->append(data, bytes);
    return bytes;
}

// The headers a sync needs: the ETag of what it wrote and how long a busy server asks it to wait.
size_t KeepHeaders(char* data, size_t size, size_t count, void* user) {
    const std::string_view line(data, size * count);
    auto* response = static_cast<Response*>(user);
    auto value = [&](std::string_view name) -> std::optional<std::string> {
        if (line.size() <= name.size() ||
            strncasecmp(line.data(), name.data(), name.size()) != 0) {
            return std::nullopt;
        }
        std::string_view v = line.substr(name.size());
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
            v.remove_prefix(1);
        }
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) {
            v.remove_suffix(1);
        }
        return std::string(v);
    };
    if (std::optional<std::string> etag = value("etag:")) {
        response->etag = std::move(*etag);
    } else if (std::optional<std::string> wait = value("retry-after:")) {
        response->retryAfter = std::move(*wait);
    }
    return size * count;
}

bool Is(const xmlNode* node, const char* ns, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* Child(const xmlNode* node, const char* ns, const char* name) {
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (Is(c, ns, name)) {
            return c;
        }
    }
    return nullptr;
}

std::string Text(const xmlNode* node) {
    if (!node) {
        return {};
    }
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// "HTTP/1.1 200 OK" → 200.
long StatusCode(const std::string& line) {
    const size_t space = line.find(' ');
    return space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
}

const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

struct Document {
    xmlDocPtr doc;
    xmlNodePtr root;
    xmlNsPtr dav;
};

Document NewDocument(const char* ns, const char* name) {
    Document d;
    d.doc = xmlNewDoc(X("1.0"));
    d.root = xmlNewNode(nullptr, X(name));
    xmlDocSetRootElement(d.doc, d.root);
    d.dav = xmlNewNs(d.root, X(kDav), X("d"));
    if (std::strcmp(ns, kDav) == 0) {
        xmlSetNs(d.root, d.dav);
    } else {
        xmlSetNs(d.root, xmlNewNs(d.root, X(ns), X("c")));
    }
    return d;
}

std::string Finish(Document& d) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(d.doc, &text, &size, "UTF-8");
    std::string body(reinterpret_cast<const char*>(text), size_t(size));
    xmlFree(text);
    xmlFreeDoc(d.doc);
    return body;
}

}  // namespace

std::optional<std::string> CheckCollectionUrl(const std::string& url) {
    const std::optional<UrlParts> parts = SplitUrl(url);
    if (!parts) {
        return "「" + url + "」は URL ではありません。";
    }
    if (parts->password) {
        return "URL にパスワードを書かないでください（~/.netrc か --password-command "
               "を使います）。";
    }
    if (parts->scheme == "https") {
        return std::nullopt;
    }
    if (parts->scheme == "http") {
        if (IsLoopback(parts->host)) {
            return std::nullopt;
        }
        return "暗号化されない http:// はこのコンピューターのサーバー（127.0.0.1 など）にだけ"
               "使えます。https:// の URL を指定してください。";
    }
    return "URL は https:// か http:// で始めてください。";
}

std::string CollectionUrl(std::string url) {
    // As libcurl writes it, as it writes the hrefs it resolves, so that they compare.
    CURLU* u = curl_url();
    char* normal = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &normal, 0) == CURLUE_OK) {
        url = normal;
    }
    curl_free(normal);
    curl_url_cleanup(u);
    if (url.empty() || url.back() != '/') {
        url += '/';
    }
    return url;
}

std::string UrlPath(const std::string& url) {
    const std::optional<UrlParts> parts = SplitUrl(url);
    return parts ? parts->path : std::string();
}

struct Connection::Handle {
    CURL* curl = nullptr;
    std::string userPassword;
};

Connection::Connection(std::string collectionUrl)
    : handle_(std::make_unique<Handle>()), collection_(std::move(collectionUrl)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    handle_->curl = curl_easy_init();
    CURL* c = handle_->curl;
    curl_easy_setopt(c, CURLOPT_NETRC, long(CURL_NETRC_OPTIONAL));
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    // A stalled server: less than a byte a second for a minute ends the request.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxResponseBytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "nemiro-cli");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, KeepHeaders);
}

Connection::~Connection() {
    if (handle_->curl) {
        curl_easy_cleanup(handle_->curl);
    }
    // The password is not left in memory that is given back.
    std::fill(handle_->userPassword.begin(), handle_->userPassword.end(), '\0');
}

void Connection::SetCredentials(const Credentials& credentials) {
    // Without a password, ~/.netrc gives both the login and the password: libcurl takes
    // nothing from it once a user name is set.
    CURL* c = handle_->curl;
    if (credentials.password) {
        curl_easy_setopt(c, CURLOPT_USERNAME, credentials.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, credentials.password->c_str());
    }
}

std::optional<std::string> Connection::Resolve(const std::string& href) const {
    if (href.empty()) {
        return collection_;
    }
    CURLU* u = curl_url();
    std::optional<std::string> result;
    char* full = nullptr;
    if (curl_url_set(u, CURLUPART_URL, collection_.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, href.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
        const std::string url = full;
        // Only what lies in the collection: an answer never sends a request elsewhere.
        if (url.size() > collection_.size() &&
            url.compare(0, collection_.size(), collection_) == 0 &&
            url.find("/..", collection_.size() - 1) == std::string::npos) {
            result = url;
        }
    }
    curl_free(full);
    curl_url_cleanup(u);
    return result;
}

Response Connection::Send(const std::string& method, const std::string& href,
                          const std::vector<std::string>& headers, const std::string& body) {
    Response response;
    const std::optional<std::string> url = Resolve(href);
    if (!url) {
        response.error = "コレクションの外のアドレスです。";
        return response;
    }
    CURL* c = handle_->curl;
    curl_slist* list = nullptr;
    for (const std::string& header : headers) {
        list = curl_slist_append(list, header.c_str());
    }
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url->c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
    if (method == "GET" || method == "DELETE") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    }
    ++requests_;
    const CURLcode code = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    if (code != CURLE_OK) {
        response.error =
            code == CURLE_WRITE_ERROR || code == CURLE_FILESIZE_EXCEEDED
                ? std::string("サーバーの応答が大きすぎます。")
                : std::string("サーバーに接続できません（") + curl_easy_strerror(code) + "）。";
        response.body.clear();
        return response;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

Multistatus ParseMultistatus(const std::string& body) {
    Multistatus result;
    // No network, no entity expansion, no DTD: the answer is data only.
    xmlDocPtr doc = xmlReadMemory(body.data(), int(body.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        return result;
    }
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (root && Is(root, kDav, "multistatus")) {
        result.ok = true;
        for (const xmlNode* r = root->children; r; r = r->next) {
            if (Is(r, kDav, "sync-token")) {
                result.syncToken = Text(r);
            }
            if (!Is(r, kDav, "response")) {
                continue;
            }
            DavItem item;
            item.href = Text(Child(r, kDav, "href"));
            if (const xmlNode* status = Child(r, kDav, "status")) {
                item.removed = StatusCode(Text(status)) == 404;
            }
            for (const xmlNode* p = r->children; p; p = p->next) {
                if (!Is(p, kDav, "propstat") || StatusCode(Text(Child(p, kDav, "status"))) != 200) {
                    continue;
                }
                if (const xmlNode* prop = Child(p, kDav, "prop")) {
                    if (const xmlNode* etag = Child(prop, kDav, "getetag")) {
                        item.etag = Text(etag);
                    }
                    if (const xmlNode* data = Child(prop, kCalDav, "calendar-data")) {
                        item.calendarData = Text(data);
                    }
                    if (const xmlNode* type = Child(prop, kDav, "resourcetype");
                        type && Child(type, kDav, "collection")) {
                        item.href.clear();  // the collection itself
                    }
                }
            }
            if (!item.href.empty()) {
                result.items.push_back(std::move(item));
            }
        }
    }
    xmlFreeDoc(doc);
    return result;
}

std::string SyncCollectionBody(const std::string& token) {
    Document d = NewDocument(kDav, "sync-collection");
    xmlNewTextChild(d.root, d.dav, X("sync-token"), X(token.c_str()));
    xmlNewTextChild(d.root, d.dav, X("sync-level"), X("1"));
    xmlNodePtr prop = xmlNewChild(d.root, d.dav, X("prop"), nullptr);
    xmlNewChild(prop, d.dav, X("getetag"), nullptr);
    return Finish(d);
}

std::string PropfindEtagsBody() {
    Document d = NewDocument(kDav, "propfind");
    xmlNodePtr prop = xmlNewChild(d.root, d.dav, X("prop"), nullptr);
    xmlNewChild(prop, d.dav, X("getetag"), nullptr);
    xmlNewChild(prop, d.dav, X("resourcetype"), nullptr);
    return Finish(d);
}

std::string MultigetBody(const std::vector<std::string>& hrefs) {
    Document d = NewDocument(kCalDav, "calendar-multiget");
    xmlNodePtr prop = xmlNewChild(d.root, d.dav, X("prop"), nullptr);
    xmlNewChild(prop, d.dav, X("getetag"), nullptr);
    xmlNewChild(prop, d.root->ns, X("calendar-data"), nullptr);
    for (const std::string& href : hrefs) {
        xmlNewTextChild(d.root, d.dav, X("href"), X(href.c_str()));
    }
    return Finish(d);
}

}  // namespace nemiro::sync
