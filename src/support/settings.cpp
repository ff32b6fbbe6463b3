#include "support/settings.hpp"

#include <cstdlib>
#include <string>
#include <utility>

namespace support::settings {

namespace {

struct BuildSetting {
    std::string_view name;
    std::string_view value;
};

// Generated at configure time from the vv_setting() list: { "NAME", R"(value)" }, ...
constexpr BuildSetting kBuildSettings[] = {
#include "settings_values.inc"
};

}  // namespace

std::string get(std::string_view name) {
    std::string key(name);
    if (const char* env = std::getenv(key.c_str())) return env;
    for (const BuildSetting& s : kBuildSettings)
        if (s.name == name) return std::string(s.value);
    return {};
}

}  // namespace support::settings
