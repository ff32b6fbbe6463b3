#pragma once
// Internal to the Beam receiver: the request as the handler reads it, within its bounds, and
// the protocol's exact answers.
#include <cstdint>
#include <optional>
#include <string>

#include "intake/beam/limits.hpp"
#include "support/net/socket.hpp"

namespace beam_server {

// What the handler reads of a request.
struct Request {
    std::string method, path;
    uint64_t content_length = 0;  // 0 when absent or not a number
    std::optional<std::string> device_name, session_name;
};

// The request line and the headers. Throws support::Error: "Invalid HTTP request", a line or a
// header count beyond `limits`, or the connection's own failure.
Request read_request(support::net::Stream& c, const Limits& limits);

// The protocol's answers, byte for byte, around a compact JSON body.
std::string answer_200(const std::string& body);
std::string answer_400(const std::string& body);
std::string answer_500(const std::string& body);
// {"error": text}
std::string error_body(const std::string& text);

inline constexpr const char* kAnswer204 =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, "
    "OPTIONS\r\nAccess-Control-Allow-Headers: *\r\nConnection: close\r\n\r\n";
inline constexpr const char* kAnswer404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// The receiver's status: app, name, status, version.
std::string status_body(const std::string& computer_name);

}  // namespace beam_server
