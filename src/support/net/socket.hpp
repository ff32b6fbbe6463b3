#pragma once
// TCP sockets under deadlines: a listener, accepting, and a buffered connection whose every
// read and write has a time bound, so that a peer that sends nothing or trickles cannot hold
// a thread for ever.
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/files/fd.hpp"

namespace support::net {

using Clock = std::chrono::steady_clock;

// A listening IPv4 TCP socket on `address` (host byte order: INADDR_ANY, INADDR_LOOPBACK) and
// `port` (0: one the system chooses), close-on-exec. Throws support::Error with the system's text.
files::UniqueFd listen_tcp(uint32_t address, uint16_t port, int backlog, bool reuse_address = false);

// The local port a socket is bound to; throws the system's text.
uint16_t local_port(int socket);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT); false once `deadline` has passed
// first. Throws the system's text when poll fails.
bool wait_ready(int fd, short events, Clock::time_point deadline);

// One accept4 (close-on-exec, EINTR retried): the connection, or -1 with errno.
int accept_one(int listener);

// The next connection, waiting until `deadline`: holds nothing when it passed first. Throws the
// system's text when accepting fails.
files::UniqueFd accept_until(int listener, Clock::time_point deadline);

// Reads and drops what the peer still sends, until it stops (end of input, an error), `max_bytes`
// have come, or `until` (a time already past reads only what has arrived). Returns the count.
size_t drain(int fd, size_t max_bytes, Clock::time_point until);

// Ends a connection so that an answer reaches a peer that is still sending: our side is shut
// for writing and the peer's input drained (closing with unread input would reset the
// connection, and the peer could lose the answer with it), then the socket is closed.
void linger_close(files::UniqueFd fd, std::chrono::milliseconds wait, size_t max_bytes = size_t(1) << 20);

// A connected socket (not owned) read through a buffer of 8 KiB. Reads end by the read
// deadline and each wait lasts at most `idle`; when either passes, support::Error carrying
// `timeout_text` is thrown. Other failures throw the system's text.
class Stream {
public:
    Stream(int fd, Clock::time_point read_deadline, std::chrono::milliseconds idle, std::string timeout_text);
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void set_read_deadline(Clock::time_point deadline) { deadline_ = deadline; }

    // One line up to and including its line feed (without one at the end of the input, "" when
    // nothing came). A line of more than `max` bytes before its line feed throws `too_long`.
    std::string read_line(size_t max, const std::string& too_long);

    // Up to `max` bytes: what the buffer holds, else one read. 0 at the end of the input.
    size_t read_some(char* out, size_t max);

    // Writes all of `data`, each wait for room bounded by `idle`.
    void write_all(std::string_view data);

private:
    bool fill();
    size_t raw_read(char* out, size_t max);
    void wait(short events, Clock::time_point until);

    int fd_;
    Clock::time_point deadline_;
    std::chrono::milliseconds idle_;
    std::string timeout_text_;
    char buf_[8192];
    size_t pos_ = 0, len_ = 0;
};

}  // namespace support::net
