#pragma once
// Internal to the Beam receiver: serving one connection.
#include <string>

#include "intake/beam/limits.hpp"
#include "support/app_handle.hpp"

namespace beam_server {

// Serves one accepted connection: one request, one answer, then the caller closes `fd`.
// Throws support::Error with the text the connection thread logs.
void handle_connection(int fd, support::AppHandle& app, const std::string& computer_name, const Limits& limits = {});

}  // namespace beam_server
