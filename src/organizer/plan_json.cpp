// The command answers of a plan and of a run as compact JSON text, written straight from the
// plan's compact form and from the results: the bytes of write_compact of their JSON values.
#include "organizer/organizer.hpp"
#include "organizer/plan_table.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace organizer {

namespace json = support::json;

namespace {

void key(std::string& out, const char* name) {
    out += '"';
    out += name;
    out += "\":";
}

void text_field(std::string& out, const char* name, std::string_view value) {
    key(out, name);
    json::append_json_string(out, value);
    out += ',';
}

void number_field(std::string& out, const char* name, uint64_t value) {
    key(out, name);
    out += std::to_string(value);
}

// `scratch`: the library root joined with "", to which each destination is appended.
void append_row(std::string& out, const detail::PlanTable& t, const detail::PlanRow& r, std::string& scratch) {
    const detail::PlanFolder& f = t.folders[r.folder];
    out += '{';
    text_field(out, "filename", t.filename(r));
    text_field(out, "source", t.path(r));  // invalid UTF-8 is written as U+FFFD, as shown
    const size_t root = scratch.size();
    scratch += t.relative_path(r);
    text_field(out, "destination", scratch);
    scratch.resize(root);
    text_field(out, "relative_path", t.relative_path(r));
    text_field(out, "category", f.category);
    text_field(out, "sub_category", f.sub_category);
    number_field(out, "size_bytes", r.size);
    out += r.skip ? ",\"will_skip\":true,\"skip_reason\":" : ",\"will_skip\":false,\"skip_reason\":null";
    if (r.skip) json::append_json_string(out, duplicate_reason);
    out += '}';
}

}  // namespace

std::string plan_organize_json(const OrganizeSettings& settings, const MetadataMap& metadata) {
    const detail::PlanTable t = detail::plan_table(settings, metadata);
    // Room for every entry at once: the text is as large as the plan's answer gets.
    size_t guess = 128;
    for (const detail::PlanRow& r : t.rows)
        guess += 200 + r.path_len + 2 * r.rel_len + t.root_text.size() + t.folders[r.folder].category.size() +
                 t.folders[r.folder].sub_category.size();
    std::string out;
    out.reserve(guess);
    out += "{\"entries\":[";
    std::string scratch = support::paths::join(t.root_text, "");  // a relative path is never absolute
    for (size_t i = 0; i < t.rows.size(); ++i) {
        if (i) out += ',';
        append_row(out, t, t.rows[i], scratch);
    }
    out += "],";
    number_field(out, "total_size_bytes", t.total_size_bytes);
    out += ',';
    number_field(out, "copy_count", t.copy_count);
    out += ',';
    number_field(out, "skip_count", t.skip_count);
    out += ",\"new_folders\":[";
    for (size_t i = 0; i < t.new_folders.size(); ++i) {
        if (i) out += ',';
        json::append_json_string(out, t.new_folders[i]);
    }
    out += "]}";
    return out;
}

std::string results_json(const std::vector<OrganizeResult>& results) {
    std::string out = "[";
    for (size_t i = 0; i < results.size(); ++i) {
        const OrganizeResult& r = results[i];
        if (i) out += ',';
        out += '{';
        text_field(out, "filename", r.filename);
        text_field(out, "destination", r.destination);
        key(out, "status");
        if (r.status.kind == OrganizeStatus::Kind::Copied) {
            out += "\"Copied\"";
        } else {
            out += r.status.kind == OrganizeStatus::Kind::Skipped ? "{\"Skipped\":" : "{\"Error\":";
            json::append_json_string(out, r.status.text);
            out += '}';
        }
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace organizer
