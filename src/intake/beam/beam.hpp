#pragma once
// The Beam LAN receiver: a small HTTP server on the first free port of 52380-52390 (else a
// port the system chooses), advertised over DNS-SD, to which the mobile recorder uploads
// session ZIPs. Each upload is imported and announced to the window as "beam-import-complete";
// nothing is ever embedded without the user.
//
// What the rest of the program uses. The parts: limits.hpp (every bound), protocol.hpp (the
// request and the exact answers), connection.hpp (serving one connection), listener.hpp (the
// listener and its thread bound), upload.hpp and upload_folder.hpp (receiving and landing an
// upload), advertise.hpp (the name, the address, DNS-SD); start.cpp starts them.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "intake/zip_import.hpp"
#include "support/app_handle.hpp"
#include "support/json/json.hpp"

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

// Starts the application's receiver: name and address, the listener, the advertisement,
// then records the status (and the advertisement child) in `state`. Throws support::Error
// when no port can be bound or the listener thread cannot start; the status then stays the
// default.
BeamServerStatus start_server(support::AppHandle& app, BeamServerState& state);

}  // namespace beam_server
