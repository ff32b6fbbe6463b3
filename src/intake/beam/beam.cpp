/*
 * Converts the receiver's status and the import event payload to JSON, and gives a locked snapshot
 * of the shared status.
 */
#include "intake/beam/beam.hpp"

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
    // The copy is made under the lock, so a reader never sees a half-written status.
    std::lock_guard<std::mutex> lock(status_mutex);
    return status;
}

Value to_json(const BeamEventPayload& p) {
    Value v = Value::object();
    v["result"] = to_json(p.result);
    v["sender"] = p.sender;
    return v;
}
