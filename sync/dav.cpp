#include "sync/dav.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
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

// Gives nothing when the URL does not parse or one of the three parts cannot be read. The parts
// are copied into strings before libcurl's own copies are freed.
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
            // libcurl reports a missing password as an error code, so success alone tells that the
            // URL holds one.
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
    // A URL writes an IPv6 host in brackets, which inet_pton does not take: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // The whole block whose first byte is 127 is loopback. The address is in network order, so
        // ntohl must come before the shift.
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
    // libcurl delivers a body in pieces and a server need not announce its length, so the running
    // total is checked before each append.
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
    } else if (std::optional<std::string> where = value("location:")) {
        if (where->size() <= kMaxHrefBytes) {  // only ever resolved and checked, never sent as is
            response->location = std::move(*where);
        }
    }
    return size * count;
}

// Compares the namespace's URI, not its prefix, since a server may bind any prefix to "DAV:". Text
// nodes between elements fail the first test, and elements without a namespace never match.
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
    // A line without a space gives 0, which matches neither the 200 nor the 404 that
    // ParseMultistatus looks for.
    const size_t space = line.find(' ');
    return space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
}

const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// Holds plain pointers with no destructor: a document from NewDocument is freed by Finish, so each
// needs exactly one call. The root and namespace belong to doc.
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
    // The DAV: prefix is declared even when the root is in another namespace, because the children
    // of a calendar-multiget still use it.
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
    // Frees the nodes as well, so nothing in d may be used after this call.
    xmlFreeDoc(d.doc);
    return body;
}

// What the verification of the last handshake saw of the server's certificate. It is read
// while OpenSSL verifies: once a handshake is refused, libcurl gives nothing of it back.
struct Peer {
    std::unique_ptr<X509, decltype(&X509_free)> leaf{nullptr, X509_free};
    int error = X509_V_OK;  // the first verification error; X509_V_OK when the chain was good
};

int PeerIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int WatchVerification(int ok, X509_STORE_CTX* store) {
    const auto* ssl = static_cast<const SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* peer =
        ssl ? static_cast<Peer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), PeerIndex())) : nullptr;
    // The certificate being verified is the server's own at whatever depth a failure comes:
    // a chain the server sends whole can be refused at its root, before depth 0 is seen.
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (peer && leaf) {
        if (!peer->leaf && X509_up_ref(leaf) == 1) {
            peer->leaf.reset(leaf);
        }
        if (!ok && peer->error == X509_V_OK) {
            peer->error = X509_STORE_CTX_get_error(store);
        }
    }
    return ok;  // only watched: the verdict stays OpenSSL's
}

// Called by libcurl for each new TLS connection, after it has set up verification.
CURLcode WatchHandshake(CURL*, void* context, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    auto* peer = static_cast<Peer*>(user);
    peer->leaf.reset();
    peer->error = X509_V_OK;
    SSL_CTX_set_ex_data(ctx, PeerIndex(), peer);
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), WatchVerification);
    return CURLE_OK;
}

// The SSL_CTX libcurl hands over is OpenSSL's only when it was built with OpenSSL.
bool TlsIsOpenSsl() {
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    return version && version->ssl_version &&
           std::string_view(version->ssl_version).starts_with("OpenSSL/");
}

// At most `limit` bytes of `text`, cut before a UTF-8 sequence, with "…" when cut.
std::string Shortened(std::string text, size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
        --end;
    }
    return text.substr(0, end) + "…";
}

// As `openssl x509 -noout -fingerprint -sha256` writes it: upper-case pairs joined by colons.
std::string Fingerprint(const X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) {
        return "?";
    }
    constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        if (i > 0) {
            text += ':';
        }
        text += kHexDigits[digest[i] >> 4];
        text += kHexDigits[digest[i] & 0xf];
    }
    return text;
}

// The subject as `openssl x509 -noout -subject` writes it ("CN = nas.local, O = ..."), with
// UTF-8 left as it is; shortened and escaped, as the server chose it.
std::string Subject(const X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string text;
    if (bio && X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0,
                                  XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        text.assign(data, size_t(size));
    }
    BIO_free(bio);
    return text.empty() ? "（なし）" : EscapeUntrusted(Shortened(std::move(text), 200));
}

// The names the certificate is for (its subjectAltName: "DNS:nas.local", "IP:192.0.2.1"), the
// first few, escaped; empty when it names none.
std::string AltNames(const X509* cert) {
    constexpr int kShown = 6;
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    std::string text;
    int count = 0;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        std::string shown;
        if (name->type == GEN_DNS) {
            const ASN1_STRING* dns = name->d.dNSName;
            shown = "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                         size_t(ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_STRING* ip = name->d.iPAddress;
            const int length = ASN1_STRING_length(ip);
            char address[INET6_ADDRSTRLEN] = {};
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), address,
                          sizeof address)) {
                shown = std::string("IP:") + address;
            }
        }
        if (shown.empty()) {
            continue;
        }
        if (++count <= kShown) {
            text += (text.empty() ? "" : ", ") + EscapeUntrusted(Shortened(std::move(shown), 100));
        }
    }
    GENERAL_NAMES_free(names);
    if (count > kShown) {
        text += " ほか " + std::to_string(count - kShown) + " 件";
    }
    return text;
}

// Whether the certificate is for `host` as the URL writes it, by the rules libcurl checks.
bool IsFor(X509* cert, std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
    }
    return X509_check_host(cert, host.data(), host.size(), 0, nullptr) == 1;
}

// A refused certificate said from what the handshake showed of it, or nothing when the peer's
// certificate was neither untrusted nor for another name (libcurl's own message then stands).
std::optional<std::string> DescribeRefusedCertificate(const Peer& peer, bool trustGiven,
                                                      const std::string& host,
                                                      std::string_view detail) {
    if (!peer.leaf) {
        return std::nullopt;
    }
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) {
        detail.remove_suffix(1);
    }
    const std::string tail = detail.empty() ? "。" : "（" + EscapeUntrusted(detail) + "）。";
    X509* leaf = peer.leaf.get();
    if (peer.error != X509_V_OK) {
        const std::string seen = "（発行先: " + Subject(leaf) +
                                 "、SHA-256 フィンガープリント: " + Fingerprint(leaf) + "）。";
        if (trustGiven) {
            return "サーバーの証明書を --ca-cert で指定した証明書では確かめられません" + seen +
                   "サーバーの証明書か、それを発行した CA の証明書（PEM）を --ca-cert FILE で"
                   "指定し直してください" +
                   tail;
        }
        return "サーバーの証明書を信頼できません" + seen +
               "家庭のサーバーなどで自分で作った証明書なら、このフィンガープリントがサーバーで"
               "「openssl x509 -noout -fingerprint -sha256 -in 証明書のファイル」の示すものと"
               "同じことを確かめてから、その証明書か、それを発行した CA の証明書（PEM）を "
               "--ca-cert FILE で指定してください" +
               tail;
    }
    if (!host.empty() && !IsFor(leaf, host)) {
        const std::string names = AltNames(leaf);
        return "サーバーの証明書は別の名前のためのものです（発行先: " + Subject(leaf) +
               (names.empty() ? "" : "、名前: " + names) + "）。URL のホスト名「" +
               EscapeUntrusted(host) + "」を証明書の名前に合わせてください" + tail;
    }
    return std::nullopt;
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

std::optional<std::string> CheckCertificatePem(std::string_view pem) {
    if (pem.size() > kMaxCertificateBytes) {
        return "証明書のファイルが大きすぎます（" + std::to_string(kMaxCertificateBytes >> 20) +
               " MiB まで）。";
    }
    // OpenSSL keeps why a read failed in a queue of this thread: emptied, so that no later
    // user of OpenSSL in this process takes it for a reason of its own.
    struct ClearErrors {
        ~ClearErrors() { ERR_clear_error(); }
    } clearErrors;
    const auto* der = reinterpret_cast<const unsigned char*>(pem.data());
    if (X509* cert = d2i_X509(nullptr, &der, long(pem.size()))) {
        X509_free(cert);
        return "証明書が DER 形式です。PEM 形式にしてから指定してください（openssl x509 "
               "-inform der -in FILE -out FILE.pem）。";
    }
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    if (!bio) {
        return "証明書を読むためのメモリーが足りません。";
    }
    size_t certificates = 0;
    std::optional<std::string> problem;
    while (!problem) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long size = 0;
        if (PEM_read_bio(bio, &name, &header, &data, &size) != 1) {
            const unsigned long error = ERR_peek_last_error();
            if (ERR_GET_LIB(error) != ERR_LIB_PEM || ERR_GET_REASON(error) != PEM_R_NO_START_LINE) {
                problem = std::to_string(certificates + 1) +
                          " 番目の PEM のブロックが壊れています（途中で切れているか、Base64 "
                          "が正しくありません）。";
            }
            break;
        }
        const std::string_view kind(name);
        if (kind.find("PRIVATE KEY") != std::string_view::npos) {
            problem =
                "秘密鍵が含まれています。証明書だけのファイルを指定してください（秘密鍵は"
                "サーバーの外に出さないでください）。";
        } else if (kind != "CERTIFICATE") {
            problem = "証明書ではないもの（-----BEGIN " + EscapeUntrusted(kind) +
                      "-----）が含まれています。";
        } else {
            const unsigned char* p = data;
            X509* cert = d2i_X509(nullptr, &p, size);
            ++certificates;
            if (!cert || p != data + size) {
                problem = std::to_string(certificates) + " 番目の証明書を読めません。";
            }
            X509_free(cert);
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    BIO_free(bio);
    if (!problem && certificates == 0) {
        problem = "PEM 形式の証明書（-----BEGIN CERTIFICATE-----）がありません。";
    }
    return problem;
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
    // Stays null when the URL does not parse; the text is then kept as given, apart from the
    // slash.
    char* normal = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &normal, 0) == CURLUE_OK) {
        url = normal;
    }
    curl_free(normal);
    curl_url_cleanup(u);
    // Without the slash a relative href would replace the last segment instead of being added to
    // it, and the prefix "/cal" in Resolve would also match "/calendar/".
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
    Peer peer;
    bool trustGiven = false;  // SetTrust's certificates, not the system's, are the anchors
    // A failed request said in Japanese: a refused certificate by what it is, the rest as
    // DescribeCurlFailure says it.
    std::string Describe(CURLcode code) const {
        const std::string detail = error[0] ? error : curl_easy_strerror(code);
        if (code == CURLE_PEER_FAILED_VERIFICATION) {
            char* url = nullptr;
            curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
            const std::optional<UrlParts> parts = url ? SplitUrl(url) : std::nullopt;
            if (std::optional<std::string> said = DescribeRefusedCertificate(
                    peer, trustGiven, parts ? parts->host : std::string(), detail)) {
                return *said;
            }
        }
        return DescribeCurlFailure(code, detail);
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
    if (TlsIsOpenSsl()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, WatchHandshake);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &handle_->peer);
    }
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
}

void Connection::SetCredentials(const Credentials& credentials) {
    // Without a password, ~/.netrc gives both the login and the password: libcurl takes
    // nothing from it once a user name is set. libcurl keeps copies of its own of both strings.
    CURL* c = handle_->curl;
    if (credentials.password) {
        // libcurl copies both strings, so the credentials need not outlive this call.
        curl_easy_setopt(c, CURLOPT_USERNAME, credentials.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, credentials.password->c_str());
    }
}

void Connection::SetTrust(const std::string& pem) {
    if (pem.empty()) {
        return;
    }
    CURL* c = handle_->curl;
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    // The blob takes the bundle file's place, but libcurl still searches the system's folder
    // of hashed certificates (/etc/ssl/certs) beside it: without both, only `pem` is trusted.
    // A certificate of the blob is an anchor whether or not it is a CA's (libcurl lets OpenSSL
    // end a chain at any trusted certificate), so the server's own certificate does as well.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    handle_->trustGiven = true;
}

std::optional<std::string> Connection::Resolve(const std::string& href) const {
    return ResolveHref(collection_, href);
}

// One request to a URL already checked, on the connection's handle: its trust, credentials
// and deadlines apply. A header line holding a CR, LF or NUL is not sent.
Response Connection::Perform(const std::string& method, const std::string& url,
                             const std::vector<std::string>& headers, const std::string& body) {
    Response response;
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
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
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
        response.error = handle_->Describe(code);
        response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        response.body.clear();
        response.etag.clear();
        response.location.clear();
        return response;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

Response Connection::Send(const std::string& method, const std::string& href,
                          const std::vector<std::string>& headers, const std::string& body) {
    // The collection itself is only listed: a PUT or DELETE of it would change every event.
    const bool listing = method == "REPORT" || method == "PROPFIND";
    const std::optional<std::string> url =
        href.empty() && listing ? std::optional<std::string>(collection_) : Resolve(href);
    if (!url) {
        Response response;
        response.error =
            "「" + EscapeUntrusted(href) + "」はコレクションの中のアドレスではありません。";
        return response;
    }
    return Perform(method, *url, headers, body);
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
    // xmlNewTextChild escapes the token, which xmlNewChild would not do: "a&b" is written as
    // "a&amp;b". An empty token gives an empty element, which asks for a first, full sync.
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
    // ParseMultistatus needs this property to recognise the collection's own entry and leave it
    // out.
    xmlNewChild(prop, d.dav, X("resourcetype"), nullptr);
    return Finish(d);
}

std::string MultigetBody(const std::vector<std::string>& hrefs) {
    Document d = NewDocument(kCalDav, "calendar-multiget");
    xmlNodePtr prop = xmlNewChild(d.root, d.dav, X("prop"), nullptr);
    xmlNewChild(prop, d.dav, X("getetag"), nullptr);
    // The root's namespace is CalDAV here, so calendar-data takes it from there, while prop,
    // getetag and href stay in DAV:.
    xmlNewChild(prop, d.root->ns, X("calendar-data"), nullptr);
    for (const std::string& href : hrefs) {
        // Hrefs come from a server and may hold "&", hence the escaping call again.
        xmlNewTextChild(d.root, d.dav, X("href"), X(href.c_str()));
    }
    return Finish(d);
}

// Finding the calendar from the server's address: what the server points to stays on its
// server, and its answers are read by the same reader as the sync's.

namespace {

// Whether the resolved URL `u` is on base's server and carries nothing a request should not:
// Inside's checks, with every segment of the path as one below the collection.
bool OnServer(CURLU* base, CURLU* u) {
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
    const std::optional<std::string> path = Part(u, CURLUPART_PATH);
    if (!path) {
        return false;
    }
    for (std::string_view segment : Segments(*path)) {
        const std::optional<std::string> decoded = Decoded(segment);
        if (!decoded || IsDotSegment(*decoded) ||
            std::any_of(decoded->begin(), decoded->end(),
                        [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
            return false;
        }
    }
    return true;
}

// `href` parsed against `base` by libcurl into `u`, after the checks every href gets.
bool ParseAgainst(CURLU* u, std::string_view base, std::string_view href) {
    if (href.empty() || href.size() > kMaxHrefBytes ||
        std::any_of(href.begin(), href.end(),
                    [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
        return false;
    }
    const std::string b(base), h(href);
    return curl_url_set(u, CURLUPART_URL, b.c_str(), 0) == CURLUE_OK &&
           curl_url_set(u, CURLUPART_URL, h.c_str(), 0) == CURLUE_OK;
}

// An attribute's value from its text nodes only, as Text reads an element.
std::string Attribute(const xmlNode* node, const char* name) {
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (!a->ns && std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0) {
            std::string text;
            for (const xmlNode* c = a->children; c; c = c->next) {
                if (c->type == XML_TEXT_NODE && c->content) {
                    text += reinterpret_cast<const char*>(c->content);
                }
            }
            return text;
        }
    }
    return {};
}

}  // namespace

bool SameServer(std::string_view a, std::string_view b) {
    const std::string x(a), y(b);
    CURLU* u = curl_url();
    CURLU* v = curl_url();
    const bool same = curl_url_set(u, CURLUPART_URL, x.c_str(), 0) == CURLUE_OK &&
                      curl_url_set(v, CURLUPART_URL, y.c_str(), 0) == CURLUE_OK &&
                      Same(u, v, CURLUPART_SCHEME) && Same(u, v, CURLUPART_HOST) &&
                      Same(u, v, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    curl_url_cleanup(v);
    curl_url_cleanup(u);
    return same;
}

std::optional<std::string> AbsoluteUrl(std::string_view base, std::string_view href) {
    CURLU* u = curl_url();
    std::optional<std::string> result;
    if (ParseAgainst(u, base, href)) {
        const std::optional<std::string> scheme = Part(u, CURLUPART_SCHEME);
        if (scheme && (strcasecmp(scheme->c_str(), "https") == 0 ||
                       strcasecmp(scheme->c_str(), "http") == 0)) {
            result = Part(u, CURLUPART_URL);
        }
    }
    curl_url_cleanup(u);
    return result;
}

std::optional<std::string> ResolveOnServer(std::string_view base, std::string_view href) {
    const std::string b(base);
    CURLU* from = curl_url();
    CURLU* u = curl_url();
    std::optional<std::string> result;
    if (curl_url_set(from, CURLUPART_URL, b.c_str(), 0) == CURLUE_OK &&
        ParseAgainst(u, base, href) && OnServer(from, u)) {
        result = Part(u, CURLUPART_URL);
    }
    curl_url_cleanup(u);
    curl_url_cleanup(from);
    return result;
}

Response Connection::SendTo(const std::string& method, const std::string& url,
                            const std::vector<std::string>& headers, const std::string& body) {
    // Absolute only: SameServer parses `url` alone, which a relative href is not.
    const std::optional<std::string> target =
        SameServer(collection_, url) ? ResolveOnServer(collection_, url) : std::nullopt;
    if (!target) {
        Response response;
        response.error = "「" + EscapeUntrusted(url) + "」は " + EscapeUntrusted(collection_) +
                         " と同じサーバーのアドレスではないため、送りません。";
        return response;
    }
    return Perform(method, *target, headers, body);
}

Properties ParseProperties(const std::string& body) {
    Properties result;
    xmlDocPtr doc = ReadAnswer(body);
    if (!doc) {
        return result;
    }
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (root && Is(root, kDav, "multistatus")) {
        result.ok = true;
        for (const xmlNode* r = root->children; r; r = r->next) {
            if (!Is(r, kDav, "response")) {
                continue;
            }
            DavResource resource;
            resource.href = Text(Child(r, kDav, "href"));
            if (const xmlNode* status = Child(r, kDav, "status")) {
                resource.status = StatusCode(Text(status));
            }
            for (const xmlNode* p = r->children; p; p = p->next) {
                const xmlNode* prop = Is(p, kDav, "propstat") ? Child(p, kDav, "prop") : nullptr;
                if (!prop || StatusCode(Text(Child(p, kDav, "status"))) != 200) {
                    continue;
                }
                if (const xmlNode* type = Child(prop, kDav, "resourcetype")) {
                    resource.calendar = resource.calendar || Child(type, kCalDav, "calendar");
                }
                if (const xmlNode* set = Child(prop, kCalDav, "supported-calendar-component-set")) {
                    resource.componentsGiven = true;
                    for (const xmlNode* comp = set->children; comp; comp = comp->next) {
                        if (Is(comp, kCalDav, "comp")) {
                            resource.components.push_back(Attribute(comp, "name"));
                        }
                    }
                }
                if (const xmlNode* name = Child(prop, kDav, "displayname")) {
                    resource.displayName = Text(name);
                }
                if (const xmlNode* principal = Child(prop, kDav, "current-user-principal")) {
                    if (const xmlNode* href = Child(principal, kDav, "href")) {
                        resource.principal = Text(href);
                    }
                }
                if (const xmlNode* homes = Child(prop, kCalDav, "calendar-home-set")) {
                    for (const xmlNode* href = homes->children; href; href = href->next) {
                        if (Is(href, kDav, "href")) {
                            resource.calendarHomes.push_back(Text(href));
                        }
                    }
                }
            }
            result.resources.push_back(std::move(resource));
        }
    }
    xmlFreeDoc(doc);
    return result;
}

std::string PropfindDiscoveryBody() {
    Document d = NewDocument(kDav, "propfind");
    xmlNsPtr cal = xmlNewNs(d.root, X(kCalDav), X("c"));
    xmlNodePtr prop = xmlNewChild(d.root, d.dav, X("prop"), nullptr);
    xmlNewChild(prop, d.dav, X("resourcetype"), nullptr);
    xmlNewChild(prop, d.dav, X("displayname"), nullptr);
    xmlNewChild(prop, d.dav, X("current-user-principal"), nullptr);
    xmlNewChild(prop, cal, X("calendar-home-set"), nullptr);
    xmlNewChild(prop, cal, X("supported-calendar-component-set"), nullptr);
    return Finish(d);
}

std::string MkcalendarBody(const std::string& displayName) {
    Document d = NewDocument(kCalDav, "mkcalendar");
    xmlNodePtr set = xmlNewChild(d.root, d.dav, X("set"), nullptr);
    xmlNodePtr prop = xmlNewChild(set, d.dav, X("prop"), nullptr);
    xmlNewTextChild(prop, d.dav, X("displayname"), X(displayName.c_str()));
    xmlNodePtr components =
        xmlNewChild(prop, d.root->ns, X("supported-calendar-component-set"), nullptr);
    xmlNewProp(xmlNewChild(components, d.root->ns, X("comp"), nullptr), X("name"), X("VEVENT"));
    return Finish(d);
}

}  // namespace nemiro::sync
