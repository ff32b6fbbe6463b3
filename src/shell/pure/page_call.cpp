#include "shell/pure/page_call.hpp"

#include "shell/pure/acl.hpp"

namespace shell {

namespace json = support::json;

namespace {

[[noreturn]] void refuse(const std::string& reason) { throw support::Error("invalid message: " + reason); }

// The value as json::parse gives it: the last of a repeated key kept in the first one's place,
// an integer beyond 64 bits as the nearest float.
json::Value as_library_reads(const json::Value& v) {
    if (v.is_object()) {
        json::Value out = json::Value::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = as_library_reads(it.value());
        return out;
    }
    if (v.is_array()) {
        json::Value out = json::Value::array();
        for (const auto& e : v) out.push_back(as_library_reads(e));
        return out;
    }
    if (json::big_integer(v)) return json::read_f64(v);
    return v;
}

}  // namespace

PageCall read_page_call(std::string_view text) {
    json::Value msg;
    try {
        msg = json::parse_strict(text);
    } catch (const std::exception& e) {
        refuse(e.what());
    }
    if (!msg.is_object()) refuse("expected {cmd, args}");
    // A key given twice is refused as a record refuses it; other keys are passed over.
    const json::Value* cmd = nullptr;
    const json::Value* args = nullptr;
    for (auto it = msg.begin(); it != msg.end(); ++it) {
        const json::Value** slot = it.key() == "cmd" ? &cmd : it.key() == "args" ? &args : nullptr;
        if (!slot) continue;
        if (*slot) refuse(json::duplicate_field(it.key()));
        *slot = &it.value();
    }
    if (!cmd || !cmd->is_string()) refuse("expected {cmd, args}");
    PageCall call{cmd->get<std::string>(), args ? *args : json::Value::object()};
    if (split_command_key(call.cmd)) call.args = as_library_reads(call.args);
    return call;
}

}  // namespace shell
