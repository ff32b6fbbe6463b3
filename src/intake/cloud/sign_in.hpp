#pragma once
// Signing in to Google Drive and Dropbox: the OAuth 2.0 code grant with PKCE S256 over a
// one-shot loopback redirect. Every failure throws support::Error whose text the commands
// pass on unchanged; no token, code, verifier or client secret is ever part of an error text
// or of a diagnostic line.
//
// Settings (support::settings): VV_GOOGLE_CLIENT_ID, VV_GOOGLE_CLIENT_SECRET,
// VV_DROPBOX_APP_KEY (no defaults; a sign-in without them fails naming the setting), and the
// base addresses VV_GOOGLE_AUTH_URL, VV_GOOGLE_TOKEN_URL, VV_DROPBOX_AUTH_URL and
// VV_DROPBOX_API_URL (the real services by default).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

struct GoogleTokens {
    std::string access_token;
    std::string refresh_token;
    int64_t expires_at = 0;  // Unix seconds (UTC) from which the access token counts as expired
};

namespace cloud_api {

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

}  // namespace cloud_api
