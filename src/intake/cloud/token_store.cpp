// The token store and the nine cloud commands.
#include "intake/cloud/token_store.hpp"

#include "support/error.hpp"

namespace cloud_api {

namespace json = support::json;
using support::Error;

void with_tokens(CloudTokenStore& store, const std::function<void(CloudTokens&)>& fn) {
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.poisoned) throw Error("Lock error: poisoned lock: another task failed inside");
    try {
        fn(store.tokens);
    } catch (const support::Error&) {
        throw;  // the commands' own failures leave the lock usable
    } catch (...) {
        store.poisoned = true;
        throw;
    }
}

std::string current_google_token(GoogleTokens& stored, int64_t now, const Refresher& refresh) {
    if (now < stored.expires_at) return stored.access_token;
    stored = refresh(stored);  // stored at once: it stays even when a later step fails
    return stored.access_token;
}

json::Value to_json(const CloudStatus& status) {
    json::Value v = json::Value::object();
    v["dropbox"] = status.dropbox;
    v["google"] = status.google;
    return v;
}

CloudStatus cloud_status(CloudTokenStore& store) {
    CloudStatus s;
    with_tokens(store, [&](CloudTokens& t) {
        s.dropbox = t.dropbox.has_value();
        s.google = t.google.has_value();
    });
    return s;
}

void cloud_auth_google(CloudTokenStore& store) {
    GoogleTokens tokens = google_auth();  // the user is in the browser: no lock held
    with_tokens(store, [&](CloudTokens& t) { t.google = std::move(tokens); });
}

void cloud_auth_dropbox(CloudTokenStore& store) {
    std::string token = dropbox_auth();
    with_tokens(store, [&](CloudTokens& t) { t.dropbox = std::move(token); });
}

void cloud_disconnect_google(CloudTokenStore& store) {
    with_tokens(store, [](CloudTokens& t) { t.google.reset(); });
}

void cloud_disconnect_dropbox(CloudTokenStore& store) {
    with_tokens(store, [](CloudTokens& t) { t.dropbox.reset(); });
}

}  // namespace cloud_api
