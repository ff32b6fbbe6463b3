// The sync records' JSON forms: one field list per record, read and written through it.
#include "intake/cloud/sync_folder.hpp"

#include <concepts>
#include <type_traits>

#include "support/record_fields.hpp"

namespace cloud_sync {

namespace json = support::json;
using json::StructReader;
using json::Value;

namespace {

// ---- the records' fields, listed once and visited by the writer and the reader ----
// `field` is required (optional when its type is std::optional), `defaulted` takes the
// record's default when absent; the third argument is a second key the reader accepts.

using support::RecordOf;

void fields(auto& w, RecordOf<CloudManifestSession> auto& m) {
    w.field("id", m.id);
    w.field("name", m.name);
    w.field("project", m.project);
    w.field("file_count", m.file_count, "fileCount");
    w.field("last_modified_at", m.last_modified_at, "lastModifiedAt");
    w.defaulted("is_general", m.is_general, "isGeneral");
}

void fields(auto& w, RecordOf<CloudManifest> auto& m) {
    w.field("version", m.version);
    w.field("app_version", m.app_version, "appVersion");
    w.field("device_name", m.device_name, "deviceName");
    w.field("last_synced_at", m.last_synced_at, "lastSyncedAt");
    w.field("sessions", m.sessions);
}

void fields(auto& w, RecordOf<CloudSessionMeta> auto& m) {
    w.field("id", m.id);
    w.field("name", m.name);
    w.field("project", m.project);
}

void fields(auto& w, RecordOf<CloudMarker> auto& m) {
    w.field("id", m.id);
    w.field("name", m.name);
    w.field("comment", m.comment);
    w.field("timestamp", m.timestamp);
    w.defaulted("color", m.color);
    w.defaulted("sampleOffset", m.sample_offset);
}

void fields(auto& w, RecordOf<CloudEntry> auto& m) {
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

void fields(auto& w, RecordOf<CloudSession> auto& m) {
    w.field("version", m.version);
    w.field("session", m.session);
    w.field("entries", m.entries);
}

template <typename R>
constexpr const char* record_name = nullptr;
template <>
constexpr const char* record_name<CloudManifest> = "CloudManifest";
template <>
constexpr const char* record_name<CloudManifestSession> = "CloudManifestSession";
template <>
constexpr const char* record_name<CloudSession> = "CloudSession";
template <>
constexpr const char* record_name<CloudSessionMeta> = "CloudSessionMeta";
template <>
constexpr const char* record_name<CloudEntry> = "CloudEntry";
template <>
constexpr const char* record_name<CloudMarker> = "CloudMarker";

// ---- writing ----

template <typename R>
Value value_of(const R& record);

Value value(const std::string& v) { return v; }
Value value(bool v) { return v; }
Value value(int32_t v) { return v; }
Value value(uint32_t v) { return v; }
Value value(int64_t v) { return v; }
Value value(uint64_t v) { return v; }
Value value(double v) { return v; }
template <typename T>
Value value(const std::optional<T>& v) {
    return v ? value(*v) : Value(nullptr);
}
template <typename R>
Value value(const std::vector<R>& list) {
    Value arr = Value::array();
    for (const auto& r : list) arr.push_back(value_of(r));
    return arr;
}
Value value(const CloudSessionMeta& m) { return value_of(m); }

struct ValueWriter {
    Value o = Value::object();
    template <typename T>
    void field(const char* key, const T& v, const char* = nullptr) {
        o[key] = value(v);
    }
    template <typename T>
    void defaulted(const char* key, const T& v, const char* = nullptr) {
        o[key] = value(v);
    }
};

template <typename R>
Value value_of(const R& record) {
    ValueWriter w;
    fields(w, record);
    return std::move(w.o);
}

// ---- reading ----

template <typename R>
R read_record(const Value& v);

void read_into(const Value& x, std::string& v) { v = json::read_string(x); }
void read_into(const Value& x, bool& v) { v = json::read_bool(x); }
void read_into(const Value& x, int32_t& v) { v = json::read_i32(x); }
void read_into(const Value& x, uint32_t& v) { v = json::read_u32(x); }
void read_into(const Value& x, int64_t& v) { v = json::read_i64(x); }
void read_into(const Value& x, uint64_t& v) { v = json::read_u64(x); }
void read_into(const Value& x, std::optional<std::string>& v) { v = json::read_opt_string(x); }
void read_into(const Value& x, std::optional<double>& v) {
    if (x.is_null())
        v.reset();
    else
        v = json::read_f64(x);
}
template <typename R>
void read_into(const Value& x, std::vector<R>& v) {
    v = json::read_vec<R>(x, read_record<R>);
}
void read_into(const Value& x, CloudSessionMeta& v) { v = read_record<CloudSessionMeta>(x); }

template <typename T>
constexpr bool is_optional = false;
template <typename T>
constexpr bool is_optional<std::optional<T>> = true;

struct FieldReader {
    StructReader& r;
    template <typename T>
    void field(const char* key, T& v, const char* other = nullptr) {
        auto read = [&v](const Value& x) { read_into(x, v); };
        if constexpr (is_optional<T>)
            r.optional(key, read);
        else
            r.field(key, read);
        if (other) r.alias(other);
    }
    template <typename T>
    void defaulted(const char* key, T& v, const char* other = nullptr) {
        r.with_default(key, [&v](const Value& x) { read_into(x, v); });
        if (other) r.alias(other);
    }
};

template <typename R>
R read_record(const Value& v) {
    R m;
    StructReader r(record_name<R>);
    FieldReader fr{r};
    fields(fr, m);
    r.read(v);
    return m;
}

}  // namespace

// ---- JSON forms ----

CloudManifest parse_manifest(std::string_view text) { return json::read_text(text, read_record<CloudManifest>); }
CloudSession parse_session(std::string_view text) { return json::read_text(text, read_record<CloudSession>); }
CloudEntry parse_entry(std::string_view text) { return json::read_text(text, read_record<CloudEntry>); }

Value to_json(const CloudManifest& m) { return value_of(m); }
Value to_json(const CloudSession& s) { return value_of(s); }
Value to_json(const CloudEntry& e) { return value_of(e); }

std::string pretty_text(const CloudSession& s) { return json::write_pretty(value_of(s)); }
std::string pretty_text(const CloudEntry& e) { return json::write_pretty(value_of(e)); }

}  // namespace cloud_sync
