#pragma once
// The command table: one row per application command. Each handler decodes its arguments in
// key order through Args, calls the owning subsystem and returns the result's JSON form
// (JSON null for nothing). Errors are thrown as support::Error and reject the call unchanged.
#include <functional>
#include <string>
#include <unordered_map>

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

const std::unordered_map<std::string, Handler>& command_table();

}  // namespace lib
