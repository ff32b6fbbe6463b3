// The pieces shared by the sign-in and the file access.
#include "intake/cloud/internal.hpp"

#include <cstdint>
#include <ctime>

#include "support/error.hpp"
#include "support/settings.hpp"

namespace cloud_api {

namespace json = support::json;
namespace http = support::http;
using support::Error;

// The setting's value comes back as it is, with no trimming; only an empty one fails, and the
// error names both the provider and the setting so that the missing build or environment value can
// be found.
std::string required_setting(const char* name, const char* provider) {
    std::string value = support::settings::get(name);
    if (value.empty())
        throw Error(std::string(provider) + " sign-in is not set up: the setting " + name +
                    " is empty (give it at build time with -D" + name + "=... or in the environment)");
    return value;
}

std::string endpoint(const char* name, const char* path) {
    std::string base = support::settings::get(name);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

json::Value parse_answer(const http::Response& r) {
    // The status is never looked at here: an error answer with a JSON body parses like a good one,
    // and callers then fail on the member they need.
    try {
        return json::parse(http::body_text(r));
    } catch (const std::exception& e) {
        throw Error(std::string("Parse failed: error decoding response body: ") + e.what());
    }
}

std::string string_member(const json::Value& v, const char* key, const char* missing) {
    if (v.is_object()) {
        auto it = v.find(key);
        if (it != v.end() && it->is_string()) return it->get<std::string>();
    }
    throw Error(missing);
}

int64_t expires_in(const json::Value& v) {
    if (v.is_object()) {
        auto it = v.find("expires_in");
        // Only JSON integers count, so 3599 gives 3599 but "3599" or 3599.5 gives 3600; an
        // unsigned value above INT64_MAX also falls back, while a negative one is returned as it
        // is.
        if (it != v.end() && it->is_number_integer()) {
            if (it->is_number_unsigned()) {
                uint64_t u = it->get<uint64_t>();
                if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
            } else {
                return it->get<int64_t>();
            }
        }
    }
    return 3600;
}

int64_t unix_now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace cloud_api
