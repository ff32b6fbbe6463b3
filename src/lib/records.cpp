/*
 * Converts the shared records to and from JSON. The to_json functions build Value trees, while
 * write_text and list_text append the same keys in the same order directly to a string for long
 * lists; both write status as a bare string or as {"Error": text} and leave csv_key out when it
 * has none. The readers register one small function per field on a StructReader that writes into a
 * local record, and then decode the value with a single read call.
 */
#include "lib/records.hpp"

using support::json::StructReader;
using support::json::Value;
namespace json = support::json;

Value to_json(const MarkerData& m) {
    Value o = Value::object();
    o["name"] = m.name;
    o["timecode"] = m.timecode;
    o["comment"] = m.comment;
    return o;
}

Value to_json(const FileMetadata& m) {
    Value o = Value::object();
    o["recorder_filename"] = m.recorder_filename;
    o["take"] = m.take;
    o["scene"] = m.scene;
    o["project"] = m.project;
    o["category"] = m.category;
    o["sub_category"] = m.sub_category;
    o["cat_id"] = m.cat_id;
    o["fx_name"] = m.fx_name;
    o["description"] = m.description;
    o["recordist"] = m.recordist;
    o["source"] = m.source;
    o["library"] = m.library;
    o["location"] = m.location;
    o["full_location"] = m.full_location;
    o["latitude"] = m.latitude;
    o["longitude"] = m.longitude;
    o["user_category"] = m.user_category;
    o["vendor_category"] = m.vendor_category;
    o["notes"] = m.notes;
    o["open_tier"] = m.open_tier;
    o["microphone"] = m.microphone;
    o["mic_perspective"] = m.mic_perspective;
    o["session_notes"] = m.session_notes;
    o["wild_track"] = m.wild_track;
    o["timecode_start"] = m.timecode_start;
    o["markers"] = to_json_array(m.markers);
    o["photo_filename"] = m.photo_filename;
    o["altitude"] = m.altitude;
    o["creation_date"] = m.creation_date;
    return o;
}

Value to_json(const MatchStatus& s) {
    switch (s.kind) {
        case MatchStatus::Kind::Ready: return "Ready";
        case MatchStatus::Kind::Embedded: return "Embedded";
        case MatchStatus::Kind::NoMatch: return "NoMatch";
        case MatchStatus::Kind::Error: {
            Value o = Value::object();
            o["Error"] = s.error;
            return o;
        }
    }
    // Reached only if kind holds a value outside the four enumerators, and then the status is JSON
    // null.
    return nullptr;
}

Value to_json(const MatchResult& r) {
    Value o = Value::object();
    o["filename"] = r.filename;
    o["wav_path"] = r.wav_path;
    o["marker_count"] = r.marker_count;
    o["has_metadata"] = r.has_metadata;
    o["status"] = to_json(r.status);
    // When there is no key, csv_key is left out entirely rather than written as null, and
    // write_text below does the same.
    if (r.csv_key) o["csv_key"] = *r.csv_key;
    return o;
}

namespace {

// Writes one JSON object field by field: the first key opens it with {" and later keys start with
// ,", so two text calls and end give {"a":"x","b":"y"}. Key names are copied unescaped, so they
// must be plain literals; values go through append_json_string.
struct TextWriter {
    std::string& out;
    bool first = true;
    void key(const char* k) {
        out += first ? "{\"" : ",\"";
        first = false;
        out += k;
        out += "\":";
    }
    void text(const char* k, const std::string& v) {
        key(k);
        json::append_json_string(out, v);
    }
    void number(const char* k, uint64_t v) {
        key(k);
        out += std::to_string(v);
    }
    void flag(const char* k, bool v) {
        key(k);
        out += v ? "true" : "false";
    }
    // An object that wrote no keys still ends up as {}, since nothing has opened it yet.
    void end() { out += first ? "{}" : "}"; }
};

void write_text(std::string& out, const MatchResult& r) {
    TextWriter w{out};
    w.text("filename", r.filename);
    w.text("wav_path", r.wav_path);
    w.number("marker_count", r.marker_count);
    w.flag("has_metadata", r.has_metadata);
    // The key is written through the writer so the comma logic stays right, and the status value
    // is then written directly because TextWriter has no method for an object value.
    w.key("status");
    switch (r.status.kind) {
        case MatchStatus::Kind::Ready: out += "\"Ready\""; break;
        case MatchStatus::Kind::Embedded: out += "\"Embedded\""; break;
        case MatchStatus::Kind::NoMatch: out += "\"NoMatch\""; break;
        case MatchStatus::Kind::Error:
            out += "{\"Error\":";
            json::append_json_string(out, r.status.error);
            out += "}";
            break;
    }
    if (r.csv_key) w.text("csv_key", *r.csv_key);
    w.end();
}

void write_text(std::string& out, const MarkerData& m) {
    TextWriter w{out};
    w.text("name", m.name);
    w.text("timecode", m.timecode);
    w.text("comment", m.comment);
    w.end();
}

void write_text(std::string& out, const FileMetadata& m) {
    TextWriter w{out};
    w.text("recorder_filename", m.recorder_filename);
    w.number("take", m.take);
    w.text("scene", m.scene);
    w.text("project", m.project);
    w.text("category", m.category);
    w.text("sub_category", m.sub_category);
    w.text("cat_id", m.cat_id);
    w.text("fx_name", m.fx_name);
    w.text("description", m.description);
    w.text("recordist", m.recordist);
    w.text("source", m.source);
    w.text("library", m.library);
    w.text("location", m.location);
    w.text("full_location", m.full_location);
    w.text("latitude", m.latitude);
    w.text("longitude", m.longitude);
    w.text("user_category", m.user_category);
    w.text("vendor_category", m.vendor_category);
    w.text("notes", m.notes);
    w.text("open_tier", m.open_tier);
    w.text("microphone", m.microphone);
    w.text("mic_perspective", m.mic_perspective);
    w.text("session_notes", m.session_notes);
    w.flag("wild_track", m.wild_track);
    w.text("timecode_start", m.timecode_start);
    // markers is written as an array directly between the fields before and after it; each marker
    // is a nested object with its own TextWriter and its own first flag.
    w.key("markers");
    out += "[";
    for (size_t i = 0; i < m.markers.size(); ++i) {
        if (i) out += ",";
        write_text(out, m.markers[i]);
    }
    out += "]";
    w.text("photo_filename", m.photo_filename);
    w.text("altitude", m.altitude);
    w.text("creation_date", m.creation_date);
    w.end();
}

template <typename T>
std::string list_text(const std::vector<T>& items, size_t guess) {
    std::string out;
    // The per-item guess only sizes the first allocation, so 1000 MatchResults at 160 bytes each
    // reserve 160002 bytes; longer items simply let the string grow.
    out.reserve(items.size() * guess + 2);
    out += "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        write_text(out, items[i]);
    }
    out += "]";
    return out;
}

StructReader::FieldFn text(std::string& out) {
    // The returned function keeps a reference to the target member, so the record must outlive the
    // StructReader's read call; each reader keeps both as locals in the same function.
    return [&out](const Value& v) { out = json::read_string(v); };
}
StructReader::FieldFn opt_text(std::optional<std::string>& out) {
    return [&out](const Value& v) { out = json::read_opt_string(v); };
}
}  // namespace

// Per-item size guesses for list_text: one match result is assumed to need far less text than one
// full metadata record.
std::string json_text(const std::vector<MatchResult>& items) { return list_text(items, 160); }
std::string json_text(const std::vector<FileMetadata>& items) { return list_text(items, 600); }

MarkerData read_marker_data(const Value& v) {
    MarkerData m;
    StructReader r("MarkerData");
    r.field("name", text(m.name)).field("timecode", text(m.timecode)).field("comment", text(m.comment));
    r.read(v);
    return m;
}

FileMetadata read_file_metadata(const Value& v) {
    FileMetadata m;
    StructReader r("FileMetadata");
    r.field("recorder_filename", text(m.recorder_filename))
        .field("take", [&](const Value& x) { m.take = json::read_u32(x); })
        .field("scene", text(m.scene))
        .field("project", text(m.project))
        .field("category", text(m.category))
        .field("sub_category", text(m.sub_category))
        .field("cat_id", text(m.cat_id))
        .field("fx_name", text(m.fx_name))
        .field("description", text(m.description))
        .field("recordist", text(m.recordist))
        .field("source", text(m.source))
        .field("library", text(m.library))
        .field("location", text(m.location))
        .field("full_location", text(m.full_location))
        .field("latitude", text(m.latitude))
        .field("longitude", text(m.longitude))
        .field("user_category", text(m.user_category))
        .field("vendor_category", text(m.vendor_category))
        .field("notes", text(m.notes))
        .field("open_tier", text(m.open_tier))
        .field("microphone", text(m.microphone))
        .field("mic_perspective", text(m.mic_perspective))
        .field("session_notes", text(m.session_notes))
        .field("wild_track", [&](const Value& x) { m.wild_track = json::read_bool(x); })
        .field("timecode_start", text(m.timecode_start))
        .field("markers", [&](const Value& x) { m.markers = json::read_vec<MarkerData>(x, read_marker_data); })
        .field("photo_filename", text(m.photo_filename))
        .field("altitude", text(m.altitude))
        .field("creation_date", text(m.creation_date));
    // Nothing is decoded until this call; the field calls above only register where each value
    // goes.
    r.read(v);
    return m;
}

const char* strategy_name(MetadataStrategy s) {
    switch (s) {
        case MetadataStrategy::Replace: return "Replace";
        case MetadataStrategy::Merge: return "Merge";
        case MetadataStrategy::AppendOnly: return "AppendOnly";
    }
    // A value outside the three enumerators is named "Merge".
    return "Merge";
}

MetadataStrategy read_metadata_strategy(const Value& v) {
    // read_unit_enum returns a position in this list and the cast turns it into the enumerator, so
    // the list order must stay the same as the order of MetadataStrategy's enumerators.
    return static_cast<MetadataStrategy>(json::read_unit_enum(v, {"Replace", "Merge", "AppendOnly"}));
}

EmbedSettings read_embed_settings(const Value& v) {
    EmbedSettings s;
    StructReader r("EmbedSettings", 5);
    r.field("csv_path", text(s.csv_path))
        .field("wav_folder", text(s.wav_folder))
        .optional("output_folder", opt_text(s.output_folder))
        .optional("photos_dir", opt_text(s.photos_dir))
        .field("fps", [&](const Value& x) { s.fps = json::read_f64(x); })
        .optional("session_name", opt_text(s.session_name))
        .optional("metadata_strategy", [&](const Value& x) { s.metadata_strategy = read_metadata_strategy(x); })
        .optional("rename_files", [&](const Value& x) { s.rename_files = json::read_bool(x); });
    r.read(v);
    return s;
}
