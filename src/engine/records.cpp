#include "engine/records.hpp"

#include <concepts>
#include <type_traits>

#include "support/record_fields.hpp"

using support::json::StructReader;
using support::json::Value;
namespace json = support::json;

namespace {

// Each record's fields are listed once, in field order, and visited by the writers below (one
// builds a JSON value, the other appends compact JSON text for large lists) and by the reader.
using support::RecordOf;

void fields(auto& w, RecordOf<MarkerData> auto& m) {
    w.text("name", m.name);
    w.text("timecode", m.timecode);
    w.text("comment", m.comment);
}

void fields(auto& w, RecordOf<FileMetadata> auto& m) {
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
    w.list("markers", m.markers);
    w.text("photo_filename", m.photo_filename);
    w.text("altitude", m.altitude);
    w.text("creation_date", m.creation_date);
}

// Both forms of a match list entry are written from this one list.
template <typename R>
concept MatchEntry = RecordOf<R, MatchResult> || RecordOf<R, MatchResultView>;

void fields(auto& w, const MatchEntry auto& r) {
    w.text("filename", r.filename);
    w.text("wav_path", r.wav_path);
    w.number("marker_count", r.marker_count);
    w.flag("has_metadata", r.has_metadata);
    w.status("status", r.status);
    if (r.csv_key) w.text("csv_key", *r.csv_key);  // absent, never null
}

const char* unit_status_name(MatchStatus::Kind k) {
    switch (k) {
        case MatchStatus::Kind::Ready: return "Ready";
        case MatchStatus::Kind::Embedded: return "Embedded";
        case MatchStatus::Kind::NoMatch: return "NoMatch";
        case MatchStatus::Kind::Error: break;
    }
    return nullptr;
}

struct ValueWriter {
    Value o = Value::object();
    void text(const char* k, const std::string& v) { o[k] = v; }
    void number(const char* k, uint64_t v) { o[k] = v; }
    void flag(const char* k, bool v) { o[k] = v; }
    void list(const char* k, const std::vector<MarkerData>& v) { o[k] = to_json_array(v); }
    void status(const char* k, const MatchStatus& v) { o[k] = to_json(v); }
};

struct TextWriter {
    std::string& out;
    bool first = true;
    void key(const char* k) {
        out += first ? "{\"" : ",\"";
        first = false;
        out += k;
        out += "\":";
    }
    void text(const char* k, std::string_view v) {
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
    void list(const char* k, const std::vector<MarkerData>& v);
    void status(const char* k, const MatchStatus& v) { status(k, MatchStatusView{v.kind, v.error}); }
    void status(const char* k, MatchStatusView v) {
        key(k);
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
    void end() { out += first ? "{}" : "}"; }
};

template <typename T>
void write_text(std::string& out, const T& record) {
    TextWriter w{out};
    fields(w, record);
    w.end();
}

// A list of `count` records, item(i) giving each.
template <typename Item>
void write_items_text(std::string& out, size_t count, Item&& item) {
    out += "[";
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ",";
        write_text(out, item(i));
    }
    out += "]";
}

template <typename T>
void write_list_text(std::string& out, const std::vector<T>& items) {
    write_items_text(out, items.size(), [&](size_t i) -> const T& { return items[i]; });
}

void TextWriter::list(const char* k, const std::vector<MarkerData>& v) {
    key(k);
    write_list_text(out, v);
}

template <typename T>
Value value_of(const T& record) {
    ValueWriter w;
    fields(w, record);
    return std::move(w.o);
}

template <typename T>
std::string list_text(const std::vector<T>& items, size_t guess) {
    std::string out;
    out.reserve(items.size() * guess + 2);
    write_list_text(out, items);
    return out;
}

StructReader::FieldFn text(std::string& out) {
    return [&out](const Value& v) { out = json::read_string(v); };
}

// Registers each visited field as a required field of the reader.
struct FieldReader {
    StructReader& r;
    void text(const char* k, std::string& v) { r.field(k, ::text(v)); }
    void number(const char* k, uint32_t& v) {
        r.field(k, [&v](const Value& x) { v = json::read_u32(x); });
    }
    void flag(const char* k, bool& v) {
        r.field(k, [&v](const Value& x) { v = json::read_bool(x); });
    }
    void list(const char* k, std::vector<MarkerData>& v) {
        r.field(k, [&v](const Value& x) { v = json::read_vec<MarkerData>(x, read_marker_data); });
    }
};

template <typename T>
T read_record(const Value& v, const char* name) {
    T m;
    StructReader r(name);
    FieldReader fr{r};
    fields(fr, m);
    r.read(v);
    return m;
}
StructReader::FieldFn opt_text(std::optional<std::string>& out) {
    return [&out](const Value& v) { out = json::read_opt_string(v); };
}
}  // namespace

Value to_json(const MarkerData& m) { return value_of(m); }
Value to_json(const FileMetadata& m) { return value_of(m); }
Value to_json(const MatchResult& r) { return value_of(r); }

Value to_json(const MatchStatus& s) {
    if (const char* name = unit_status_name(s.kind)) return name;
    Value o = Value::object();
    o["Error"] = s.error;
    return o;
}

std::string json_text(const std::vector<MatchResult>& items) { return list_text(items, 160); }
std::string json_text(size_t count, const std::function<MatchResultView(size_t)>& item) {
    std::string out;
    out.reserve(count * 160 + 2);
    write_items_text(out, count, item);
    return out;
}
std::string json_text(const std::vector<FileMetadata>& items) { return list_text(items, 600); }

MarkerData read_marker_data(const Value& v) { return read_record<MarkerData>(v, "MarkerData"); }

FileMetadata read_file_metadata(const Value& v) { return read_record<FileMetadata>(v, "FileMetadata"); }

const char* strategy_name(MetadataStrategy s) {
    switch (s) {
        case MetadataStrategy::Replace: return "Replace";
        case MetadataStrategy::Merge: return "Merge";
        case MetadataStrategy::AppendOnly: return "AppendOnly";
    }
    return "Merge";
}

MetadataStrategy read_metadata_strategy(const Value& v) {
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
