#include "intake/beam/beam.hpp"

#include <list>

#include "intake/beam/advertise.hpp"
#include "intake/beam/listener.hpp"

using support::json::Value;

Value to_json(const BeamServerStatus& s) {
    Value v = Value::object();
    v["running"] = s.running;
    v["port"] = s.port;
    v["ip"] = s.ip;
    v["computer_name"] = s.computer_name;
    return v;
}

BeamServerStatus BeamServerState::current_status() {
    std::lock_guard<std::mutex> lock(status_mutex);
    return status;
}

Value to_json(const BeamEventPayload& p) {
    Value v = Value::object();
    v["result"] = to_json(p.result);
    v["sender"] = p.sender;
    return v;
}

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
