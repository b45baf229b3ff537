#include "sync/dav.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "core/escape.h"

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

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// A part of a URL as libcurl writes it, or nothing when the URL has none.
std::optional<std::string> Part(CURLU* u, CURLUPart what, unsigned int flags = 0) {
    char* text = nullptr;
    std::optional<std::string> part;
    if (curl_url_get(u, what, &text, flags) == CURLUE_OK && text) {
        part = text;
    }
    curl_free(text);
    return part;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A path segment with its percent-escapes decoded, as a server reads it; nothing when an
// escape is malformed (a server might take it either way).
std::optional<std::string> Decoded(std::string_view segment) {
    std::string text;
    for (size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            text += segment[i];
            continue;
        }
        const int high = i + 2 < segment.size() ? HexDigit(segment[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(segment[i + 2]) : -1;
        if (low < 0) {
            return std::nullopt;
        }
        text += char(high * 16 + low);
        i += 2;
    }
    return text;
}

// "/u/c/a.ics" → "u", "c", "a.ics"; a trailing "/" gives a last empty segment.
std::vector<std::string_view> Segments(std::string_view path) {
    std::vector<std::string_view> segments;
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    for (;;) {
        const size_t slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            return segments;
        }
        path.remove_prefix(slash + 1);
    }
}

// A decoded segment below the collection that a server could take as a step up or in place:
// ".", "..", or either between separators that were escaped ("..%2Fx", "..\\x").
bool IsDotSegment(std::string_view decoded) {
    for (;;) {
        const size_t end = decoded.find_first_of("/\\");
        const std::string_view piece = decoded.substr(0, end);
        if (piece == "." || piece == "..") {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        decoded.remove_prefix(end + 1);
    }
}

// Scheme and host compare without case, the rest exactly.
bool Same(CURLU* a, CURLU* b, CURLUPart part, unsigned int flags = 0) {
    const std::optional<std::string> x = Part(a, part, flags), y = Part(b, part, flags);
    if (!x || !y) {
        return !x && !y;
    }
    return part == CURLUPART_SCHEME || part == CURLUPART_HOST
               ? strcasecmp(x->c_str(), y->c_str()) == 0
               : *x == *y;
}

// Whether the resolved URL `u` lies inside the collection `base` (both parsed by libcurl,
// which has already removed the literal dot segments).
bool Inside(CURLU* base, CURLU* u) {
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_USER, CURLUPART_PASSWORD,
                           CURLUPART_OPTIONS}) {
        if (!Same(base, u, part)) {
            return false;
        }
    }
    if (!Same(base, u, CURLUPART_PORT, CURLU_DEFAULT_PORT) || Part(u, CURLUPART_QUERY) ||
        Part(u, CURLUPART_FRAGMENT)) {
        return false;
    }
    const std::optional<std::string> basePath = Part(base, CURLUPART_PATH);
    const std::optional<std::string> path = Part(u, CURLUPART_PATH);
    if (!basePath || !path) {
        return false;
    }
    std::vector<std::string_view> collection = Segments(*basePath);
    if (collection.back().empty()) {
        collection.pop_back();  // the collection's own trailing "/"
    }
    const std::vector<std::string_view> segments = Segments(*path);
    if (segments.size() <= collection.size()) {
        return false;
    }
    bool names = false;  // something below the collection, not the collection itself
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::optional<std::string> decoded = Decoded(segments[i]);
        if (!decoded) {
            return false;
        }
        if (i < collection.size()) {
            if (decoded != Decoded(collection[i])) {
                return false;
            }
            continue;
        }
        if (IsDotSegment(*decoded) || std::any_of(decoded->begin(), decoded->end(), [](char c) {
                return IsControl(static_cast<unsigned char>(c));
            })) {
            return false;
        }
        names = names || !decoded->empty();
    }
    return names;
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
        if (line.size() <= name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) {
            return std::nullopt;
        }
        std::string_view v = line.substr(name.size());
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
            v.remove_prefix(1);
        }
        while (!v.empty() &&
               (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
            v.remove_suffix(1);
        }
        return std::string(v);
    };
    if (std::optional<std::string> etag = value("etag:")) {
        if (IsEntityTag(*etag)) {  // anything else would be sent back in If-Match as it is
            response->etag = std::move(*etag);
        } else {
            response->etagRefused = true;
        }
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

// The element's own text and CDATA, nothing else: xmlNodeGetContent would expand entities.
std::string Text(const xmlNode* node) {
    std::string text;
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
            text += reinterpret_cast<const char*>(c->content);
        }
    }
    return text;
}

// Whether the tree holds an entity reference or a DTD anywhere. With the DOCTYPE refused at
// the parser none can be there, so this only guards that refusal. An entity reference is not
// text: a value read without its part could name another resource, so the whole answer is
// refused rather than guessing which of its elements one spoils.
bool HoldsEntityOrDtd(const xmlNode* node) {
    while (node) {
        if (node->type == XML_ENTITY_REF_NODE || node->type == XML_ENTITY_NODE ||
            node->type == XML_ENTITY_DECL || node->type == XML_DTD_NODE) {
            return true;
        }
        if (node->children && node->type == XML_ELEMENT_NODE) {
            node = node->children;
            continue;
        }
        while (node && !node->next) {
            node = node->parent && node->parent->type == XML_ELEMENT_NODE ? node->parent : nullptr;
        }
        node = node ? node->next : nullptr;
    }
    return false;
}

// Called by the parser at "<!DOCTYPE", before any of its declarations is read.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    *static_cast<bool*>(parser->sax->_private) = true;
    xmlStopParser(parser);
}

// Declarations stand only in a DTD, which the parser never reaches; should one come, it stops.
void RefuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    RefuseDoctype(context, nullptr, nullptr, nullptr);
}

// libxml2 reports some failures (bytes that its encoding does not convert) through its global
// handlers whatever XML_PARSE_NOERROR says: while a guard lives, they go nowhere rather than to
// the terminal.
class QuietXml {
public:
    QuietXml()
        : generic_(xmlGenericError),
          genericContext_(xmlGenericErrorContext),
          structured_(xmlStructuredError),
          structuredContext_(xmlStructuredErrorContext) {
        xmlSetGenericErrorFunc(nullptr, Ignore);
        xmlSetStructuredErrorFunc(nullptr, IgnoreStructured);
    }
    ~QuietXml() {
        xmlSetGenericErrorFunc(genericContext_, generic_);
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
    }
    QuietXml(const QuietXml&) = delete;
    QuietXml& operator=(const QuietXml&) = delete;

private:
    static void Ignore(void*, const char*, ...) {}
    static void IgnoreStructured(void*, xmlErrorPtr) {}
    xmlGenericErrorFunc generic_;
    void* genericContext_;
    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
};

// The body as a tree, or nothing when it is not well-formed or has a DOCTYPE. libxml2's own
// limits stay on (no XML_PARSE_HUGE); no network, no entity substitution, no DTD loading.
xmlDocPtr ReadAnswer(const std::string& body) {
    if (body.size() > kMaxResponseBytes || body.size() > size_t(INT_MAX)) {
        return nullptr;
    }
    const QuietXml quiet;
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) {
        return nullptr;
    }
    bool doctype = false;
    parser->sax->_private = &doctype;
    parser->sax->internalSubset = RefuseDoctype;
    parser->sax->entityDecl = RefuseEntity;
    xmlDocPtr doc = xmlCtxtReadMemory(parser, body.data(), int(body.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlFreeParserCtxt(parser);
    if (doc && (doctype || HoldsEntityOrDtd(doc->children))) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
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

bool IsEntityTag(std::string_view text) {
    if (text.size() > kMaxEntityTagBytes) {
        return false;
    }
    if (text.starts_with("W/")) {
        text.remove_prefix(2);
    }
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return false;
    }
    return std::all_of(text.begin() + 1, text.end() - 1, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0x21 || (b >= 0x23 && b <= 0x7e) || b >= 0x80;
    });
}

std::optional<std::string> ResolveHref(std::string_view collectionUrl, std::string_view href) {
    if (href.empty() || href.size() > kMaxHrefBytes ||
        std::any_of(href.begin(), href.end(),
                    [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    const std::string collection(collectionUrl);
    const std::string relative(href);
    CURLU* base = curl_url();
    CURLU* u = curl_url();
    std::optional<std::string> result;
    if (curl_url_set(base, CURLUPART_URL, collection.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, collection.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, relative.c_str(), 0) == CURLUE_OK && Inside(base, u)) {
        result = Part(u, CURLUPART_URL);
    }
    curl_url_cleanup(u);
    curl_url_cleanup(base);
    return result;
}

std::string DescribeCurlFailure(int code, std::string_view detail) {
    std::string sentence;
    switch (CURLcode(code)) {
        case CURLE_COULDNT_CONNECT:
            sentence =
                "サーバーに接続できません。サーバーが動いているか、URL のホスト名とポートを"
                "確かめてください";
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            sentence =
                "サーバーの名前が見つかりません。URL のホスト名とネットワークを確かめてください";
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
            sentence = "プロキシの名前が見つかりません。プロキシの設定を確かめてください";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            sentence = "サーバーが時間内に答えませんでした。接続に " +
                       std::to_string(kConnectTimeout.count()) + " 秒、応答が途絶えて " +
                       std::to_string(kStallTime.count()) + " 秒、1 つの要求の全体で " +
                       std::to_string(kRequestTimeout.count()) + " 分を超えると打ち切ります";
            break;
        case CURLE_PEER_FAILED_VERIFICATION:  // CURLE_SSL_CACERT is the same code
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            sentence =
                "サーバーの証明書を信頼できません。家庭のサーバーなどで自分で作った証明書なら、"
                "その証明書を信頼するよう指定してください";
            break;
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
            sentence = "サーバーの証明書を確かめるための証明書のファイルを読めません";
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            sentence =
                "サーバーと暗号化した通信を始められません。URL の https:// と http:// "
                "の違いやポートを確かめてください";
            break;
        case CURLE_WRITE_ERROR:  // only KeepBody refuses to write
        case CURLE_FILESIZE_EXCEEDED:
            // curl's text ("Failure writing output") would only mislead: the limit is ours.
            return "サーバーの応答が大きすぎます（" + std::to_string(kMaxResponseBytes >> 20) +
                   " MiB まで）。";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            sentence = "サーバーとの接続が途中で切れました";
            break;
        default:
            sentence = "サーバーと通信できません";
            break;
    }
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) {
        detail.remove_suffix(1);
    }
    return detail.empty() ? sentence + "。" : sentence + "（" + EscapeUntrusted(detail) + "）。";
}

std::optional<std::string> CheckCollectionUrl(const std::string& url) {
    const std::optional<UrlParts> parts = SplitUrl(url);
    if (!parts) {
        return "「" + EscapeUntrusted(url) + "」は URL ではありません。";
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
    char error[CURL_ERROR_SIZE] = {};
    // The password curl is given; wiped when replaced and at the end. libcurl keeps a copy of
    // its own, which it frees without wiping: that one is out of our reach.
    std::string userPassword;
    void WipePassword() {
        explicit_bzero(userPassword.data(), userPassword.size());
        userPassword.clear();
    }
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
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(kConnectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(kStallTime.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(std::chrono::seconds(kRequestTimeout).count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, handle_->error);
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
    // Our copy of the password is not left in memory that is given back.
    handle_->WipePassword();
}

void Connection::SetCredentials(const Credentials& credentials) {
    // Without a password, ~/.netrc gives both the login and the password: libcurl takes
    // nothing from it once a user name is set.
    CURL* c = handle_->curl;
    if (credentials.password) {
        handle_->WipePassword();
        handle_->userPassword = *credentials.password;
        curl_easy_setopt(c, CURLOPT_USERNAME, credentials.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, handle_->userPassword.c_str());
    }
}

std::optional<std::string> Connection::Resolve(const std::string& href) const {
    return ResolveHref(collection_, href);
}

Response Connection::Send(const std::string& method, const std::string& href,
                          const std::vector<std::string>& headers, const std::string& body) {
    Response response;
    // The collection itself is only listed: a PUT or DELETE of it would change every event.
    const bool listing = method == "REPORT" || method == "PROPFIND";
    const std::optional<std::string> url =
        href.empty() && listing ? std::optional<std::string>(collection_) : Resolve(href);
    if (!url) {
        response.error =
            "「" + EscapeUntrusted(href) + "」はコレクションの中のアドレスではありません。";
        return response;
    }
    for (const std::string& header : headers) {
        if (header.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            response.error = "要求のヘッダーに改行などが含まれるため送りません（" +
                             EscapeUntrusted(header) + "）。";
            return response;
        }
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
    handle_->error[0] = '\0';
    const CURLcode code = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    if (code != CURLE_OK) {
        response.error = DescribeCurlFailure(
            code, handle_->error[0] ? handle_->error : curl_easy_strerror(code));
        response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        response.body.clear();
        response.etag.clear();
        return response;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

Multistatus ParseMultistatus(const std::string& body) {
    Multistatus result;
    xmlDocPtr doc = ReadAnswer(body);
    if (!doc) {
        return result;
    }
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (root && Is(root, kDav, "multistatus")) {
        result.ok = true;
        for (const xmlNode* r = root->children; r; r = r->next) {
            if (Is(r, kDav, "sync-token")) {
                result.syncToken = Text(r);
                result.tokenRefused = result.syncToken.size() > kMaxSyncTokenBytes;
                if (result.tokenRefused) {
                    result.syncToken.clear();
                }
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
            if (item.href.empty()) {
                continue;
            }
            if (item.href.size() > kMaxHrefBytes) {
                item.problem = "アドレス（href）が長すぎます（" + std::to_string(kMaxHrefBytes) +
                               " バイトまで）。";
            } else if (!item.etag.empty() && !IsEntityTag(item.etag)) {
                item.problem = "ETag が正しくありません。";
            }
            result.items.push_back(std::move(item));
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
