#pragma once
// Internal to the Beam receiver: receiving one upload ("POST /api/beam"), importing it and
// announcing it.
#include <string>

#include "intake/beam/limits.hpp"
#include "intake/beam/protocol.hpp"
#include "support/app_handle.hpp"
#include "support/net/socket.hpp"

namespace beam_server {

// Receives the body of `r` into a work folder of the Beam folder (upload_folder.hpp), imports
// it, lands it, answers the peer and emits "beam-import-complete". Throws support::Error with
// the text the connection thread logs.
void upload(support::net::Stream& c, const Request& r, support::AppHandle& app, const Limits& limits);

// The temporary ZIP's file stem for a session-name header value: every character that is not a
// letter, a digit or "-" becomes "_", cut to a length every file system takes.
std::string temp_zip_stem(const std::string& session_name);

}  // namespace beam_server
