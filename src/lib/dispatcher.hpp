#pragma once
// The back end's only entry for the web interface: command name + JSON arguments -> answer.
#include <optional>
#include <string>
#include <string_view>

#include "lib/state.hpp"
#include "support/json/json.hpp"

namespace lib {

struct Reply {
    bool resolved;     // true: `json` is the result; false: `json` is the rejection (a JSON string)
    std::string json;  // compact JSON text
};

// Runs one command. Returns nothing when the name is not in the table (the caller then
// rejects with not_found_message); otherwise the call's answer. `args` is read as parsed by
// json::parse_strict, so that a key given twice is seen and refused.
std::optional<Reply> dispatch(std::string_view name, const support::json::Value& args, ManagedState& managed);

// "Command {} not found".
std::string not_found_message(std::string_view name);

// Reads one argument of a command; every failure reads
// "invalid args `{key}` for command `{command}`: {reason}".
class Args {
public:
    Args(std::string_view command, const support::json::Value& args) : command_(command), args_(args) {}

    std::string text(const char* key) const;
    std::optional<std::string> opt_text(const char* key) const;
    // A text that names a file or folder: an empty one names none (it is never taken for the
    // root or the working folder) and is refused as "{key} is empty".
    std::string path(const char* key) const;
    std::optional<std::string> opt_path(const char* key) const;
    // The same for a path field of the record read from `key`: "{field} is empty". None passes.
    void require_path(const char* key, const char* field, const std::string& value) const;
    void require_path(const char* key, const char* field, const std::optional<std::string>& value) const;
    double number(const char* key) const;
    bool flag(const char* key) const;

    // A record or enumeration read by its own reader; absent -> missing key, null -> invalid type
    // (expecting `expected`, else the usual record of that key).
    template <typename Fn>
    auto record(const char* key, Fn&& reader, const char* expected = nullptr) const
        -> decltype(reader(std::declval<const support::json::Value&>())) {
        const support::json::Value& v = required(key);
        try {
            if (v.is_null()) support::json::invalid_type(v, expected ? std::string(expected) : expected_for(key));
            return reader(v);
        } catch (const support::json::DecodeError& e) {
            fail(key, e.what());
        }
    }

    // The same for a key that may be absent or null (then none).
    template <typename Fn>
    auto opt_record(const char* key, Fn&& reader) const
        -> std::optional<decltype(reader(std::declval<const support::json::Value&>()))> {
        const support::json::Value* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        try {
            return reader(*v);
        } catch (const support::json::DecodeError& e) {
            fail(key, e.what());
        }
    }

    const std::string& command() const { return command_; }

private:
    // The value under `key`, none when absent; a key given twice is refused like a field given
    // twice in a record.
    const support::json::Value* find(const char* key) const;
    const support::json::Value& required(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& reason) const;
    static std::string expected_for(const char* key);

    std::string command_;
    const support::json::Value& args_;
};

// A rejected argument: its message is the whole rejection text.
class ArgError : public support::Error {
public:
    using Error::Error;
};

}  // namespace lib
