#pragma once
// Internal to the Beam receiver: one connection, its bounds, its request and the protocol's
// exact answers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/app_handle.hpp"

namespace beam_server {

// Bounds on every connection. The peer speaks an unauthenticated protocol on the local
// network, so none of these may be unlimited.
struct Limits {
    // From accept to the end of the headers: a client that sends nothing or trickles is cut off.
    std::chrono::milliseconds request_deadline{30000};
    // Longest wait for any single read or write of the body or the answer.
    std::chrono::milliseconds idle_timeout{30000};
    // The body must arrive at least this fast on average (after one idle timeout of grace).
    uint64_t min_body_rate = 32 * 1024;  // bytes per second
    size_t max_line = 8192;              // request line and each header line, bytes
    size_t max_headers = 100;
    uint64_t max_body = 64ull << 30;     // also checked against the temporary folder's free space
    size_t max_connections = 32;         // connection threads at once
    // How long a connection beyond max_connections waits for a free thread before it is
    // answered 503 and closed. The waits run side by side, oldest served first.
    std::chrono::milliseconds slot_wait{500};
    size_t max_waiting = 128;            // connections waiting so; the rest stay unaccepted
    // How long a landed upload stays at least, so that the window can finish loading it
    // before a later upload of its session name removes it.
    std::chrono::milliseconds keep_landed{60000};
};

// Serves one accepted connection: one request, one answer, then the caller closes `fd`.
// Throws support::Error with the text the connection thread logs.
void handle_connection(int fd, support::AppHandle& app, const std::string& computer_name, const Limits& limits = {});

// What the handler reads of a request.
struct Request {
    std::string method, path;
    uint64_t content_length = 0;  // 0 when absent or not a number
    std::optional<std::string> device_name, session_name;
};

// The protocol's answers, byte for byte, around a compact JSON body.
std::string answer_200(const std::string& body);
std::string answer_400(const std::string& body);
std::string answer_500(const std::string& body);
// {"error": text}
std::string error_body(const std::string& text);

}  // namespace beam_server
