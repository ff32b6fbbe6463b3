#pragma once
// The command table: one row per application command. Each handler decodes its arguments in
// key order through Args, calls the owning subsystem and returns the result's JSON form
// (JSON null for nothing). Errors are thrown as support::Error and reject the call unchanged.
#include <functional>
#include <string>
#include <unordered_map>

#include "lib/dispatcher.hpp"

namespace lib {

using Handler = std::function<support::json::Value(const Args&, ManagedState&)>;

const std::unordered_map<std::string, Handler>& command_table();

}  // namespace lib
