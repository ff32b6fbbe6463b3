#pragma once
// The library organizer: files WAV takes into a library folder tree named after their UCS
// categories, reusing folders that already exist, skipping duplicates, never overwriting, and
// appending every run to the library's import history ".velquora_imports.json".
#include <fcntl.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/csv_parser.hpp"
#include "engine/riff.hpp"
#include "organizer/records.hpp"
#include "engine/records.hpp"

namespace organizer {

inline constexpr const char* history_file_name = ".velquora_imports.json";
inline constexpr const char* duplicate_reason = "Duplicate (same file)";
// Beside the history: the lock around its read, merge and replace, held by one run at a time,
// and the prefix of its temporary names.
inline constexpr const char* history_lock_file_name = ".velquora_imports.lock";
inline constexpr const char* history_temp_prefix = ".velquora_imports.";
// How long a run waits for another run's history phase before it gives up with a warning.
inline constexpr std::chrono::milliseconds history_lock_wait{30000};
// The largest history read (a record at a time): about 4 million file entries, far beyond years
// of imports (10,000 runs of a few files each are 11.6 MB), and a run's rewrite stays within
// seconds. A larger file is refused by name and size, never read.
inline constexpr uint64_t history_size_limit = uint64_t(1) << 30;

// ---- category resolution ----
// (category, sub-category) from, in this order: the CSV row's category, the file's iXML UCS
// elements, its INFO "IGNR"/"IKEY" tags, its UCS file name; else ("UNSORTED", ""). Never fails.
std::pair<std::string, std::string> resolve_category(const std::string& path, const FileMetadata* meta);
// The category the file's own chunks carry (every iXML chunk before any INFO list); none
// when the file cannot be read or carries none.
std::optional<std::pair<std::string, std::string>> extract_category_from_wav(const std::string& path);
// How a plan reads its sources: the open folder of the next one (AT_FDCWD: none; the file is then
// opened by its name there), one chunk reader for all of them, and the length of the file last
// opened (none when it was not opened).
struct SourceReader {
    int dir_fd = AT_FDCWD;
    riff::ChunkIndex index;
    std::optional<uint64_t> size;
};
// The same two, reading through `reader`.
std::pair<std::string, std::string> resolve_category(const std::string& path, const FileMetadata* meta,
                                                     SourceReader& reader);
std::optional<std::pair<std::string, std::string>> extract_category_from_wav(const std::string& path,
                                                                             SourceReader& reader);

// ---- library folders ----
// Appends the WAV files under `folder` (links to folders followed, each folder entered once so
// link cycles end; folders named ".*" and "node_modules" skipped), in listing order, depth first.
void collect_wavs_recursive(const std::string& folder, std::vector<std::string>& list);
// The same walk, handing each path over as it is found.
void for_each_wav(const std::string& folder, const std::function<void(std::string_view)>& found);
// The library's folder for this category, relative to the root and spelled as on disk: CAT-SUB,
// "CAT - SUB", CAT_SUB, CAT/SUB, then CAT (case-insensitive; links not counted); none if absent.
std::optional<std::string> find_existing_folder(const std::string& library_root, std::string_view category,
                                                std::string_view sub_category);
// Where `filename` goes relative to the library root ("/" between parts): an existing folder,
// else the mode's new one ("flat" CAT, "nested" CAT/SUB, otherwise CAT-SUB). Never fails, and
// never leaves the root: a cleaned name "." or ".." becomes "_" or "__".
std::string build_destination_relative_path(const std::string& library_root, std::string_view category,
                                            std::string_view sub_category, const std::string& filename,
                                            std::string_view mode);
// A path relative to the library root, as shown (names decoded, invalid sequences replaced) and
// as on disk (folders found there and the file name spelled with their own bytes).
struct FolderPath {
    std::string text;
    std::string on_disk;
};
// The library's folders as find_existing_folder sees them, each folder listed once: a plan,
// which changes nothing on disk, asks it once per file.
class LibraryIndex {
public:
    explicit LibraryIndex(std::string library_root);
    std::optional<std::string> find(std::string_view category, std::string_view sub_category);
    std::optional<FolderPath> find_folder(std::string_view category, std::string_view sub_category);

private:
    struct Folder {
        std::string raw;    // as the file system gives it
        std::string name;   // decoded, invalid sequences replaced
        std::string lower;  // compared case-insensitively
    };
    const std::vector<Folder>& folders_in(const std::string& raw_name);  // "" is the root
    std::vector<Folder> listed(const std::string& dir);
    std::string root_;
    std::map<std::string, std::vector<Folder>> subs_;
};
// build_destination_relative_path over an index.
std::string destination_in(LibraryIndex& index, std::string_view category, std::string_view sub_category,
                           const std::string& filename, std::string_view mode);
// The folder part alone (the destination without "/" and the file name), in both forms.
FolderPath folder_of(LibraryIndex& index, std::string_view category, std::string_view sub_category,
                     std::string_view mode);
// The same for a file whose name on disk is `name_on_disk`, in both forms.
FolderPath destination_of(LibraryIndex& index, std::string_view category, std::string_view sub_category,
                          const std::string& name_on_disk, std::string_view mode);
// A category or sub-category as a folder name: trimmed, file-system characters replaced,
// upper-cased; made harmless when it would name the folder itself or its parent.
std::string clean_folder_name(std::string_view text);

// ---- planning and execution ----
using MetadataMap = csv_parser::MetadataMap;  // keyed by the lower-cased file name

// What organizing would do; changes nothing. Each entry carries its paths as shown and as found
// on disk. Throws support::Error: "Path contains a NUL character: {}", "Library root not found:
// {}", "Selected file is not a .wav file: {}" or "Source path not found: {}" (and files::on_disk's
// error for a folder text that more than one folder shows).
OrganizePlan plan_organize(const OrganizeSettings& settings, const MetadataMap& metadata);
// The same plan as the command's answer: the bytes of write_compact(to_json(plan_organize(...))),
// written without making the entries' records (a plan of 100,000 files holds a few MiB beside
// its text). Throws what plan_organize throws.
std::string plan_organize_json(const OrganizeSettings& settings, const MetadataMap& metadata);

// Copies every entry not skipped (never over an existing file: a taken name gets "{stem}_{n}.{ext}"
// from 2; each copy is written under a temporary name beside its destination, flushed to disk,
// and appears at its final name only when complete; the folders are flushed after the renames),
// then appends the run to the history under the library's lock. An entry's paths are those the
// plan found on disk; a text alone that does not name exactly one file fails that entry. The
// temporary files of killed runs are removed from the folders written to. One result per entry.
std::vector<OrganizeResult> execute_organize(const OrganizePlan& plan, const OrganizeSettings& settings);
// plan_organize and execute_organize of its plan, each entry's record made only as its turn
// comes: a run of 100,000 files does not hold the plan's records beside its results.
std::vector<OrganizeResult> organize(const OrganizeSettings& settings, const MetadataMap& metadata);
// The results' compact JSON text, as write_compact of their JSON array.
std::string results_json(const std::vector<OrganizeResult>& results);

// The library's import records, oldest first; empty without a history file. Throws support::Error
// (a root holding a NUL, a history above history_size_limit, a read or parse failure).
std::vector<ImportRecord> read_import_history(const std::string& library_root);
// The same, each record handed to `each` as it is read and not kept (records before a failure
// may have been handed over).
void read_import_history(const std::string& library_root, const std::function<void(ImportRecord&&)>& each);
// The same records as JSON text, the compact form of their list, written as they are read.
std::string import_history_json(const std::string& library_root);

}  // namespace organizer
