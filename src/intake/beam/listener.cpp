#include "intake/beam/listener.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <utility>

#include "intake/beam/connection.hpp"
#include "support/error.hpp"
#include "support/files/fd.hpp"
#include "support/net/socket.hpp"

namespace beam_server {

using support::files::UniqueFd;
using support::net::Clock;

struct Receiver::Shared {
    support::AppHandle* app = nullptr;
    std::string name;
    Limits limits;
    UniqueFd listen_fd;
    UniqueFd stop_fd;   // eventfd: wakes the listener to end (tests only)
    UniqueFd freed_fd;  // eventfd: wakes the listener when a connection thread is free again
    std::mutex mutex;
    std::condition_variable changed;
    size_t active = 0;

    bool try_take_slot() {
        std::lock_guard<std::mutex> lock(mutex);
        if (active >= limits.max_connections) return false;
        ++active;
        return true;
    }
    void give_slot() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            --active;
            changed.notify_all();
        }
        uint64_t one = 1;
        if (::write(freed_fd.get(), &one, sizeof one) < 0) {
            // only when the counter is already full: the listener wakes all the same
        }
    }
};

namespace {

// Beyond the connection bound; not part of the recorder's protocol, which never meets it.
const char* const kAnswer503 = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

void serve_one(std::shared_ptr<Receiver::Shared> s, UniqueFd fd) {
    pthread_setname_np(pthread_self(), "beam-conn");
    try {
        handle_connection(fd.get(), *s->app, s->name, s->limits);
    } catch (const std::exception& e) {
        std::cerr << std::string("[BeamServer] Connection error: ") + e.what() + "\n" << std::flush;
    }
    support::net::linger_close(std::move(fd), std::chrono::milliseconds(500));
    // Its work is done; what is left is the thread's own exit.
    pthread_setname_np(pthread_self(), "beam-done");
    s->give_slot();
}

// Answers 503 without a thread. The request already sent is read first where it is there, so
// that closing does not reset the connection before the peer has the answer.
void refuse(UniqueFd fd) {
    support::net::drain(fd.get(), size_t(1) << 16, Clock::now());
    ::send(fd.get(), kAnswer503, std::strlen(kAnswer503), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd.get(), SHUT_WR);
    fd.reset();
    std::cerr << "[BeamServer] Connection refused: too many open connections\n" << std::flush;
}

void start_thread(const std::shared_ptr<Receiver::Shared>& s, UniqueFd fd) {
    try {
        std::thread(serve_one, s, std::move(fd)).detach();
    } catch (const std::exception& e) {
        fd.reset();
        s->give_slot();
        std::cerr << std::string("[BeamServer] Connection error: ") + e.what() + "\n" << std::flush;
    }
}

// A connection beyond the thread bound, waiting for a free thread until `until`.
struct Waiting {
    UniqueFd fd;
    Clock::time_point until;
};

// Hands free threads to the connections that have waited longest, refuses those whose wait
// is over, and returns how long poll may sleep (-1: until something happens).
int serve_waiting(const std::shared_ptr<Receiver::Shared>& s, std::deque<Waiting>& waiting) {
    while (!waiting.empty() && s->try_take_slot()) {
        start_thread(s, std::move(waiting.front().fd));
        waiting.pop_front();
    }
    const auto now = Clock::now();
    while (!waiting.empty() && waiting.front().until <= now) {
        refuse(std::move(waiting.front().fd));
        waiting.pop_front();
    }
    if (waiting.empty()) return -1;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waiting.front().until - now).count()) + 1;
}

// The next connection when one is there: logs accept errors other than a peer that gave up.
UniqueFd accept_next(const Receiver::Shared& s) {
    int fd = support::net::accept_one(s.listen_fd.get());
    if (fd >= 0) return UniqueFd(fd);
    const int err = errno;
    if (err == EAGAIN || err == ECONNABORTED) return {};
    std::cerr << "[BeamServer] Accept error: " + support::os_error_text(err) + "\n" << std::flush;
    if (err == EMFILE || err == ENFILE) ::poll(nullptr, 0, 100);  // let connections end
    return {};
}

void listen_loop(std::shared_ptr<Receiver::Shared> s) {
    pthread_setname_np(pthread_self(), "beam-listen");
    // Waits run side by side here, in the listener, so no refusal waits behind another.
    std::deque<Waiting> waiting;
    for (;;) {
        int timeout = serve_waiting(s, waiting);
        // With the line full, newcomers stay in the system's backlog until there is room.
        const bool room = waiting.size() < s->limits.max_waiting;
        pollfd p[3] = {{room ? s->listen_fd.get() : -1, POLLIN, 0}, {s->stop_fd.get(), POLLIN, 0}, {s->freed_fd.get(), POLLIN, 0}};
        if (::poll(p, 3, timeout) < 0) {
            if (errno == EINTR) continue;
            std::cerr << "[BeamServer] Accept error: " + support::os_error_text(errno) + "\n" << std::flush;
            continue;
        }
        if (p[1].revents) return;  // the waiting connections close with the line
        if (p[2].revents) {
            uint64_t count = 0;
            if (::read(s->freed_fd.get(), &count, sizeof count) < 0) {
                // nothing to reset
            }
        }
        if (!p[0].revents) continue;
        UniqueFd fd = accept_next(*s);
        if (!fd) continue;
        // A newcomer does not pass those already waiting.
        if (waiting.empty() && s->try_take_slot()) start_thread(s, std::move(fd));
        else waiting.push_back({std::move(fd), Clock::now() + s->limits.slot_wait});
    }
}

// A listening socket on 0.0.0.0: the first free port of the range, else one the system chooses.
UniqueFd bind_listener(uint16_t first_port, int count) {
    constexpr int kBacklog = 512;
    for (int i = 0; i < count; ++i) {
        try {
            return support::net::listen_tcp(INADDR_ANY, static_cast<uint16_t>(first_port + i), kBacklog, true);
        } catch (const support::Error&) {
            // taken: the next one
        }
    }
    try {
        return support::net::listen_tcp(INADDR_ANY, 0, kBacklog, true);
    } catch (const support::Error& e) {
        throw support::Error("Failed to bind any port: " + e.message());
    }
}

}  // namespace

Receiver::Receiver(support::AppHandle& app, std::string computer_name, Limits limits, uint16_t first_port, int count)
    : shared_(std::make_shared<Shared>()) {
    shared_->app = &app;
    shared_->name = std::move(computer_name);
    shared_->limits = limits;
    shared_->listen_fd = bind_listener(first_port, count);
    port_ = support::net::local_port(shared_->listen_fd.get());
    shared_->stop_fd.reset(::eventfd(0, EFD_CLOEXEC));
    shared_->freed_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    try {
        listener_ = std::thread(listen_loop, shared_);
    } catch (const std::exception& e) {
        throw support::Error(std::string("Failed to start the listener thread: ") + e.what());
    }
}

Receiver::~Receiver() {
    uint64_t one = 1;
    if (::write(shared_->stop_fd.get(), &one, sizeof one) < 0) {
    }
    if (listener_.joinable()) listener_.join();
    shared_->listen_fd.reset();
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->active == 0; });
}

}  // namespace beam_server
