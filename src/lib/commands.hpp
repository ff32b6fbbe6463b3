#pragma once
// The command table: one row per application command, the one declaration of the bridge. A row
// names its argument keys in the order its handler reads them and its result as the interface
// types it; the handler decodes the arguments through Args, calls the owning subsystem and
// returns the result's JSON form (JSON null for nothing). Errors are thrown as support::Error
// and reject the call unchanged. The interface's command map and record types are checked
// against these rows and the records' JSON forms by the command table test.
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/dispatcher.hpp"

namespace lib {

// A command's result: a JSON value, or JSON text written directly (large lists).
struct Answer {
    Answer(support::json::Value v) : value(std::move(v)) {}  // NOLINT: rows return plain values
    static Answer text(std::string json) {
        Answer a(nullptr);
        a.raw = std::move(json);
        a.is_raw = true;
        return a;
    }
    support::json::Value value;
    std::string raw;
    bool is_raw = false;
};

using Handler = std::function<Answer(const Args&, ManagedState&)>;

// How a handler reads one key: Args::text (or path), opt_text (or opt_path), number, flag,
// record or opt_record.
enum class ArgKind { Text, OptText, Number, Flag, Record, OptRecord };

struct ArgDecl {
    const char* key;
    ArgKind kind;
    const char* type = nullptr;  // Record and OptRecord: the value's record name ("EmbedSettings")
};

struct Command {
    std::vector<ArgDecl> args;     // in reading order
    const char* result = nullptr;  // "MatchResult[]", "string", "boolean", "null", ...
    Handler run;
};

const std::unordered_map<std::string, Command>& command_table();

}  // namespace lib
