#pragma once
// Inside the organizer: a plan in compact form. A library-sized plan holds 100,000 entries whose
// texts repeat (the library root, the source folders, a few hundred categories): each entry keeps
// its own bytes once and shares its category and folder with the others, and the
// entries' records and JSON text are made from it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "organizer/organizer.hpp"

namespace organizer::detail {

// Texts kept for a plan's life in blocks that never move, so that each byte is written once
// (a buffer that grows copies what it holds into fresh memory each time).
class TextStore {
public:
    // The parts one after the other, and a NUL; the text stays where it is until the store ends.
    const char* add(std::string_view a, std::string_view b = {}, std::string_view c = {});

private:
    static constexpr size_t block_size = size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* at_ = nullptr;
    size_t left_ = 0;
};

// One (category, sub-category) as resolved, and its folder in the library.
struct PlanFolder {
    std::string category;
    std::string sub_category;
    FolderPath folder;          // relative to the library root
    std::string folder_on_disk;  // the library root joined with folder.on_disk
    bool exists = false;
};

struct PlanRow {
    const char* path = nullptr;  // the source path's bytes, in PlanTable::texts
    const char* rel = nullptr;   // the relative_path text
    uint64_t size = 0;
    uint32_t path_len = 0;
    uint32_t name_len = 0;  // the last component of the source path
    uint32_t rel_len = 0;
    uint32_t folder = 0;  // in PlanTable::folders
    uint32_t order = 0;   // in source order, for the sort by relative path
    bool skip = false;
};

struct PlanTable {
    std::string root_text;  // the settings' library_root
    std::string root;       // as found on disk
    TextStore texts;
    std::vector<PlanRow> rows;  // in entry order
    std::vector<PlanFolder> folders;
    uint64_t total_size_bytes = 0;
    uint64_t copy_count = 0;
    uint64_t skip_count = 0;
    std::vector<std::string> new_folders;

    std::string_view path(const PlanRow& r) const { return {r.path, r.path_len}; }
    std::string_view name(const PlanRow& r) const { return path(r).substr(r.path_len - r.name_len); }
    std::string_view relative_path(const PlanRow& r) const { return {r.rel, r.rel_len}; }
    // The file name as text: the end of relative_path, after its folder and "/".
    std::string_view filename(const PlanRow& r) const {
        return relative_path(r).substr(folders[r.folder].folder.text.size() + 1);
    }
};

// plan_organize's work, with its errors.
PlanTable plan_table(const OrganizeSettings& settings, const MetadataMap& metadata);
// The record of one entry.
OrganizePlanEntry entry_of(const PlanTable& t, const PlanRow& r);

}  // namespace organizer::detail
