#pragma once
// The mobile application's sync files (manifest, session, entries, markers) and the local sync
// folder that holds them:
//
//   {folder}/sync_manifest.json
//   {folder}/sessions/{session id}/session.json
//   {folder}/sessions/{session id}/photos/{photo file name}
//   {folder}/sessions/{session id}/committed/{recorder file name}.json
//
// The manifest and the session header use snake_case keys, entries and markers camelCase, as
// the mobile application writes them. One reader serves every source (local folder, Drive,
// Dropbox).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.hpp"

namespace cloud_sync {

struct CloudManifestSession {
    std::string id;  // the session's folder under "sessions"
    std::string name;
    std::string project;
    uint64_t file_count = 0;
    std::string last_modified_at;
    bool is_general = false;
    bool operator==(const CloudManifestSession&) const = default;
};

struct CloudManifest {
    int32_t version = 0;
    std::string app_version;
    std::string device_name;
    std::string last_synced_at;
    std::vector<CloudManifestSession> sessions;
    bool operator==(const CloudManifest&) const = default;
};

struct CloudSessionMeta {
    std::string id;
    std::string name;
    std::string project;
    bool operator==(const CloudSessionMeta&) const = default;
};

struct CloudMarker {
    std::string id;
    std::string name;
    std::string comment;
    std::string timestamp;  // HH:MM:SS:FF
    std::string color;
    int64_t sample_offset = 0;
    bool operator==(const CloudMarker&) const = default;
};

struct CloudEntry {
    std::string id;
    std::string recorder_filename;
    uint32_t take = 0;
    bool is_wild = false;
    std::string timecode_start;
    std::string created_at;
    std::optional<std::string> category;
    std::optional<std::string> sub_category;
    std::optional<std::string> cat_id;
    std::optional<std::string> fx_name;
    std::optional<std::string> location;
    std::optional<std::string> full_location;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitude;
    std::optional<std::string> creator_id;
    std::optional<std::string> source_id;
    std::optional<std::string> user_category;
    std::optional<std::string> vendor_category;
    std::optional<std::string> user_data;
    std::optional<std::string> uid;
    std::optional<std::string> microphone;
    std::optional<std::string> mic_perspective;
    std::optional<std::string> description_text;
    std::optional<std::string> photo_path;  // its last component names the photo in "photos"
    std::optional<std::string> scene;
    std::optional<std::string> project;
    std::optional<std::string> notes;
    std::vector<CloudMarker> markers;
    bool operator==(const CloudEntry&) const = default;
};

struct CloudSession {
    int32_t version = 0;
    CloudSessionMeta session;
    std::vector<CloudEntry> entries;
    bool operator==(const CloudSession&) const = default;
};

// ---- JSON forms ----
// Reads a manifest or session file's text; throws support::json::DecodeError whose message
// ends in " at line {} column {}".
CloudManifest parse_manifest(std::string_view text);
CloudSession parse_session(std::string_view text);
CloudEntry parse_entry(std::string_view text);

// Every field, in field order (optional fields that are none as null).
support::json::Value to_json(const CloudManifest& m);
support::json::Value to_json(const CloudSession& s);
support::json::Value to_json(const CloudEntry& e);
// The pretty form written into files: two blanks per level, no line break at the end.
std::string pretty_text(const CloudSession& s);
std::string pretty_text(const CloudEntry& e);

// ---- the local sync folder ----
// Paths and names holding a NUL are refused ("Path contains a NUL character: {}"); a manifest or
// session file above 64 MiB is refused by name and size before it is read.
CloudManifest read_manifest(const std::string& folder);
CloudSession read_session(const std::string& folder, const std::string& session_id);
// "data:image/jpeg;base64,{}", whatever the file holds.
std::string read_cloud_photo(const std::string& folder, const std::string& session_id, const std::string& filename);
// Moves the first entry named `recorder_filename` out of the session file into "committed".
// The entry is on disk in "committed" before the session file loses it, and both files are
// replaced whole, so a failure or a crash leaves it in one place or (at worst) both, never
// neither. An earlier committed entry of that name is kept: the new one gets a numbered name.
void mark_committed(const std::string& folder, const std::string& session_id, const std::string& recorder_filename);

}  // namespace cloud_sync
