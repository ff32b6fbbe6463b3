/*
 * Reads the request line and headers from a stream into a Request, within the line-length and
 * header-count bounds, and builds the fixed HTTP answers the handler writes back. Each answer
 * closes the connection and states the body's length in bytes. The 200 and 500 answers allow any
 * origin; the 400 answer does not. The body is left unread in the stream for the handler.
 */
#include "intake/beam/protocol.hpp"

#include <string_view>
#include <vector>

#include "support/decimal.hpp"
#include "support/error.hpp"
#include "support/json/json.hpp"
#include "support/net/socket.hpp"
#include "support/unicode.hpp"

namespace beam_server {

using support::json::Value;

// Content-Length is the body's byte count, not its character count: the body "{}" gives
// "Content-Length: 2".
std::string answer_200(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
std::string answer_400(const std::string& body) {
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}
std::string answer_500(const std::string& body) {
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: "
           "*\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string error_body(const std::string& text) { return support::json::write_compact(Value{{"error", text}}); }

namespace {

// Splits at runs of Unicode white space.
std::vector<std::string> split_whitespace(const std::string& line) {
    std::vector<std::string> parts;
    std::u32string cur;
    // Decoding to code points first lets multi-byte white space characters separate parts too.
    for (char32_t c : support::unicode::decode(line)) {
        if (support::unicode::is_whitespace(c)) {
            // Leading, trailing and repeated white space never yields an empty part: "GET  /x "
            // gives ["GET", "/x"].
            if (!cur.empty()) parts.push_back(support::unicode::encode(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // The last part has no separator after it to push it.
    if (!cur.empty()) parts.push_back(support::unicode::encode(cur));
    return parts;
}

// Only ASCII letters fold, and only in `line`; `lower_prefix` must already be lower case.
// "Content-Length: 5" matches "content-length:".
bool has_prefix_ascii_ci(std::string_view line, std::string_view lower_prefix) {
    if (line.size() < lower_prefix.size()) return false;
    for (size_t i = 0; i < lower_prefix.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(lower_prefix[i])) return false;
    }
    return true;
}

}  // namespace

Request read_request(support::net::Stream& c, const Limits& limits) {
    Request r;
    // Lines are text; invalid UTF-8 becomes U+FFFD rather than failing the request.
    std::string line = support::unicode::lossy_utf8(c.read_line(limits.max_line, "Request line too long"));
    std::vector<std::string> parts = split_whitespace(line);
    // Fewer than two parts means there is no path; any third part, such as the version, is
    // ignored.
    if (parts.size() < 2) throw support::Error("Invalid HTTP request");
    r.method = parts[0];
    r.path = parts[1];
    for (size_t count = 0;; ++count) {
        std::string raw = support::unicode::lossy_utf8(c.read_line(limits.max_line, "Header line too long"));
        std::string_view h = support::unicode::trim(raw);
        // The blank line ends the headers before the count check, so it never counts toward
        // max_headers.
        if (h.empty()) break;
        // `count` is the number of headers already read: with max_headers 2, the third header
        // throws.
        if (count >= limits.max_headers) throw support::Error("Too many header lines");
        // The first colon is the one the matched prefix ends with, so the value is everything
        // after it, trimmed.
        auto value = [&] { return std::string(support::unicode::trim(h.substr(h.find(':') + 1))); };
        // An unsigned decimal with an optional "+"; anything else (overflow included) is 0.
        if (has_prefix_ascii_ci(h, "content-length:")) r.content_length = support::decimal::parse<uint64_t>(value()).value_or(0);
        else if (has_prefix_ascii_ci(h, "x-device-name:")) r.device_name = value();
        else if (has_prefix_ascii_ci(h, "x-session-name:")) r.session_name = value();
    }
    return r;
}

std::string status_body(const std::string& computer_name) {
    Value v = Value::object();
    v["app"] = "redavide-vevav";
    v["name"] = computer_name;
    v["status"] = "ready";
    v["version"] = "1.5.0";
    return support::json::write_compact(v);
}

}  // namespace beam_server
