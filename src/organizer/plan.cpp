// Planning: which files go where, which are duplicates, which folders are new. Changes nothing.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "organizer/organizer.hpp"
#include "support/error.hpp"
#include "support/files/shown_path.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace organizer {

namespace unicode = support::unicode;
namespace paths = support::paths;
namespace files = support::files;

namespace {

// Component by component, each by its bytes; a leading part sorts first.
bool path_less(const std::string& a, const std::string& b) {
    const auto ca = paths::components(a), cb = paths::components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

std::optional<uint64_t> length_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::string choose_mode(const OrganizeSettings& s) {
    std::string mode = s.use_subcategory_folders ? "hyphenated" : "flat";
    if (s.structure_mode && (*s.structure_mode == "nested" || *s.structure_mode == "hyphenated" || *s.structure_mode == "flat"))
        mode = *s.structure_mode;
    return mode;
}

}  // namespace

OrganizePlan plan_organize(const OrganizeSettings& settings, const MetadataMap& metadata) {
    // A NUL would cut either path short, to another folder.
    paths::require_os_path(settings.library_root);
    paths::require_os_path(settings.source_dir);
    // The two folders as text from the interface; a name that is not UTF-8 is found again.
    const std::string root = files::on_disk(settings.library_root, files::Absent::Keep);
    if (!paths::is_directory(root)) throw support::Error("Library root not found: " + settings.library_root);

    const std::string source = files::on_disk(settings.source_dir, files::Absent::Keep);
    std::vector<std::string> sources;
    if (paths::is_regular_file(source)) {
        if (!has_wav_extension(unicode::lossy_utf8(paths::file_name(source).value_or(""))))
            throw support::Error("Selected file is not a .wav file: " + settings.source_dir);
        sources.push_back(source);
    } else if (paths::is_directory(source)) {
        collect_wavs_recursive(source, sources);
        std::stable_sort(sources.begin(), sources.end(), path_less);
    } else {
        throw support::Error("Source path not found: " + settings.source_dir);
    }

    const std::string mode = choose_mode(settings);
    OrganizePlan plan;
    LibraryIndex index(root);
    std::set<std::string> new_folders;
    std::map<std::string, bool> folder_exists;
    for (const std::string& path : sources) {
        // Every path keeps the bytes found on disk; the entry's texts are for showing.
        OrganizePlanEntry e;
        const std::string name = paths::file_name(path).value_or("");
        e.filename = unicode::lossy_utf8(name);
        auto row = metadata.find(unicode::to_lower(e.filename));
        std::tie(e.category, e.sub_category) = resolve_category(path, row == metadata.end() ? nullptr : &row->second);
        FolderPath relative = destination_of(index, e.category, e.sub_category, name, mode);
        e.relative_path = std::move(relative.text);
        e.destination_on_disk = paths::join(root, relative.on_disk);
        e.destination = unicode::lossy_utf8(paths::join(settings.library_root, e.relative_path));
        e.source_on_disk = path;
        e.source = unicode::lossy_utf8(path);
        e.size_bytes = length_of(path).value_or(0);
        if (length_of(e.destination_on_disk) == e.size_bytes) {
            e.will_skip = true;
            e.skip_reason = duplicate_reason;
            ++plan.skip_count;
        } else {
            ++plan.copy_count;
        }
        plan.total_size_bytes += e.size_bytes;
        const std::string parent = paths::parent(e.destination_on_disk);
        auto known = folder_exists.find(parent);
        if (known == folder_exists.end()) known = folder_exists.emplace(parent, paths::exists(parent)).first;
        if (!known->second) new_folders.insert(paths::parent(e.relative_path));
        plan.entries.push_back(std::move(e));
    }
    std::stable_sort(plan.entries.begin(), plan.entries.end(),
                     [](const OrganizePlanEntry& a, const OrganizePlanEntry& b) { return a.relative_path < b.relative_path; });
    plan.new_folders.assign(new_folders.begin(), new_folders.end());
    return plan;
}

}  // namespace organizer
