// The sync records' JSON forms: one field list per record, read and written through it.
#include "intake/cloud/sync_folder.hpp"

#include "support/json/records.hpp"

namespace cloud_sync {

namespace json = support::json;
using json::Value;

// ---- the records' fields, listed once and visited by the writer and the reader ----
// The reader refuses a key given twice.

using support::RecordOf;

// One name per record type, chosen by overload on the record's type, so generic record code can
// name the record it is working on.
static const char* record_name(const CloudManifest&) { return "CloudManifest"; }
static const char* record_name(const CloudManifestSession&) { return "CloudManifestSession"; }
static const char* record_name(const CloudSession&) { return "CloudSession"; }
static const char* record_name(const CloudSessionMeta&) { return "CloudSessionMeta"; }
static const char* record_name(const CloudEntry&) { return "CloudEntry"; }
static const char* record_name(const CloudMarker&) { return "CloudMarker"; }

// Each fields overload lists a record's keys once: the same call sequence serves writing and
// reading, so the call order is the key order in to_json and pretty_text output. Manifest sessions
// use snake_case keys; the third argument carries the camelCase spelling beside it, and is_general
// goes through defaulted rather than field.
static void fields(auto& w, RecordOf<CloudManifestSession> auto& m) {
    w.field("id", m.id);
    w.field("name", m.name);
    w.field("project", m.project);
    w.field("file_count", m.file_count, "fileCount");
    w.field("last_modified_at", m.last_modified_at, "lastModifiedAt");
    w.defaulted("is_general", m.is_general, "isGeneral");
}

// The sessions list is visited element by element through the CloudManifestSession overload above;
// version is read into an int32_t.
static void fields(auto& w, RecordOf<CloudManifest> auto& m) {
    w.field("version", m.version);
    w.field("app_version", m.app_version, "appVersion");
    w.field("device_name", m.device_name, "deviceName");
    w.field("last_synced_at", m.last_synced_at, "lastSyncedAt");
    w.field("sessions", m.sessions);
}

// The header of a session file, nested under its "session" key, in snake_case like the manifest.
static void fields(auto& w, RecordOf<CloudSessionMeta> auto& m) {
    w.field("id", m.id);
    w.field("name", m.name);
    w.field("project", m.project);
}

// Markers use camelCase keys; color and sampleOffset go through defaulted, like the flags and
// markers of an entry.
static void fields(auto& w, RecordOf<CloudMarker> auto& m) {
    w.field("id", m.id);
    w.field("name", m.name);
    w.field("comment", m.comment);
    w.field("timestamp", m.timestamp);
    w.defaulted("color", m.color);
    w.defaulted("sampleOffset", m.sample_offset);
}

// Entries are camelCase, with the ID suffixes spelled upper-case (catID, creatorID, sourceID) as
// the mobile application writes them. Each std::optional member is written as null when empty.
// Only id and recorderFilename, and the optionals, are plain fields; take, isWild, timecodeStart,
// createdAt and markers go through defaulted.
static void fields(auto& w, RecordOf<CloudEntry> auto& m) {
    w.field("id", m.id);
    w.field("recorderFilename", m.recorder_filename);
    w.defaulted("take", m.take);
    w.defaulted("isWild", m.is_wild);
    w.defaulted("timecodeStart", m.timecode_start);
    w.defaulted("createdAt", m.created_at);
    w.field("category", m.category);
    w.field("subCategory", m.sub_category);
    w.field("catID", m.cat_id);
    w.field("fxName", m.fx_name);
    w.field("location", m.location);
    w.field("fullLocation", m.full_location);
    w.field("latitude", m.latitude);
    w.field("longitude", m.longitude);
    w.field("altitude", m.altitude);
    w.field("creatorID", m.creator_id);
    w.field("sourceID", m.source_id);
    w.field("userCategory", m.user_category);
    w.field("vendorCategory", m.vendor_category);
    w.field("userData", m.user_data);
    w.field("uid", m.uid);
    w.field("microphone", m.microphone);
    w.field("micPerspective", m.mic_perspective);
    w.field("descriptionText", m.description_text);
    w.field("photoPath", m.photo_path);
    w.field("scene", m.scene);
    w.field("project", m.project);
    w.field("notes", m.notes);
    w.defaulted("markers", m.markers);
}

// The session record nests the CloudSessionMeta and CloudEntry overloads, so one visit covers the
// whole session file.
static void fields(auto& w, RecordOf<CloudSession> auto& m) {
    w.field("version", m.version);
    w.field("session", m.session);
    w.field("entries", m.entries);
}

namespace {

template <typename R>
R read_record(const Value& v) {
    return json::read_record<R>(v);
}

}  // namespace

// ---- JSON forms ----

CloudManifest parse_manifest(std::string_view text) { return json::read_record_text<CloudManifest>(text); }
// Both readers throw json::DecodeError on bad text; callers turn it into their own error text.
CloudSession parse_session(std::string_view text) { return json::read_record_text<CloudSession>(text); }
// Reads one entry on its own: the form mark_committed writes into "committed/{name}.json" through
// pretty_text.
CloudEntry parse_entry(std::string_view text) { return json::read_record_text<CloudEntry>(text); }

// The result is rebuilt from the record, not from the original text: unknown keys are gone and
// every field appears in record order.
Value to_json(const CloudManifest& m) { return json::value_of(m); }
Value to_json(const CloudSession& s) { return json::value_of(s); }
Value to_json(const CloudEntry& e) { return json::value_of(e); }

// Built from the same value_of as to_json, so a file's keys and order match the JSON the commands
// return.
std::string pretty_text(const CloudSession& s) { return json::write_pretty(json::value_of(s)); }
std::string pretty_text(const CloudEntry& e) { return json::write_pretty(json::value_of(e)); }

}  // namespace cloud_sync
