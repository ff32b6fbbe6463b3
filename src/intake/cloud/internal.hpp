#pragma once
// Internal to the cloud part: pieces shared by the sign-in and the file access.
#include <cstdint>
#include <string>

#include "support/http.hpp"
#include "support/json/json.hpp"

namespace cloud_api {

// Google's Drive per-file scope, written into the authorization address as it stands.
inline constexpr const char* kDriveScope = "https://www.googleapis.com/auth/drive.file";

// The value of a credential setting; "" fails with a text that names the setting.
std::string required_setting(const char* name, const char* provider);
// The base address setting `name` (trailing "/" dropped) followed by `path`.
std::string endpoint(const char* name, const char* path);

// The answer's body parsed as JSON, whatever the status; "Parse failed: {}" when it is not.
support::json::Value parse_answer(const support::http::Response& r);
// The member `key` when it is a JSON string, else throws `missing`.
std::string string_member(const support::json::Value& v, const char* key, const char* missing);
// expires_in when it is a JSON integer that fits a signed 64-bit value, else 3600.
int64_t expires_in(const support::json::Value& v);

// The current UTC time in whole Unix seconds.
int64_t unix_now();

}  // namespace cloud_api
