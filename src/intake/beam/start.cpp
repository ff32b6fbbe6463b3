// Starting the application's receiver: the name and address, the listener, the advertisement.
#include <list>

#include "intake/beam/advertise.hpp"
#include "intake/beam/beam.hpp"
#include "intake/beam/listener.hpp"

namespace beam_server {

BeamServerStatus start_server(support::AppHandle& app, BeamServerState& state) {
    std::string name = get_computer_name();
    std::string ip = get_local_ip();
    // Kept for the life of the process; nothing stops the application's receiver.
    static std::mutex receivers_mutex;
    static std::list<Receiver> receivers;
    std::lock_guard<std::mutex> lock(receivers_mutex);
    Receiver& r = receivers.emplace_back(app, name);
    BeamServerStatus status{true, r.port(), ip, name};
    std::optional<pid_t> child = start_bonjour(name, r.port());
    {
        std::lock_guard<std::mutex> l(state.status_mutex);
        state.status = status;
    }
    {
        std::lock_guard<std::mutex> l(state.bonjour_mutex);
        state.bonjour = child;
    }
    return status;
}

}  // namespace beam_server
