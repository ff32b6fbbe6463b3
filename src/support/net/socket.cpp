/*
 * Wraps IPv4 TCP sockets so that every blocking step is bounded by a steady-clock deadline. The
 * free functions create a listener, wait for readiness, accept, and drain a closing connection.
 * Stream keeps an 8 KiB buffer whose pos_ and len_ mark the unread bytes, refilled by fill through
 * raw_read. Each recv and send is non-blocking and comes after a poll in wait_ready, so a silent
 * peer makes wait throw the timeout text instead of hanging the thread.
 */
#include "support/net/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/error.hpp"

namespace support::net {

files::UniqueFd listen_tcp(uint32_t address, uint16_t port, int backlog, bool reuse_address) {
    files::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw_errno();
    if (reuse_address) {
        int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Address and port arrive in host byte order and are turned into network order here.
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), backlog) != 0)
        throw_errno();
    return fd;
}

uint16_t local_port(int socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) throw_errno();
    return ntohs(a.sin_port);
}

bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is rounded up to whole milliseconds, so a deadline 0.4 ms away still waits
        // 1 ms instead of spinning with 0. It is clamped to 0..60000 so poll's int timeout cannot
        // overflow; a longer deadline takes several rounds of the loop.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 60000)));
        if (rc > 0) return true;
        // EINTR goes round again with the time left measured anew.
        if (rc < 0 && errno != EINTR) throw_errno();
        // A 60 s round that timed out before the deadline loops again.
        if (rc == 0 && Clock::now() >= deadline) return false;
    }
}

int accept_one(int listener) {
    int fd;
    do {
        // Null address arguments: the peer's address is not wanted.
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

files::UniqueFd accept_until(int listener, Clock::time_point deadline) {
    // An empty UniqueFd tells the caller that the deadline passed with no connection.
    if (!wait_ready(listener, POLLIN, deadline)) return {};
    const int fd = accept_one(listener);
    if (fd < 0) throw_errno();
    return files::UniqueFd(fd);
}

size_t drain(int fd, size_t max_bytes, Clock::time_point until) {
    char buf[16384];
    size_t drained = 0;
    while (drained < max_bytes) {
        // MSG_DONTWAIT keeps recv from blocking; waiting happens only in wait_ready, bounded by
        // `until`. Each read asks for no more than the bytes still allowed.
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, max_bytes - drained), MSG_DONTWAIT);
        if (n > 0) {
            drained += static_cast<size_t>(n);
            continue;
        }
        // End of input (0) or a real error ends the drain; only EINTR and EAGAIN continue.
        if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        try {
            // EINTR retries at once; EAGAIN waits for more input until `until`. A poll failure
            // ends the drain instead of throwing, since the caller only wants a count.
            if (errno != EINTR && !wait_ready(fd, POLLIN, until)) break;
        } catch (const Error&) {
            break;
        }
    }
    return drained;
}

void linger_close(files::UniqueFd fd, std::chrono::milliseconds wait, size_t max_bytes) {
    ::shutdown(fd.get(), SHUT_WR);
    drain(fd.get(), max_bytes, Clock::now() + wait);
}

Stream::Stream(int fd, Clock::time_point read_deadline, std::chrono::milliseconds idle, std::string timeout_text)
    : fd_(fd), deadline_(read_deadline), idle_(idle), timeout_text_(std::move(timeout_text)) {}

std::string Stream::read_line(size_t max, const std::string& too_long) {
    std::string line;
    for (;;) {
        // At end of input the partial line is returned, "" when nothing came.
        if (pos_ == len_ && !fill()) return line;
        const char* start = buf_ + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
        // The LF may take the byte past `max`. With max 4, "abcd\n" (take 5) passes 5 > 5, while
        // "abcde" with no LF yet throws at once, since it already holds 5 bytes before any LF.
        if (line.size() + take > max + 1 || (!nl && line.size() + take > max)) throw Error(too_long);
        line.append(start, take);
        pos_ += take;
        if (nl) return line;
    }
}

size_t Stream::read_some(char* out, size_t max) {
    if (pos_ == len_) {
        // With an empty buffer and room for at least a whole buffer, the read goes straight into
        // the caller's memory and skips a copy.
        if (max >= sizeof buf_) return raw_read(out, max);
        if (!fill()) return 0;
    }
    const size_t n = std::min(max, len_ - pos_);
    std::memcpy(out, buf_ + pos_, n);
    pos_ += n;
    return n;
}

void Stream::write_all(std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        // Writes are bounded only by `idle` from now, never by the read deadline.
        wait(POLLOUT, Clock::now() + idle_);
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw_errno();
        }
        done += static_cast<size_t>(n);
    }
}

bool Stream::fill() {
    // pos_ is reset first, so at end of input pos_ == len_ == 0 and the next read calls fill
    // again.
    pos_ = 0;
    len_ = raw_read(buf_, sizeof buf_);
    return len_ > 0;
}

size_t Stream::raw_read(char* out, size_t max) {
    for (;;) {
        // The wait ends at whichever comes first: the read deadline, or `idle` from now (e.g.
        // deadline 10 s away, idle 2 s: 2 s).
        wait(POLLIN, std::min(deadline_, Clock::now() + idle_));
        const ssize_t n = ::recv(fd_, out, max, MSG_DONTWAIT);
        // 0 is end of input and is passed on as such.
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        throw_errno();
    }
}

void Stream::wait(short events, Clock::time_point until) {
    if (!wait_ready(fd_, events, until)) throw Error(timeout_text_);
}

}  // namespace support::net
