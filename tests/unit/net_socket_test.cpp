// Sockets under deadlines: the buffered lines and reads, the two time bounds, the listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/error.hpp"
#include "support/net/socket.hpp"
#include "test_env.hpp"

namespace net = support::net;
using namespace std::chrono_literals;
using net::Clock;
using support::files::UniqueFd;
using testsupport::error_of;

namespace {

// A connected pair: [0] for the code under test, [1] for the peer.
struct Pair {
    UniqueFd ours, peer;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours.reset(fds[0]);
            peer.reset(fds[1]);
        }
    }
    // MSG_NOSIGNAL makes a write to a closed socket return an error instead of raising SIGPIPE.
    // The whole text must go out in one call.
    void send(const std::string& s) { ASSERT_EQ(::send(peer.get(), s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
    // Shutting the peer's write side gives our side an end of input once the sent bytes are read.
    void end() { ::shutdown(peer.get(), SHUT_WR); }
};

net::Stream stream(const Pair& p, std::chrono::milliseconds deadline = 2s, std::chrono::milliseconds idle = 2s) {
    // The deadline is absolute, fixed when the stream is made, while idle goes in as a duration.
    // "timed out" is the error text when either one runs out.
    return net::Stream(p.ours.get(), Clock::now() + deadline, idle, "timed out");
}

}  // namespace

TEST(NetStream, LinesThenBufferedBytesThenTheEnd) {
    Pair p;
    p.send("GET / HTTP/1.1\r\nHost: x\r\n\r\nBODY");
    p.end();
    net::Stream s = stream(p);
    EXPECT_EQ(s.read_line(100, "long"), "GET / HTTP/1.1\r\n");
    EXPECT_EQ(s.read_line(100, "long"), "Host: x\r\n");
    EXPECT_EQ(s.read_line(100, "long"), "\r\n");
    char buf[16];
    ASSERT_EQ(s.read_some(buf, sizeof buf), 4u);  // what the buffer held with the headers
    EXPECT_EQ(std::string(buf, 4), "BODY");
    // After the buffered body, the peer's end makes read_some give 0, and a line read at the end
    // gives an empty string.
    EXPECT_EQ(s.read_some(buf, sizeof buf), 0u);
    EXPECT_EQ(s.read_line(100, "long"), "");
}

TEST(NetStream, LineLengthBound) {
    struct Case {
        std::string input;
        std::string result;  // or the error
    };
    const Case cases[] = {
        {"12345\n", "12345\n"},         // max bytes and the line feed
        {"123456\n", "too long"},       // one more
        {"12345", "12345"},             // the end of the input ends the last line
        {"123456", "too long"},
        {"", ""},
    };
    for (const Case& c : cases) {
        Pair p;
        p.send(c.input);
        p.end();
        net::Stream s = stream(p);
        std::string got;
        const std::string err = error_of([&] { got = s.read_line(5, "too long"); });
        // error_of yields "(no error)" when nothing throws, so one column holds either a line or
        // an error. With a limit of 5, five bytes and a line feed pass, and six bytes fail with or
        // without the line feed.
        EXPECT_EQ(err == "(no error)" ? got : err, c.result) << c.input;
    }
}

TEST(NetStream, SilentAndTricklingPeersMeetTheirBounds) {
    {
        Pair p;  // sends nothing: the wait for one read ends it
        // The 5 s check below lies between the 200 ms idle wait and the 10 s deadline, so only the
        // idle wait can end the read within it.
        net::Stream s = stream(p, 10s, 200ms);
        const auto t0 = Clock::now();
        EXPECT_EQ(error_of([&] { s.read_line(100, "long"); }), "timed out");
        EXPECT_LT(Clock::now() - t0, 5s);
    }
    Pair p;  // a byte every 50 ms: never idle long, but past the read deadline
    std::thread trickle([&] {
        for (int i = 0; i < 40; ++i) {
            if (::send(p.peer.get(), "x", 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(50ms);
        }
    });
    // A byte every 50 ms keeps each wait far under the 10 s idle bound, and no line feed is ever
    // sent. Only the 400 ms deadline can end the read before 1500 ms.
    net::Stream s = stream(p, 400ms, 10s);
    const auto t0 = Clock::now();
    EXPECT_EQ(error_of([&] { s.read_line(1000, "long"); }), "timed out");
    EXPECT_LT(Clock::now() - t0, 1500ms);
    ::shutdown(p.ours.get(), SHUT_RDWR);
    trickle.join();
}

TEST(NetStream, WritesAndTheirErrors) {
    Pair p;
    net::Stream s = stream(p);
    s.write_all("answer");
    char buf[16];
    ASSERT_EQ(::recv(p.peer.get(), buf, sizeof buf, 0), 6);
    p.peer.reset();
    // With the peer closed, the next write fails, and the error text carries the system's message
    // and number.
    EXPECT_EQ(error_of([&] { s.write_all("more"); }), "Broken pipe (os error 32)");
}

TEST(NetListener, BindAcceptWithDeadlineAndPort) {
    // Port 0 lets the system choose a free port, which local_port then reads back.
    UniqueFd listener = net::listen_tcp(INADDR_LOOPBACK, 0, 4);
    const uint16_t port = net::local_port(listener.get());
    EXPECT_NE(port, 0);
    // A second bind to a port that is still listening fails with the system's error text.
    EXPECT_EQ(error_of([&] { net::listen_tcp(INADDR_LOOPBACK, port, 4); }), "Address already in use (os error 98)");

    const auto t0 = Clock::now();
    EXPECT_FALSE(net::accept_until(listener.get(), Clock::now() + 100ms));  // nobody came
    EXPECT_GE(Clock::now() - t0, 100ms);

    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_TRUE(net::accept_until(listener.get(), Clock::now() + 2s));
}

TEST(NetListener, LingerCloseEndsOurSideFirstAndDrainsUntilThePeerEnds) {
    UniqueFd listener = net::listen_tcp(INADDR_LOOPBACK, 0, 4);
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(net::local_port(listener.get()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    UniqueFd conn = net::accept_until(listener.get(), Clock::now() + 2s);
    ASSERT_TRUE(conn);
    const std::string unread(50000, 'x');  // more than is read before the answer
    ASSERT_EQ(::send(client.get(), unread.data(), unread.size(), MSG_NOSIGNAL), ssize_t(unread.size()));
    const std::string answer = "HTTP/1.1 400 Bad Request\r\n\r\n";
    ASSERT_EQ(::send(conn.get(), answer.data(), answer.size(), MSG_NOSIGNAL), ssize_t(answer.size()));
    const auto t0 = Clock::now();
    // linger_close runs in its own thread because this thread must keep reading while the drain
    // goes on.
    std::thread closer([&] { net::linger_close(std::move(conn), 10s); });
    // The peer sees the answer and then the end while the drain still runs.
    std::string got;
    char buf[4096];
    // recv gives 0 once our side has ended its writing, so the loop stops with the answer alone,
    // while the 50000 bytes are still unread.
    for (ssize_t n; (n = ::recv(client.get(), buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, answer);
    client.reset();  // the peer's end ends the drain
    closer.join();
    // This is well under the 10 s bound, so the peer's close ended the drain, not the bound.
    EXPECT_LT(Clock::now() - t0, 5s);
}
