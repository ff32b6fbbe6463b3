#pragma once
// The Beam LAN receiver: a small HTTP server on the first free port of 52380-52390 (else a
// port the system chooses), advertised over DNS-SD, to which the mobile recorder uploads
// session ZIPs. Each upload is imported and announced to the window as "beam-import-complete";
// nothing is ever embedded without the user.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "intake/zip_import.hpp"
#include "support/app_handle.hpp"
#include "support/json.hpp"

// The receiver's status as the interface sees it.
struct BeamServerStatus {
    bool running = false;
    uint16_t port = 0;
    std::string ip = "127.0.0.1";
    std::string computer_name = "Velquora Desktop";
    bool operator==(const BeamServerStatus&) const = default;
};

// JSON form: running, port, ip, computer_name.
support::json::Value to_json(const BeamServerStatus& s);

// Managed state: written once when the receiver starts, read by get_beam_status. The two
// locks are never held together.
struct BeamServerState {
    std::mutex status_mutex;
    BeamServerStatus status;
    std::mutex bonjour_mutex;
    std::optional<pid_t> bonjour;  // the advertisement child, when one runs

    BeamServerStatus current_status();
};

// Payload of "beam-import-complete": the import's result and who sent it.
struct BeamEventPayload {
    ZipImportResult result;
    std::string sender;
};

support::json::Value to_json(const BeamEventPayload& p);

namespace beam_server {

inline constexpr uint16_t kFirstPort = 52380;
inline constexpr int kPortCount = 11;
inline constexpr const char* kServiceType = "_redavide-vevav._tcp";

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

// Starts the application's receiver: name and address, the listener, the advertisement,
// then records the status (and the advertisement child) in `state`. Throws support::Error
// when no port can be bound or the listener thread cannot start; the status then stays the
// default.
BeamServerStatus start_server(support::AppHandle& app, BeamServerState& state);

// The name to advertise: the pretty host name ("hostnamectl --pretty", else PRETTY_HOSTNAME
// of `machine_info`), else $USER (even when empty), else "Velquora Desktop".
std::string get_computer_name(const std::string& machine_info = "/etc/machine-info");

// The local IPv4 address the system would use towards the internet (a UDP connect, which
// sends nothing); "127.0.0.1" when there is none.
std::string get_local_ip();

// Publishes the service under `name` on `port` with no TXT record through
// `avahi-publish-service` (found on PATH); the child ends when this process ends. Nothing
// when Avahi is not installed or cannot be started.
std::optional<pid_t> start_bonjour(const std::string& name, uint16_t port);

// Serves one accepted connection: one request, one answer, then the caller closes `fd`.
// Throws support::Error with the text the connection thread logs.
void handle_connection(int fd, support::AppHandle& app, const std::string& computer_name, const Limits& limits = {});

// The temporary ZIP's file stem for a session-name header value: every character that is not a
// letter, a digit or "-" becomes "_", cut to a length every file system takes.
std::string temp_zip_stem(const std::string& session_name);

}  // namespace beam_server
