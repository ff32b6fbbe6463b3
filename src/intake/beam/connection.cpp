/*
 * Reads one request under the whole-request deadline, then routes it by method and path prefix to
 * the status answer, an upload, a bare 204 or a 404.
 */
#include "intake/beam/connection.hpp"

#include "intake/beam/protocol.hpp"
#include "intake/beam/upload.hpp"
#include "support/net/socket.hpp"

namespace beam_server {

using support::net::Clock;

void handle_connection(int fd, support::AppHandle& app, const std::string& computer_name, const Limits& limits) {
    support::net::Stream c(fd, Clock::now() + limits.request_deadline, limits.idle_timeout,
                           "Timed out waiting for the client");
    Request r = read_request(c, limits);
    // With the headers read, the read deadline moves to one idle timeout from now.
    c.set_read_deadline(Clock::now() + limits.idle_timeout);
    // Paths match by prefix, so "/api/status?x=1" is served too; OPTIONS is answered 204 on any
    // path.
    if (r.method == "GET" && r.path.rfind("/api/status", 0) == 0) c.write_all(answer_200(status_body(computer_name)));
    else if (r.method == "POST" && r.path.rfind("/api/beam", 0) == 0) upload(c, r, app, limits);
    else if (r.method == "OPTIONS") c.write_all(kAnswer204);
    else c.write_all(kAnswer404);
}

}  // namespace beam_server
