#pragma once
// Settings supplied with the build: CMake cache variables of the same name (see the
// vv_setting() list in CMakeLists.txt), each overridable at run time by the environment
// variable of that name, so that tests can point the application at loopback fakes.
// A variable that is set but empty overrides too (it unsets the build value).
#include <string>
#include <string_view>

namespace support::settings {

// The setting's value: the environment variable when it is set, else the build value,
// else "" for a name that has neither.
std::string get(std::string_view name);

}  // namespace support::settings
