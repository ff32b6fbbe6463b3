#pragma once
// Internal to the Beam receiver: its bounds.
#include <chrono>
#include <cstddef>
#include <cstdint>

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
};

}  // namespace beam_server
