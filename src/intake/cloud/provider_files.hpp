#pragma once
// Read-only access to the sync files at Google Drive and Dropbox, and the refresh of a Google
// access token. Each call makes a new HTTP client; every request may take 30 s at most.
// Failures throw support::Error whose text the commands pass on unchanged; no token appears
// in one.
//
// Settings (support::settings): the base addresses VV_GOOGLE_API_URL, VV_GOOGLE_TOKEN_URL and
// VV_DROPBOX_CONTENT_URL (the real services by default), and for the refresh
// VV_GOOGLE_CLIENT_ID and VV_GOOGLE_CLIENT_SECRET.
#include <cstddef>
#include <string>
#include <string_view>

#include "intake/cloud/sign_in.hpp"

namespace cloud_api {

std::string google_find_velquora_folder(const std::string& access_token);
std::string google_find_folder(const std::string& access_token, const std::string& parent_id,
                               const std::string& folder_name);
std::string google_read_file(const std::string& access_token, const std::string& parent_id,
                             const std::string& file_name);
std::string dropbox_read_file(const std::string& access_token, const std::string& path);
GoogleTokens google_refresh_token(const GoogleTokens& current);

// A value for the Drive query language: backslashes doubled, single quotes escaped.
std::string drive_query_escape(std::string_view value);
// The first `max_bytes` bytes of UTF-8 `text`, cut back to a character boundary.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

}  // namespace cloud_api
