#pragma once
// The page's call as the bridge receives it: JSON text {"cmd": name, "args": {...}}.
#include <string>
#include <string_view>

#include "support/json/json.hpp"

namespace shell {

struct PageCall {
    std::string cmd;
    support::json::Value args;  // an object when the page gave none
};

// Reads the call once, strictly: a key given twice stays twice, so that an application command
// refuses it; a plug-in gets its arguments as the library reads them (the last of a repeated key
// kept). Throws support::Error "invalid message: {reason}" for text that is not JSON, a call that
// is no {cmd, args} object, or one that names "cmd" or "args" twice.
PageCall read_page_call(std::string_view text);

}  // namespace shell
