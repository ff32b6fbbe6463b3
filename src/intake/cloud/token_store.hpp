#pragma once
// The cloud token store, in memory only, and the nine cloud commands: the connection status,
// the two sign-ins (sign_in.hpp), the two disconnects, and each provider's manifest and
// session (provider_files.hpp, read as the records of sync_folder.hpp). Every failure throws
// support::Error whose text the commands pass on unchanged.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "intake/cloud/sign_in.hpp"
#include "support/json/json.hpp"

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
