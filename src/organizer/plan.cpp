// Planning: which files go where, which are duplicates, which folders are new. Changes nothing.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "organizer/organizer.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace organizer {

namespace unicode = support::unicode;
namespace paths = support::paths;

namespace {

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") out.push_back(part);
        start = slash + 1;
    }
    return out;
}

// Component by component, each by its bytes; a leading part sorts first.
bool path_less(const std::string& a, const std::string& b) {
    const auto ca = components(a), cb = components(b);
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
    if (!paths::is_directory(settings.library_root))
        throw support::Error("Library root not found: " + settings.library_root);

    std::vector<std::string> sources;
    if (paths::is_regular_file(settings.source_dir)) {
        if (!has_wav_extension(paths::file_name(settings.source_dir).value_or("")))
            throw support::Error("Selected file is not a .wav file: " + settings.source_dir);
        sources.push_back(settings.source_dir);
    } else if (paths::is_directory(settings.source_dir)) {
        collect_wavs_recursive(settings.source_dir, sources);
        std::stable_sort(sources.begin(), sources.end(), path_less);
    } else {
        throw support::Error("Source path not found: " + settings.source_dir);
    }

    const std::string mode = choose_mode(settings);
    const std::string& root = settings.library_root;
    OrganizePlan plan;
    LibraryIndex index(root);
    std::set<std::string> new_folders;
    std::map<std::string, bool> folder_exists;
    for (const std::string& path : sources) {
        OrganizePlanEntry e;
        e.filename = unicode::lossy_utf8(paths::file_name(path).value_or(""));
        auto row = metadata.find(unicode::to_lower(e.filename));
        std::tie(e.category, e.sub_category) = resolve_category(path, row == metadata.end() ? nullptr : &row->second);
        e.relative_path = destination_in(index, e.category, e.sub_category, e.filename, mode);
        e.destination = unicode::lossy_utf8(paths::join(root, e.relative_path));
        e.source = unicode::lossy_utf8(path);
        e.size_bytes = length_of(path).value_or(0);
        if (length_of(e.destination) == e.size_bytes) {
            e.will_skip = true;
            e.skip_reason = duplicate_reason;
            ++plan.skip_count;
        } else {
            ++plan.copy_count;
        }
        plan.total_size_bytes += e.size_bytes;
        const std::string parent = paths::parent(e.destination);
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
