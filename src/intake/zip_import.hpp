#pragma once
// Session ZIP import: extracts a session ZIP into a new folder under the user's temporary
// directory and reports where its CSV, WAV files and photos landed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.hpp"

// The outcome of one import. Paths are text with invalid UTF-8 replaced by U+FFFD.
struct ZipImportResult {
    std::string csv_path;                   // the last extracted CSV entry
    std::optional<std::string> photos_dir;  // folder of the first extracted photo
    std::optional<std::string> wav_dir;     // folder of the first extracted WAV
    std::string extract_dir;
    uint64_t photo_count = 0;
    uint64_t wav_count = 0;
    std::string session_name;
    bool operator==(const ZipImportResult&) const = default;
};

// JSON form: the field names as keys, in field order, null for an absent folder.
support::json::Value to_json(const ZipImportResult& r);

namespace zip_import {

// Most bytes one import may write, by the entries' declared sizes.
inline constexpr uint64_t kMaxTotalBytes = 64ull << 30;

// Extracts every entry into "$TMPDIR/velquora_import_{ns hex}" (else /tmp), each under its
// stored name bytes (the result shows them as text, invalid UTF-8 replaced by U+FFFD; the
// commands that take those texts back find the files again), skipping folder entries, "__MACOSX" and
// ".DS_Store" entries and names that would lead outside the folder, and classifies CSV, WAV
// and photo entries. Throws support::Error: the ZIP reader's errors
// (before the folder exists), an archive whose declared content exceeds kMaxTotalBytes or the
// free space, any folder/file/copy failure, and "No CSV file found in ZIP". Files extracted
// before a failure stay.
ZipImportResult import_zip(const std::string& zip_path);

// As import_zip, but into the folder `dir`, which must not exist yet: it is created (0700) once
// the archive has been read, and the free space checked is that of its parent folder.
ZipImportResult import_zip_into(const std::string& zip_path, const std::string& dir);

// The session name of a ZIP path: the file stem without a "_" + 10-byte date suffix holding
// 8 ASCII digits, every "_" then a blank.
std::string session_name(std::string_view zip_path);

// False for a name that is empty, absolute, holds NUL, or has a ".." component ("/" and "\"
// both count as separators here).
bool is_enclosed_name(std::string_view name);

}  // namespace zip_import
