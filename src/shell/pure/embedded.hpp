#pragma once
// Constant files compiled into the program at build time (config/, the shell's permission
// catalogues, the page-side bridge script).
#include <string_view>

namespace shell::data {

// The embedded file registered under `name` ("identity", "window", "security", "build",
// "bundle", "updater", "capability", "manifests", "bridge.js"); empty when unknown.
std::string_view embedded_file(std::string_view name);

}  // namespace shell::data
