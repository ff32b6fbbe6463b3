/*
 * Runs blocking HTTPS requests through a libcurl that is loaded on first use. get, post, post_form
 * and download each fill a Request and a fresh Transfer and hand them to perform, which makes one
 * easy handle, sets the connection options, header list and callbacks, and runs it. The header and
 * body callbacks share the Transfer with perform through curl's user pointer. There they record
 * Content-Type and Content-Length, count bytes against max_body, and keep the reason when a
 * callback stops the transfer, which failure_text prefers to curl's own text. body_text later
 * turns a Response body into UTF-8, using the charset parameter of its Content-Type.
 */
#include "support/http.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "support/decimal.hpp"
#include "support/icu.hpp"
#include "support/openssl.hpp"
#include "support/settings.hpp"
#include "support/shared_library.hpp"
#include "support/unicode.hpp"

namespace support::http {

namespace {

// libcurl is loaded on the first request, not at start: with the libraries it pulls in it
// was most of the program's start-up time, and most runs never make a request.
struct Curl {
    // Each pointer has the type of the libcurl function named in curl() below. setopt and getinfo
    // stay variadic, so every argument must already have the type libcurl expects for its option
    // (long, pointer or curl_off_t), hence the 1L and static_cast<long> values below.
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

// Loaded and initialised by the first request.
const Curl& curl() {
    // Any load failure leaves here as http::Error, so callers of this file catch one type; in_body
    // is false since nothing was sent.
    try {
        return load_once<Curl>([] {
            SharedLibrary lib("libcurl.so.4");
            Curl c{};
            lib.get(c.global_init, "curl_global_init");
            lib.get(c.easy_init, "curl_easy_init");
            lib.get(c.easy_cleanup, "curl_easy_cleanup");
            lib.get(c.easy_setopt, "curl_easy_setopt");
            lib.get(c.easy_perform, "curl_easy_perform");
            lib.get(c.easy_getinfo, "curl_easy_getinfo");
            lib.get(c.easy_strerror, "curl_easy_strerror");
            lib.get(c.slist_append, "curl_slist_append");
            lib.get(c.slist_free_all, "curl_slist_free_all");
            // Runs once, inside the loader, before any easy handle exists, as libcurl requires.
            c.global_init(CURL_GLOBAL_DEFAULT);
            return c;
        });
    } catch (const Error&) {
        // An http::Error is itself a support::Error, so it is rethrown unchanged before the
        // broader handler below can wrap it again.
        throw;
    } catch (const support::Error& e) {
        throw Error(e.what(), false);
    }
}

// State shared between perform and the header, body and TLS callbacks, which receive its address
// as curl's user pointer; it lives on the caller's stack for the whole easy_perform.
struct Transfer {
    std::string* body = nullptr;  // collecting into memory, or
    int fd = -1;                  // streaming into a file
    const DownloadEvents* events = nullptr;
    // Copied from Options by perform; received counts body bytes against it across all chunks.
    uint64_t max_body = 0;
    uint64_t received = 0;
    // True once a final (non-1xx) header block has ended; perform passes it on as the error's
    // in_body.
    bool headers_done = false;
    bool started_sent = false;
    std::string content_type;
    std::optional<uint64_t> content_length;
    std::string local_error;  // set when we stopped the transfer ourselves
    // The path read from the setting in set_connection, kept here so that add_extra_ca can open it
    // during the handshake.
    std::string extra_ca;
    // Set so that on_header can ask curl for the status code of the response being read.
    CURL* handle = nullptr;
    const Curl* lib = nullptr;
};

// Cuts leading blanks and tabs, and trailing blanks, tabs, CR and LF: "  text/html\r\n" gives
// "text/html".
std::string trim_ascii(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return std::string(s.substr(b, e - b));
}

// ASCII case-insensitive check that `line` starts with `name`, so "Content-Type:" and
// "content-type:" both match.
bool iequals_prefix(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// curl calls this once per header line, the status line and the closing blank line included, for
// every response it reads, redirects and 1xx answers too; returning anything but size * n would
// make curl abort.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or an interim 1xx): forget the previous one's headers.
        t->content_type.clear();
        t->content_length.reset();
        t->headers_done = false;
    } else if (line == "\r\n" || line == "\n") {
        // A blank line ends a header block. After a 1xx interim answer the status is below 200 and
        // more headers follow, so only a final answer marks the headers as done.
        long status = 0;
        t->lib->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) t->headers_done = true;
    } else if (iequals_prefix(line, "content-type:")) {
        // 13 and 15 are the lengths of the matched prefixes; a header in a later response replaces
        // the earlier value.
        t->content_type = trim_ascii(line.substr(13));
    } else if (iequals_prefix(line, "content-length:")) {
        t->content_length = content_length(line.substr(15));
    }
    return size * n;
}

// Fires `started` at most once, with whatever Content-Length the latest header block gave.
void send_started(Transfer* t) {
    if (t->started_sent) return;
    t->started_sent = true;
    if (t->events && t->events->started) t->events->started(t->content_length);
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // Checked before anything is stored: with max_body 10 and 8 bytes received, a 4-byte chunk
    // makes 12 and stops the transfer. CURL_WRITEFUNC_ERROR makes easy_perform fail, and
    // local_error supplies the message.
    if (t->received + len > t->max_body) {
        t->local_error = "response body exceeds " + std::to_string(t->max_body) + " bytes";
        return CURL_WRITEFUNC_ERROR;
    }
    t->received += len;
    // Collecting into memory sends no events; started and progress belong to downloads only.
    if (t->fd < 0) {
        t->body->append(data, len);
        return len;
    }
    send_started(t);
    size_t done = 0;
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // until the whole chunk is in the file.
    while (done < len) {
        ssize_t w = ::write(t->fd, data + done, len - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            t->local_error = "cannot write the download: " + support::os_error_text(errno);
            return CURL_WRITEFUNC_ERROR;
        }
        done += static_cast<size_t>(w);
    }
    // Reported only after the whole chunk is written, with its full length.
    if (t->events && t->events->progress) t->events->progress(len);
    return len;
}

// Adds the certificates of the extra CA file to the store that curl fills from the system
// bundle afterwards: the file extends the trust, it never replaces it.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    // curl calls this with the SSL_CTX it is about to use for the handshake; `user` is the
    // Transfer registered in set_connection.
    auto* t = static_cast<Transfer*>(user);
    const openssl::Functions* ssl = nullptr;
    // OpenSSL is also loaded on first use here; if it cannot be loaded, the connection fails and
    // the loader's reason is kept.
    try {
        ssl = &openssl::functions();
    } catch (const support::Error& e) {
        t->local_error = e.what();
        return CURLE_SSL_CACERT_BADFILE;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(t->extra_ca.c_str(), "r"), std::fclose);
    if (!f) {
        t->local_error = "cannot read the extra CA file " + t->extra_ca + ": " + support::os_error_text(errno);
        return CURLE_SSL_CACERT_BADFILE;
    }
    X509_STORE* store = ssl->ctx_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    int added = 0;
    // Reads the PEM certificates in file order until a read fails, either at the end of the file
    // or at text that is not a certificate.
    while (X509* cert = ssl->pem_read_x509(f.get(), nullptr, nullptr, nullptr)) {
        ssl->store_add_cert(store, cert);  // a duplicate is harmless
        ssl->x509_free(cert);
        ++added;
    }
    // The final, failing read leaves an entry in OpenSSL's per-thread error queue; clearing it
    // keeps that entry from surfacing in a later OpenSSL call.
    ssl->err_clear_error();
    // A file with no certificate is refused rather than ignored, so a wrong path or format shows
    // up as a failed request.
    if (added == 0) {
        t->local_error = "no certificate in the extra CA file " + t->extra_ca;
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// Describes what to send. url, headers and body are borrowed from the caller and must stay valid
// until perform returns; has_body is kept apart from body so that an empty POST still counts as
// having one.
struct Request {
    const char* method = "GET";
    const std::string* url = nullptr;
    const Headers* headers = nullptr;
    std::string_view body;
    bool has_body = false;
};

// Address, protocols, time limit, certificate checks and redirects; the extra CA file when set.
void set_connection(const Curl& lib, CURL* c, const Request& req, Transfer& t, const Options& options, char* errbuf) {
    lib.easy_setopt(c, CURLOPT_URL, req.url->c_str());
    // Both the first request and every redirect are limited to HTTPS; perform also checks the
    // scheme prefix before this runs.
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Keeps curl from using signals for its timeouts, which callers on several threads need.
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // errbuf lives in perform's frame and outlasts easy_perform; curl writes its detailed message
    // there.
    lib.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // A limit on the whole operation in milliseconds: the default 30 seconds gives 30000.
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easy_setopt(c, CURLOPT_USERAGENT, "redavide-vevav/1.6.0");
    lib.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever curl can decode
    if (options.follow_redirects) {
        lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        // At most five redirects, each one restricted to HTTPS by the redirect-protocol option
        // above.
        lib.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    }
    // An empty value leaves curl's trust settings as they are. Otherwise the Transfer is handed to
    // add_extra_ca, which is why `t` must outlive the transfer.
    t.extra_ca = support::settings::get("VV_HTTP_EXTRA_CA_FILE");
    if (!t.extra_ca.empty()) {
        lib.easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
        lib.easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
    }
}

using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// curl_slist_append returns the list's head. That is the same pointer as before when the list had
// entries, a new node when it was empty, and null on failure, in which case the old list is left
// as it was and stays owned.
void append_header(const Curl& lib, HeaderList& list, const std::string& line) {
    curl_slist* next = lib.slist_append(list.get(), line.c_str());
    if (!next) throw Error("cannot build the request headers", false);
    // Releasing first keeps reset from freeing the list when `next` is the very pointer it already
    // holds.
    list.release();  // `next` is the head of the same list (a new one when it was empty)
    list.reset(next);
}

// The caller's headers as curl wants them, and the one that stops curl's wait before a body.
HeaderList header_list(const Curl& lib, const Request& req) {
    HeaderList list(nullptr, lib.slist_free_all);
    for (const Header& h : *req.headers) {
        // A header with a value becomes "Name: value". One with an empty value becomes "Name;"
        // instead (next line), because "Name:" alone would tell curl to drop that header.
        std::string line = h.name + ":" + (h.value.empty() ? "" : " " + h.value);
        if (h.value.empty()) line = h.name + ";";  // curl's way to send a header with an empty value
        append_header(lib, list, line);
    }
    // Without this, curl sends "Expect: 100-continue" for larger bodies and waits.
    if (req.has_body) append_header(lib, list, "Expect:");
    return list;
}

// Our own reason when we stopped the transfer, else curl's text and its detail.
std::string failure_text(const Curl& lib, CURLcode rc, const Transfer& t, const char* errbuf) {
    // local_error wins because the callback's reason is more exact than the abort code curl
    // reports for it.
    std::string text = t.local_error;
    if (text.empty()) {
        text = lib.easy_strerror(rc);
        // curl's detail is appended after its generic text, unless the detail is empty or says the
        // same thing.
        if (errbuf[0] != '\0' && text != errbuf) text += ": " + std::string(errbuf);
    }
    return text;
}

// Runs one request on a new easy handle, which its unique_ptr frees on every exit, the throws
// below included; the body lands in the returned Response unless t.fd names a file.
Response perform(const Request& req, Transfer& t, const Options& options) {
    const Curl& lib = curl();
    std::unique_ptr<CURL, void (*)(CURL*)> handle(lib.easy_init(), lib.easy_cleanup);
    if (!handle) throw Error("cannot create an HTTP client", false);
    CURL* c = handle.get();
    t.handle = c;
    t.lib = &lib;
    t.max_body = options.max_body;
    // Zeroed so that failure_text can tell whether curl wrote a message.
    char errbuf[CURL_ERROR_SIZE] = {0};

    // Checked after the handle exists, so this throw also releases it.
    if (req.url->rfind("https://", 0) != 0) throw Error("only https:// addresses are allowed", false);

    set_connection(lib, c, req, t, options, errbuf);
    // curl keeps only the pointer to this list, so the list must stay alive until easy_perform
    // returns; holding it in this scope does that.
    const HeaderList headers = header_list(lib, req);
    lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    // Any method other than POST is sent as curl's default GET.
    if (std::strcmp(req.method, "POST") == 0) {
        lib.easy_setopt(c, CURLOPT_POST, 1L);
        // curl reads these bytes during easy_perform without copying them; the explicit size lets
        // a body that holds NUL bytes go out whole.
        lib.easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }

    Response r;
    // The body callback appends straight into r, which stays in place until easy_perform returns.
    if (t.fd < 0) t.body = &r.body;
    lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    lib.easy_setopt(c, CURLOPT_HEADERDATA, &t);
    lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = lib.easy_perform(c);
    // in_body tells callers whether a final status and its headers had arrived before the failure,
    // for example when a timeout hits halfway through a large body.
    if (rc != CURLE_OK) throw Error(failure_text(lib, rc, t, errbuf), t.headers_done);
    // The status of the last response, after any redirects that were followed.
    lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    r.content_type = t.content_type;
    if (t.fd >= 0) send_started(&t);  // an empty body still starts (and finishes) the download
    return r;
}

}  // namespace

// Each public call builds its own Transfer and Request on the stack, so nothing carries over
// between calls.
Response get(const std::string& url, const Headers& headers, const Options& options) {
    Transfer t;
    Request req;
    req.url = &url;
    req.headers = &headers;
    return perform(req, t, options);
}

Response post(const std::string& url, const Headers& headers, std::string_view body, const Options& options) {
    Transfer t;
    Request req;
    req.method = "POST";
    req.url = &url;
    req.headers = &headers;
    req.body = body;
    req.has_body = true;
    return perform(req, t, options);
}

Response post_form(const std::string& url, const Form& fields, const Headers& headers, const Options& options) {
    // The caller's headers are copied so that the form's Content-Type can be added after them;
    // `body` lives until post returns.
    Headers all = headers;
    all.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    std::string body = form_encode(fields);
    return post(url, all, body, options);
}

// The caller keeps ownership of fd; nothing here closes it, and only the writes move its offset.
Response download(const std::string& url, const Headers& headers, int fd, const DownloadEvents& events,
                  const Options& options) {
    Transfer t;
    t.fd = fd;
    t.events = &events;
    Request req;
    req.url = &url;
    req.headers = &headers;
    return perform(req, t, options);
}

// The fields ("q", "a b&c") and ("n", "é") give "q=a+b%26c&n=%C3%A9": each byte of a multi-byte
// character is encoded on its own. An empty list gives an empty string.
std::string form_encode(const Form& fields) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    auto encode = [&](const std::string& s) {
        for (unsigned char ch : s) {
            if (std::isalnum(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
                out.push_back(static_cast<char>(ch));
            } else if (ch == ' ') {
                out.push_back('+');
            } else {
                out.push_back('%');
                // High nibble, then low nibble, in upper case: '&' (0x26) gives "%26".
                out.push_back(hex[ch >> 4]);
                out.push_back(hex[ch & 15]);
            }
        }
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out.push_back('&');
        encode(fields[i].first);
        out.push_back('=');
        encode(fields[i].second);
    }
    return out;
}

// Trims first, so a raw header remainder such as " 1234\r\n" parses as 1234.
std::optional<uint64_t> content_length(std::string_view value) {
    return decimal::parse<uint64_t>(trim_ascii(value));
}

std::string_view reason_phrase(long status) {
    // Codes outside this table give the empty string.
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

namespace {

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when absent.
std::string charset_of(std::string_view content_type) {
    // Lower-casing the whole value first makes both the parameter name and the returned charset
    // case-insensitive.
    std::string lower;
    for (char ch : content_type) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    size_t pos = 0;
    // Each ';' starts a parameter, and only one whose name, after blanks, is exactly "charset"
    // counts: "text/html; Charset=\"ISO-8859-1\"" gives iso-8859-1. A trailing ';' with nothing
    // after it ends the search.
    while ((pos = lower.find(';', pos)) != std::string::npos) {
        ++pos;
        size_t b = lower.find_first_not_of(" \t", pos);
        if (b == std::string::npos) break;
        if (lower.compare(b, 8, "charset=") == 0) {
            std::string v = lower.substr(b + 8);
            // The value stops at the next parameter, then loses its blanks and one pair of
            // surrounding quotes.
            v = v.substr(0, v.find(';'));
            v = trim_ascii(v);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return {};
}

}  // namespace

std::string body_text(const Response& response) {
    std::string charset = charset_of(response.content_type);
    // No charset, or UTF-8, needs no converter, so ICU is never loaded for these.
    if (charset.empty() || charset == "utf-8" || charset == "utf8")
        return support::unicode::lossy_utf8(response.body);
    const icu::Functions& icu = icu::functions();
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = icu.converter_open(charset.c_str(), &err);
    // An unknown charset name makes the converter fail to open, and the body is then read as
    // UTF-8.
    if (U_FAILURE(err) || !conv) return support::unicode::lossy_utf8(response.body);
    std::unique_ptr<UConverter, void (*)(UConverter*)> guard(conv, icu.converter_close);
    // ICU's default callback substitutes U+FFFD for malformed input.
    std::u16string wide(response.body.size() * 2 + 16, u'\0');
    err = U_ZERO_ERROR;
    int32_t n = icu.converter_to_uchars(conv, reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                              response.body.data(), static_cast<int32_t>(response.body.size()), &err);
    if (U_FAILURE(err)) return support::unicode::lossy_utf8(response.body);
    // n counts the units written, without the terminating NUL that ICU adds when there is room.
    wide.resize(static_cast<size_t>(n));
    std::string out;
    out.reserve(wide.size());
    // Converts UTF-16 back to UTF-8. A high surrogate followed by a low one joins into one code
    // point, so D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a surrogate standing
    // alone becomes U+FFFD.
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        support::unicode::append_utf8(out, cp);
    }
    return out;
}

}  // namespace support::http
