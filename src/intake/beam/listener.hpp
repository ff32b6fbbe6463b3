#pragma once
// Internal to the Beam receiver: the listener, which hands each connection to a thread of its
// own up to Limits::max_connections, lets a few more wait briefly for a free one, and answers
// the rest 503.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "intake/beam/limits.hpp"
#include "support/app_handle.hpp"

namespace beam_server {

inline constexpr uint16_t kFirstPort = 52380;
inline constexpr int kPortCount = 11;

// A listening receiver with its listener thread. The application's lives until the process
// ends; destroying one (tests) stops listening and waits until its connections have ended.
class Receiver {
public:
    // Binds "0.0.0.0" on the first free port of [first_port, first_port + count), else on a
    // port the system chooses; throws support::Error "Failed to bind any port: {}" or when the
    // listener thread cannot start.
    Receiver(support::AppHandle& app, std::string computer_name, Limits limits = {},
             uint16_t first_port = kFirstPort, int count = kPortCount);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    uint16_t port() const { return port_; }

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread listener_;
    uint16_t port_ = 0;
};

}  // namespace beam_server
