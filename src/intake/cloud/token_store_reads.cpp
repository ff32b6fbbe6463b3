// The manifest and session commands: downloads turned into the sync records.
#include <iostream>

#include "intake/cloud/internal.hpp"
#include "intake/cloud/provider_files.hpp"
#include "intake/cloud/sync_folder.hpp"
#include "intake/cloud/token_store.hpp"
#include "support/error.hpp"

namespace cloud_api {

namespace json = support::json;
using support::Error;

namespace {

// Runs inside with_tokens only: a refresh writes the new tokens into t.google at once, so they
// stay even if the download that follows fails. "Not connected" is a support::Error, so it leaves
// the lock usable.
std::string google_token(CloudTokens& t) {
    if (!t.google) throw Error("Not connected to Google Drive");
    return current_google_token(*t.google, unix_now(), google_refresh_token);
}

// The reference points into the store and is valid only while the with_tokens callback holds the
// lock.
const std::string& dropbox_token(const CloudTokens& t) {
    if (!t.dropbox) throw Error("Not connected to Dropbox");
    return *t.dropbox;
}

// The id goes into a Dropbox path: it must name one folder inside "/sessions", or a manifest
// could point the read at another file of the account.
void check_dropbox_session_id(const std::string& id) {
    // An empty id, "." or "..", or one holding '/', '\\', a control byte or DEL is refused: "../x"
    // fails on '/', ".." on the dots test.
    const bool dots = id.empty() || id == "." || id == "..";
    bool bad = dots;
    for (unsigned char c : id) bad = bad || c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
    if (bad) throw Error("Invalid session id \"" + id + "\": it must be a single name inside the sessions folder");
}

// Text to record to JSON: the result carries every record field with the writer's keys, not the
// raw text.
json::Value manifest_json(const std::string& text) { return cloud_sync::to_json(cloud_sync::parse_manifest(text)); }
json::Value session_json(const std::string& text) { return cloud_sync::to_json(cloud_sync::parse_session(text)); }

// Only json::DecodeError becomes "Parse error: {}"; download errors are already support::Error and
// pass through unchanged.
template <typename Fn>
json::Value parsed(const std::string& text, Fn&& parse) {
    try {
        return parse(text);
    } catch (const json::DecodeError& e) {
        throw Error(std::string("Parse error: ") + e.what());
    }
}

}  // namespace

// All network calls run under the store's lock, so other cloud commands wait for them. The
// diagnostic line holds the size and a 500-byte prefix of the text; a parse error carries a
// 200-byte prefix.
json::Value cloud_google_manifest(CloudTokenStore& store) {
    json::Value result;
    with_tokens(store, [&](CloudTokens& t) {
        std::string token = google_token(t);
        std::string folder = google_find_velquora_folder(token);
        std::string text = google_read_file(token, folder, "sync_manifest.json");
        std::cerr << "[CloudSync] Raw manifest JSON (" << text.size() << " bytes): " << utf8_prefix(text, 500) << "\n";
        try {
            result = manifest_json(text);
        } catch (const json::DecodeError& e) {
            throw Error(std::string("Parse error: ") + e.what() + " \u2014 raw: " + std::string(utf8_prefix(text, 200)));
        }
    });
    return result;
}

// The session folder is found by name, one level at a time: the root folder, then "sessions", then
// the session id.
json::Value cloud_google_session(CloudTokenStore& store, const std::string& session_id) {
    json::Value result;
    with_tokens(store, [&](CloudTokens& t) {
        std::string token = google_token(t);
        std::string root = google_find_velquora_folder(token);
        std::string sessions = google_find_folder(token, root, "sessions");
        std::string folder = google_find_folder(token, sessions, session_id);
        std::string text = google_read_file(token, folder, "session.json");
        result = parsed(text, session_json);
    });
    return result;
}

json::Value cloud_dropbox_manifest(CloudTokenStore& store) {
    json::Value result;
    with_tokens(store, [&](CloudTokens& t) {
        std::string text = dropbox_read_file(dropbox_token(t), "/sync_manifest.json");
        result = parsed(text, manifest_json);
    });
    return result;
}

json::Value cloud_dropbox_session(CloudTokenStore& store, const std::string& session_id) {
    // Checked before the lock is taken, so a bad id fails without touching the tokens.
    check_dropbox_session_id(session_id);
    json::Value result;
    with_tokens(store, [&](CloudTokens& t) {
        std::string text = dropbox_read_file(dropbox_token(t), "/sessions/" + session_id + "/session.json");
        result = parsed(text, session_json);
    });
    return result;
}

}  // namespace cloud_api
