/*
 * Converts the organizer's records to and from JSON. Plan entries, plans, statuses and results are
 * built as JSON values field by field. The three stored history records list their fields once, in
 * the `fields` overloads, and the generic json helpers use those lists to convert them. Settings
 * are read one key at a time through a StructReader. The history can be parsed whole, streamed one
 * ImportRecord at a time, or rewritten in pieces with one record added at its end. rfc3339_utc
 * formats a time as UTC text.
 */
#include "organizer/records.hpp"

#include <cstdio>

#include "support/json/records.hpp"

namespace organizer {

namespace json = support::json;
using json::StructReader;
using json::Value;

// Each stored record's fields are listed once, in field order, and visited by the writer and
// the reader.
using support::RecordOf;

// The type name of each stored record, one overload per record type, chosen by the argument's
// type.
static const char* record_name(const ImportFileEntry&) { return "ImportFileEntry"; }
static const char* record_name(const ImportRecord&) { return "ImportRecord"; }
static const char* record_name(const ImportHistory&) { return "ImportHistory"; }

static void fields(auto& w, RecordOf<ImportFileEntry> auto& e) {
    w.field("filename", e.filename);
    w.field("destination", e.destination);
    w.field("size_bytes", e.size_bytes);
    w.field("status", e.status);
}

static void fields(auto& w, RecordOf<ImportRecord> auto& r) {
    w.field("date", r.date);
    w.field("source_folder", r.source_folder);
    w.field("files_copied", r.files_copied);
    w.field("files_skipped", r.files_skipped);
    w.field("total_size_bytes", r.total_size_bytes);
    w.field("nesting", r.nesting);
    w.field("files", r.files);
}

// The version is listed before imports, and rewrite_history relies on that: the head it writes,
// which holds the version, has to come before any record.
static void fields(auto& w, RecordOf<ImportHistory> auto& h) {
    w.field("version", h.version);
    w.field("imports", h.imports);
}

Value to_json(const OrganizePlanEntry& e) {
    Value o = Value::object();
    o["filename"] = e.filename;
    o["source"] = e.source;
    o["destination"] = e.destination;
    o["relative_path"] = e.relative_path;
    o["category"] = e.category;
    o["sub_category"] = e.sub_category;
    o["size_bytes"] = e.size_bytes;
    o["will_skip"] = e.will_skip;
    // The key is always written: a plan entry that is not skipped gets null here rather than no
    // key at all.
    o["skip_reason"] = e.skip_reason ? Value(*e.skip_reason) : Value(nullptr);
    return o;
}

Value to_json(const OrganizePlan& p) {
    Value entries = Value::array();
    for (const auto& e : p.entries) entries.push_back(to_json(e));
    Value o = Value::object();
    o["entries"] = std::move(entries);
    o["total_size_bytes"] = p.total_size_bytes;
    o["copy_count"] = p.copy_count;
    o["skip_count"] = p.skip_count;
    o["new_folders"] = p.new_folders;
    return o;
}

Value to_json(const OrganizeStatus& s) {
    // Copied becomes a bare string, and the other kinds become a one-key object holding their
    // text, such as {"Skipped":"Duplicate (same file)"}, in the same form that results_json
    // writes.
    if (s.kind == OrganizeStatus::Kind::Copied) return "Copied";
    Value o = Value::object();
    o[s.kind == OrganizeStatus::Kind::Skipped ? "Skipped" : "Error"] = s.text;
    return o;
}

Value to_json(const OrganizeResult& r) {
    Value o = Value::object();
    o["filename"] = r.filename;
    o["destination"] = r.destination;
    o["status"] = to_json(r.status);
    return o;
}

Value to_json(const ImportFileEntry& e) { return json::value_of(e); }
Value to_json(const ImportRecord& r) { return json::value_of(r); }
Value to_json(const ImportHistory& h) { return json::value_of(h); }

OrganizeSettings read_organize_settings(const Value& v) {
    OrganizeSettings s;
    StructReader r("OrganizeSettings", 2);
    r.field("source_dir", [&](const Value& x) { s.source_dir = json::read_string(x); })
        .field("library_root", [&](const Value& x) { s.library_root = json::read_string(x); })
        .optional("use_subcategory_folders", [&](const Value& x) { s.use_subcategory_folders = json::read_bool(x); })
        .optional("structure_mode", [&](const Value& x) { s.structure_mode = json::read_opt_string(x); });
    r.read(v);
    return s;
}

ImportHistory read_import_history_value(const Value& v) { return json::read_record<ImportHistory>(v); }

ImportHistory parse_import_history(std::string_view text) { return json::read_record_text<ImportHistory>(text); }

// `h` collects only the history's other fields, and each ImportRecord is handed to `each` as it is
// read.
void each_import(json::Reader& reader, const std::function<void(ImportRecord&&)>& each) {
    ImportHistory h;
    json::read_record_stream(reader, h, json::Sinks().each<ImportRecord>(each));
}

std::string history_text(const ImportHistory& h) {
    std::string out;
    json::append_pretty_value(out, h, 0);
    return out;
}

// Reads the existing history from `reader` and writes it back in pretty form with `added` as the
// last record. Text goes to `write` whenever the buffer reaches 1 MiB, with the rest sent at the
// end, so a history of about 3 MiB takes three or four calls.
void rewrite_history(json::Reader& reader, const ImportRecord& added,
                     const std::function<void(std::string_view)>& write) {
    constexpr size_t piece = size_t{1} << 20;
    ImportHistory h;
    json::PrettyListStream<ImportHistory, ImportRecord> form(h, h.imports);
    std::string out;
    auto put = [&](const ImportRecord& r) {
        form.add(out, r);
        if (out.size() < piece) return;
        write(out);
        out.clear();
    };
    // The version comes first in the file: records met before it (a file written by hand, with
    // its keys in another order) wait until it is known.
    std::vector<ImportRecord> early;
    bool begun = false;
    json::Sinks sinks;
    sinks.each<ImportRecord>([&](ImportRecord&& r) {
        // Records are held back until the version has been read, because the head is written only
        // once.
        if (!begun && !reader.has_read(&h.version)) {
            early.push_back(std::move(r));
            return;
        }
        if (!begun) form.head(out);
        begun = true;
        put(r);
    });
    json::read_record_stream(reader, h, sinks);
    // With no records, or when every record came before the version, the head is written here,
    // after the whole stream has been read.
    if (!begun) form.head(out);
    // Held-back records can only have come before the version, and then no record follows it, so
    // putting them here keeps the file's order.
    for (const ImportRecord& r : early) put(r);
    put(added);
    form.tail(out);
    write(out);
}

void append_json(std::string& out, const ImportRecord& r) { json::append_record(out, r); }

// Whole seconds, then a fraction trimmed to 3, 6 or 9 digits, then "+00:00". For example, a
// tv_nsec of 120000000 gives ".120", 2000 gives ".000002", 1500 gives ".000001500", and 0 gives no
// fraction at all.
std::string rfc3339_utc(const struct timespec& t) {
    struct tm tm {};
    gmtime_r(&t.tv_sec, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    const long ns = t.tv_nsec;
    if (ns != 0) {
        if (ns % 1000000 == 0)
            std::snprintf(buf, sizeof buf, ".%03ld", ns / 1000000);
        else if (ns % 1000 == 0)
            std::snprintf(buf, sizeof buf, ".%06ld", ns / 1000);
        else
            std::snprintf(buf, sizeof buf, ".%09ld", ns);
        out += buf;
    }
    return out + "+00:00";
}

}  // namespace organizer
