#pragma once
// Google Drive and Dropbox: sign-in (OAuth 2.0 code grant with PKCE S256 over a one-shot
// loopback redirect), read-only file access, and the in-memory token store with the nine
// cloud commands. Every failure throws support::Error whose text the commands pass on
// unchanged; no token, code, verifier or client secret is ever part of an error text or of a
// diagnostic line.
//
// Settings (support::settings): VV_GOOGLE_CLIENT_ID, VV_GOOGLE_CLIENT_SECRET,
// VV_DROPBOX_APP_KEY (no defaults; a sign-in without them fails naming the setting), and the
// base addresses VV_GOOGLE_AUTH_URL, VV_GOOGLE_TOKEN_URL, VV_GOOGLE_API_URL,
// VV_DROPBOX_AUTH_URL, VV_DROPBOX_API_URL, VV_DROPBOX_CONTENT_URL (the real services by default).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

struct GoogleTokens {
    std::string access_token;
    std::string refresh_token;
    int64_t expires_at = 0;  // Unix seconds (UTC) from which the access token counts as expired
};

struct CloudTokens {
    std::optional<GoogleTokens> google;
    std::optional<std::string> dropbox;
};

// The managed store: one lock over both providers' tokens, in memory only. `poisoned` marks the
// lock unusable after a command was cut short by an unexpected failure while holding it.
struct CloudTokenStore {
    std::mutex mutex;
    CloudTokens tokens;
    bool poisoned = false;
};

struct CloudStatus {
    bool dropbox = false;
    bool google = false;
};

namespace cloud_api {

// ---- sign-in ----
struct Pkce {
    std::string verifier;   // 43 characters of base64url
    std::string challenge;  // base64url of SHA-256 over the verifier, 43 characters
};
Pkce generate_pkce();
// Every byte outside A-Z a-z 0-9 "-._~" as %XX (upper-case hexadecimal).
std::string urlencoding(std::string_view text);

// Full flows: open the browser through the desktop's default handler, wait (at most
// kBrowserWait) for its one redirect, exchange the code.
GoogleTokens google_auth();
std::string dropbox_auth();

// ---- the pieces of a flow, for tests ----
inline constexpr std::chrono::minutes kBrowserWait{5};
inline constexpr size_t kMaxRequestLine = 8192;

// 16 random bytes as base64url: 22 characters.
std::string make_state();
// Parses the callback's request line into its query parameters (no percent-decoding, last
// key wins, a second "?" ends the query). Throws "Bad request" / "No query params".
std::map<std::string, std::string> parse_callback(std::string_view request_line);
// The success page, status line and headers included.
std::string success_page(std::string_view heading);

// A flow with the browser played by `open_browser` (called with the authorization address)
// and a wait bound of `wait` for the connection and its request line.
using BrowserOpener = std::function<void(const std::string& url)>;
GoogleTokens google_auth_with(const BrowserOpener& open_browser, std::chrono::milliseconds wait);
std::string dropbox_auth_with(const BrowserOpener& open_browser, std::chrono::milliseconds wait);

// ---- file access (each call makes a new HTTP client; 30 s per request) ----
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

// ---- token store ----
// The current Google access token: refreshed (and stored at once) when `now` >= expires_at.
using Refresher = std::function<GoogleTokens(const GoogleTokens&)>;
std::string current_google_token(GoogleTokens& stored, int64_t now, const Refresher& refresh);

// Runs `fn` with the tokens under the store's lock. A support::Error passes through; any
// other failure marks the lock unusable, after which every call fails with "Lock error: {}".
void with_tokens(CloudTokenStore& store, const std::function<void(CloudTokens&)>& fn);

// ---- the nine commands (JSON results) ----
CloudStatus cloud_status(CloudTokenStore& store);
void cloud_auth_google(CloudTokenStore& store);
void cloud_auth_dropbox(CloudTokenStore& store);
void cloud_disconnect_google(CloudTokenStore& store);
void cloud_disconnect_dropbox(CloudTokenStore& store);
support::json::Value cloud_google_manifest(CloudTokenStore& store);
support::json::Value cloud_dropbox_manifest(CloudTokenStore& store);
support::json::Value cloud_google_session(CloudTokenStore& store, const std::string& session_id);
support::json::Value cloud_dropbox_session(CloudTokenStore& store, const std::string& session_id);

support::json::Value to_json(const CloudStatus& status);

}  // namespace cloud_api
