#pragma once
// The organizer's records and their JSON forms: the settings from the interface, the plan and
// the results sent back, and the import history stored in the library root.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.hpp"
#include "support/json/reader.hpp"

namespace organizer {

struct OrganizeSettings {
    std::string source_dir;    // a folder searched recursively, or one WAV file
    std::string library_root;
    bool use_subcategory_folders = true;        // default structure: hyphenated (true) or flat
    std::optional<std::string> structure_mode;  // "nested", "hyphenated" or "flat" overrides it
};

struct OrganizePlanEntry {
    std::string filename;
    std::string source;
    std::string destination;    // library_root joined with relative_path
    std::string relative_path;  // "/" between parts
    std::string category;
    std::string sub_category;
    uint64_t size_bytes = 0;
    bool will_skip = false;
    std::optional<std::string> skip_reason;  // "Duplicate (same file)" when skipped
    // `source` and `destination` as the plan found them on disk (bytes that need not be
    // UTF-8); not part of the JSON form. Used while they still read as those texts.
    std::string source_on_disk;
    std::string destination_on_disk;
};

struct OrganizePlan {
    std::vector<OrganizePlanEntry> entries;  // sorted by relative_path
    uint64_t total_size_bytes = 0;           // skipped entries included
    uint64_t copy_count = 0;
    uint64_t skip_count = 0;
    std::vector<std::string> new_folders;  // relative to the library root, each once, sorted
};

// Copied, Skipped(reason) or Error(message).
struct OrganizeStatus {
    enum class Kind { Copied, Skipped, Error };
    Kind kind = Kind::Copied;
    std::string text;  // the reason or the message

    static OrganizeStatus copied() { return {Kind::Copied, {}}; }
    static OrganizeStatus skipped(std::string reason) { return {Kind::Skipped, std::move(reason)}; }
    static OrganizeStatus failed(std::string message) { return {Kind::Error, std::move(message)}; }
    bool operator==(const OrganizeStatus&) const = default;
};

struct OrganizeResult {
    std::string filename;
    std::string destination;  // the final path, or the planned one when nothing was copied
    OrganizeStatus status;
};

struct ImportFileEntry {
    std::string filename;
    std::string destination;
    uint64_t size_bytes = 0;  // the copy's length; 0 for skipped and failed files
    std::string status;       // "copied", "skipped" or "error"
};

struct ImportRecord {
    std::string date;  // RFC 3339 in UTC, "+00:00"
    std::string source_folder;
    uint64_t files_copied = 0;
    uint64_t files_skipped = 0;
    uint64_t total_size_bytes = 0;
    std::string nesting;  // "nested" or "flat"
    std::vector<ImportFileEntry> files;
};

struct ImportHistory {
    uint32_t version = 1;
    std::vector<ImportRecord> imports;  // oldest first
};

support::json::Value to_json(const OrganizePlanEntry& e);
support::json::Value to_json(const OrganizePlan& p);
support::json::Value to_json(const OrganizeStatus& s);
support::json::Value to_json(const OrganizeResult& r);
support::json::Value to_json(const ImportFileEntry& e);
support::json::Value to_json(const ImportRecord& r);
support::json::Value to_json(const ImportHistory& h);

// Object form (unknown keys skipped, a field given twice refused) or array form of 2 to 4
// fields. Throws json::DecodeError.
OrganizeSettings read_organize_settings(const support::json::Value& v);
ImportHistory read_import_history_value(const support::json::Value& v);

// The history file's text, read strictly (as json::Reader reads): a field name given twice
// in one record fails with "duplicate field `{}`"; every failure names its line and column.
// Throws json::DecodeError.
ImportHistory parse_import_history(std::string_view text);
// The same from a reader (a file read a piece at a time), each record handed to `each` as soon
// as it is read and not kept. Records before a failure may have been handed over.
void each_import(support::json::Reader& reader, const std::function<void(ImportRecord&&)>& each);
// The history file's pretty form (two blanks per level, no trailing newline).
std::string history_text(const ImportHistory& h);
// The history read by `reader` with `added` appended, in its pretty form, given to `write` a
// piece at a time as the old records are read (never all of them at once). Throws as the reader
// does, after pieces may have been written; `write` may throw too.
void rewrite_history(support::json::Reader& reader, const ImportRecord& added,
                     const std::function<void(std::string_view)>& write);
// The compact form of a record (write_compact(to_json(r))), appended to `out`.
void append_json(std::string& out, const ImportRecord& r);

// "2026-03-14T09:26:53.120+00:00": the fraction only when not zero, in 3, 6 or 9 digits.
std::string rfc3339_utc(const struct timespec& t);

}  // namespace organizer
