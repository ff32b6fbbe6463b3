/*
 * Converts the engine's records to and from JSON values and compact JSON text. The `fields`
 * overloads give one member list per record, which the support::json helpers value_of,
 * append_value and read_record use to write or rebuild a record. A MatchStatus is written as a
 * bare string for Ready, Embedded and NoMatch, and as a one-key object {"Error": text} otherwise.
 * The list writers reserve room from a per-item byte guess before writing. EmbedSettings is read
 * field by field through StructReader callbacks instead.
 */
#include "engine/records.hpp"

#include "support/json/records.hpp"

using support::json::StructReader;
using support::json::Value;
namespace json = support::json;

// Each record's fields are listed once, in field order, and visited by the JSON value writer,
// the compact text writer (large lists) and the reader.
using support::RecordOf;

static const char* record_name(const MarkerData&) { return "MarkerData"; }
static const char* record_name(const FileMetadata&) { return "FileMetadata"; }

static void fields(auto& w, RecordOf<MarkerData> auto& m) {
    w.field("name", m.name);
    w.field("timecode", m.timecode);
    w.field("comment", m.comment);
}

// A member added to FileMetadata needs a line here too, or it is neither written nor read.
static void fields(auto& w, RecordOf<FileMetadata> auto& m) {
    w.field("recorder_filename", m.recorder_filename);
    w.field("take", m.take);
    w.field("scene", m.scene);
    w.field("project", m.project);
    w.field("category", m.category);
    w.field("sub_category", m.sub_category);
    w.field("cat_id", m.cat_id);
    w.field("fx_name", m.fx_name);
    w.field("description", m.description);
    w.field("recordist", m.recordist);
    w.field("source", m.source);
    w.field("library", m.library);
    w.field("location", m.location);
    w.field("full_location", m.full_location);
    w.field("latitude", m.latitude);
    w.field("longitude", m.longitude);
    w.field("user_category", m.user_category);
    w.field("vendor_category", m.vendor_category);
    w.field("notes", m.notes);
    w.field("open_tier", m.open_tier);
    w.field("microphone", m.microphone);
    w.field("mic_perspective", m.mic_perspective);
    w.field("session_notes", m.session_notes);
    w.field("wild_track", m.wild_track);
    w.field("timecode_start", m.timecode_start);
    w.field("markers", m.markers);
    w.field("photo_filename", m.photo_filename);
    w.field("altitude", m.altitude);
    w.field("creation_date", m.creation_date);
}

// Both forms of a match list entry are written from this one list.
template <typename R>
concept MatchEntry = RecordOf<R, MatchResult> || RecordOf<R, MatchResultView>;

// MatchResult and its view share this list, so the owned and the copy-free list texts come out
// with the same keys.
static void fields(auto& w, const MatchEntry auto& r) {
    w.field("filename", r.filename);
    w.field("wav_path", r.wav_path);
    w.field("marker_count", r.marker_count);
    w.field("has_metadata", r.has_metadata);
    w.field("status", r.status);
    if (r.csv_key) w.field("csv_key", *r.csv_key);  // absent, never null
}

// A null result means the status is not a plain name: it is Error, or a value outside the enum,
// and callers then write the object form.
static const char* unit_status_name(MatchStatus::Kind k) {
    switch (k) {
        case MatchStatus::Kind::Ready: return "Ready";
        case MatchStatus::Kind::Embedded: return "Embedded";
        case MatchStatus::Kind::NoMatch: return "NoMatch";
        case MatchStatus::Kind::Error: break;
    }
    return nullptr;
}

// The status's compact text, the same as write_compact(to_json(status)).
static void append_json(std::string& out, MatchStatusView v) {
    // For example, Embedded is written as "Embedded" with its quotes, and an Error with text x is
    // written as {"Error":"x"}, with the text escaped by append_json_string.
    if (const char* name = unit_status_name(v.kind)) {
        out += '"';
        out += name;
        out += '"';
    } else {
        out += "{\"Error\":";
        json::append_json_string(out, v.error);
        out += "}";
    }
}
// The owned status goes through the view, so both forms share one writing path.
static void append_json(std::string& out, const MatchStatus& v) { append_json(out, MatchStatusView{v.kind, v.error}); }

namespace {

// `guess` only sizes the allocation and never changes the output. For example, 1000 results at 160
// bytes each reserve 160002 bytes, with 2 more for the brackets.
template <typename T>
std::string list_text(const std::vector<T>& items, size_t guess) {
    std::string out;
    out.reserve(items.size() * guess + 2);
    json::append_value(out, items);
    return out;
}

// The callback keeps a reference to `out`, so the target must still exist when the reader runs it.
StructReader::FieldFn text(std::string& out) {
    return [&out](const Value& v) { out = json::read_string(v); };
}

StructReader::FieldFn opt_text(std::optional<std::string>& out) {
    return [&out](const Value& v) { out = json::read_opt_string(v); };
}
}  // namespace

Value to_json(const MarkerData& m) { return json::value_of(m); }
Value to_json(const FileMetadata& m) { return json::value_of(m); }
Value to_json(const MatchResult& r) { return json::value_of(r); }

Value to_json(const MatchStatus& s) {
    if (const char* name = unit_status_name(s.kind)) return name;
    Value o = Value::object();
    o["Error"] = s.error;
    return o;
}

std::string json_text(const std::vector<MatchResult>& items) { return list_text(items, 160); }
std::string json_text(size_t count, const std::function<MatchResultView(size_t)>& item, size_t bytes) {
    std::string out;
    // With no size given, 50 entries reserve 50 * 160 + 2 = 8002 bytes.
    out.reserve(bytes ? bytes : count * 160 + 2);
    json::append_list(out, count, item);
    return out;
}
// The guess is larger here because each metadata record carries 29 fields.
std::string json_text(const std::vector<FileMetadata>& items) { return list_text(items, 600); }

MarkerData read_marker_data(const Value& v) { return json::read_record<MarkerData>(v); }

FileMetadata read_file_metadata(const Value& v) { return json::read_record<FileMetadata>(v); }

const char* strategy_name(MetadataStrategy s) {
    switch (s) {
        case MetadataStrategy::Replace: return "Replace";
        case MetadataStrategy::Merge: return "Merge";
        case MetadataStrategy::AppendOnly: return "AppendOnly";
    }
    // This is reached only for a value outside the enum; it falls back to the EmbedSettings
    // default.
    return "Merge";
}

MetadataStrategy read_metadata_strategy(const Value& v) {
    // The index into this list is cast to the enum, so the list must keep the enum's declaration
    // order. For example, "AppendOnly" gives index 2, which is AppendOnly.
    return static_cast<MetadataStrategy>(json::read_unit_enum(v, {"Replace", "Merge", "AppendOnly"}));
}

EmbedSettings read_embed_settings(const Value& v) {
    EmbedSettings s;
    StructReader r("EmbedSettings", 5);
    // csv_path, wav_folder and fps are read with field. The others are read with optional; when
    // they are absent, their members keep the defaults of EmbedSettings, such as Merge and no
    // renaming.
    r.field("csv_path", text(s.csv_path))
        .field("wav_folder", text(s.wav_folder))
        .optional("output_folder", opt_text(s.output_folder))
        .optional("photos_dir", opt_text(s.photos_dir))
        .field("fps", [&](const Value& x) { s.fps = json::read_f64(x); })
        .optional("session_name", opt_text(s.session_name))
        .optional("metadata_strategy", [&](const Value& x) { s.metadata_strategy = read_metadata_strategy(x); })
        .optional("rename_files", [&](const Value& x) { s.rename_files = json::read_bool(x); });
    // The callbacks run during this call and fill `s` in place.
    r.read(v);
    return s;
}
