#pragma once
// A small blocking HTTPS client on libcurl, for the cloud providers and the updater.
//
// - Every operation makes a new handle: nothing (connections, cookies, TLS sessions) is shared
//   between operations, and the calls may run on any thread.
// - Only https:// addresses are accepted; certificate and host-name checks are always on.
//   Trust comes from the system store; the setting VV_HTTP_EXTRA_CA_FILE (environment variable,
//   else the build setting of the same name) names a PEM file whose certificates are trusted
//   in addition, so that tests can use a certificate made at test time. It never replaces the
//   system store.
// - Options::timeout bounds the whole operation (connect, request, answer and body).
// - Redirects are not followed unless Options::follow_redirects is set (then HTTPS only, at
//   most five); headers given by the caller never travel to another host.
// - A body larger than Options::max_body fails the operation instead of growing without bound.
// Failures throw support::http::Error whose text is the client's error text (no header or body content
// is ever part of it, so tokens in headers or form fields cannot leak through it).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace support::http {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;
using Form = std::vector<std::pair<std::string, std::string>>;

struct Options {
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    bool follow_redirects = false;
    uint64_t max_body = 64ull * 1024 * 1024;
};

struct Response {
    long status = 0;
    std::string content_type;  // the Content-Type header's value, empty when there was none
    std::string body;          // the raw bytes of the body
};

// A failed operation. `in_body` is true when the status line and headers had arrived and the
// failure happened while the body was read.
class Error : public support::Error {
public:
    Error(const std::string& message, bool in_body) : support::Error(message), in_body_(in_body) {}
    bool in_body() const { return in_body_; }

private:
    bool in_body_;
};

// GET `url` with extra request headers.
Response get(const std::string& url, const Headers& headers = {}, const Options& options = {});

// POST `body` (possibly empty) with the given headers; a Content-Type header is the caller's.
Response post(const std::string& url, const Headers& headers, std::string_view body, const Options& options = {});

// POST an application/x-www-form-urlencoded body made of `fields`, in their order.
Response post_form(const std::string& url, const Form& fields, const Headers& headers = {},
                   const Options& options = {});

// Streams the body of a GET into the open file descriptor `fd` (nothing is held in memory).
// `started` is called once when the headers are in, with the Content-Length when the server
// sent one; `progress` with the length of each chunk written. The result holds no body.
// A write failure fails the operation; max_body bounds the bytes written.
struct DownloadEvents {
    std::function<void(std::optional<uint64_t> content_length)> started;
    std::function<void(size_t chunk)> progress;
};
Response download(const std::string& url, const Headers& headers, int fd, const DownloadEvents& events = {},
                  const Options& options = {});

// application/x-www-form-urlencoded: A-Z a-z 0-9 "*-._" kept, space as "+", the rest %XX.
std::string form_encode(const Form& fields);

// The standard reason phrase of a status ("Conflict" for 409), empty when there is none.
std::string_view reason_phrase(long status);

// The length a Content-Length header's value gives (blanks and the line's end trimmed): its
// decimal digits, none for anything else ("-1", "0x10", "1 2", "").
std::optional<uint64_t> content_length(std::string_view value);

// The body decoded as text: with the charset that `content_type` names, UTF-8 when it names
// none or one that is unknown; malformed sequences become U+FFFD.
std::string body_text(const Response& response);

}  // namespace support::http
