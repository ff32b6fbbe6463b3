#pragma once
// Internal to the Beam receiver: what it advertises and where (the computer's name, its local
// address) and the DNS-SD registration.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace beam_server {

inline constexpr const char* kServiceType = "_redavide-vevav._tcp";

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

}  // namespace beam_server
