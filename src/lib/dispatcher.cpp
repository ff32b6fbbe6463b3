/*
 * Runs one named command and turns its outcome into a Reply. dispatch looks the name up in the
 * command table, wraps the JSON arguments in an Args that reads keys only when a handler asks for
 * them, and serialises the handler's answer, either passing raw text through or writing the Value
 * compactly. Every Args reader goes through find, required and fail, so duplicate keys, missing
 * keys and badly typed values all throw an ArgError with the same prefix. Any exception from
 * arguments or from the operation becomes a rejected Reply whose text is the message as a JSON
 * string.
 */
#include "lib/dispatcher.hpp"

#include <functional>
#include <unordered_map>

#include "lib/commands.hpp"

namespace lib {

namespace json = support::json;
using json::Value;

std::string not_found_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

static const Value& null_value() {
    static const Value v = nullptr;
    return v;
}

const Value* Args::find(const char* key) const {
    // Arguments that are not an object, such as null or an array, are treated as having no keys:
    // required keys fail as missing and optional ones read as none.
    if (!args_.is_object()) return nullptr;
    const Value* found = nullptr;
    // The loop looks at every member instead of stopping at the first match, so in {"a":1,"a":2}
    // the second "a" is found and refused.
    for (auto it = args_.begin(); it != args_.end(); ++it) {
        if (it.key() != key) continue;
        if (found) fail(key, json::duplicate_field(key));
        found = &it.value();
    }
    return found;
}

const Value& Args::required(const char* key) const {
    const Value* v = find(key);
    // For example: "invalid args `csvPath` for command `parse_csv`: command parse_csv missing
    // required key csvPath".
    if (!v) fail(key, "command " + command_ + " missing required key " + key);
    return *v;
}

void Args::fail(const char* key, const std::string& reason) const {
    throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

// Used only when record is given no expected name; keys other than the three listed report "a
// value".
std::string Args::expected_for(const char* key) {
    std::string k = key;
    if (k == "settings") return "struct EmbedSettings";
    if (k == "meta") return "struct FileMetadata";
    if (k == "metadataStrategy") return "string or map";
    return "a value";
}

std::string Args::text(const char* key) const {
    const Value& v = required(key);
    try {
        return json::read_string(v);
    } catch (const json::DecodeError& e) {
        // fail is [[noreturn]], so the function has no path that ends without returning a value.
        fail(key, e.what());
    }
}

std::optional<std::string> Args::opt_text(const char* key) const {
    const Value* found = find(key);
    // A missing key is read as null, so absent and null both give none, while any other non-string
    // type is refused.
    const Value& v = found ? *found : null_value();
    try {
        return json::read_opt_string(v);
    } catch (const json::DecodeError& e) {
        fail(key, e.what());
    }
}

std::string Args::path(const char* key) const {
    std::string p = text(key);
    // The key itself is used as the field name, so the refusal reads "csvPath is empty".
    require_path(key, key, p);
    return p;
}

std::optional<std::string> Args::opt_path(const char* key) const {
    std::optional<std::string> p = opt_text(key);
    require_path(key, key, p);
    return p;
}

void Args::require_path(const char* key, const char* field, const std::string& value) const {
    if (value.empty()) fail(key, std::string(field) + " is empty");
}

void Args::require_path(const char* key, const char* field, const std::optional<std::string>& value) const {
    if (value) require_path(key, field, *value);
}

double Args::number(const char* key) const {
    const Value& v = required(key);
    try {
        return json::read_f64(v);
    } catch (const json::DecodeError& e) {
        fail(key, e.what());
    }
}

bool Args::flag(const char* key) const {
    const Value& v = required(key);
    try {
        return json::read_bool(v);
    } catch (const json::DecodeError& e) {
        fail(key, e.what());
    }
}

std::optional<Reply> dispatch(std::string_view name, const Value& args, ManagedState& managed) {
    const auto& table = command_table();
    auto it = table.find(std::string(name));
    // An unknown name gives no Reply at all, so the caller can tell it apart from a command that
    // failed.
    if (it == table.end()) return std::nullopt;
    Args a(name, args);
    try {
        Answer result = it->second.run(a, managed);
        // Raw answers are already JSON text and are sent unchanged, without parsing or rewriting.
        if (result.is_raw) return Reply{true, std::move(result.raw)};
        return Reply{true, json::write_compact(result.value)};
    } catch (const std::exception& e) {
        // Argument failures and operation failures both reject with their text unchanged.
        return Reply{false, json::write_compact(Value(std::string(e.what())))};
    }
}

}  // namespace lib
