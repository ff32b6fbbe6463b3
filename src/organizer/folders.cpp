// Library folders: the source walk, the search for an existing category folder and the
// destination path of one file.
#include <utility>

#include "organizer/organizer.hpp"
#include "support/files/walk.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"
#include "engine/ucs_filename.hpp"
#include "engine/wav.hpp"

namespace organizer {

namespace unicode = support::unicode;
namespace paths = support::paths;

namespace {

namespace files = support::files;

struct Entry {
    std::string raw;   // the name as the file system gives it
    std::string name;  // decoded, invalid sequences replaced
};

// The folders listed in `dir`, by their own type (a link to a folder is not one). Empty when
// the folder cannot be listed.
std::vector<Entry> folders_of(const std::string& dir) {
    std::vector<Entry> out;
    files::walk(dir, {}, [&](const files::WalkEntry& e) {
        if (e.kind == files::Kind::folder) out.push_back({std::string(e.name), unicode::lossy_utf8(e.name)});
        return files::Step::skip;
    });
    return out;
}

}  // namespace

void for_each_wav(const std::string& folder, const std::function<void(std::string_view)>& found) {
    // Links followed; a folder reached twice (a link back up the tree, or two links to one
    // folder) is walked once, so cycles end. Hidden folders and node_modules are passed over.
    files::walk(folder, {.follow_links = true, .hidden = files::Hidden::skip_folders, .revisit = files::Revisit::never},
                [&](const files::WalkEntry& e) {
                    if (e.kind == files::Kind::folder) return e.name == "node_modules" ? files::Step::skip : files::Step::go_on;
                    // The extension is ASCII: the raw name has it when its text does.
                    if (e.kind == files::Kind::file && wav::has_wav_extension(e.name)) found(e.path);
                    return files::Step::go_on;
                });
}

void collect_wavs_recursive(const std::string& folder, std::vector<std::string>& list) {
    for_each_wav(folder, [&](std::string_view path) { list.emplace_back(path); });
}

std::string clean_folder_name(std::string_view text) {
    std::string name = unicode::to_upper(embed::sanitize_path_component(unicode::trim(text)));
    // A NUL would cut the path short, "." and ".." would name the folder itself or its parent.
    for (char& c : name)
        if (c == '\0') c = '_';
    if (name == ".") return "_";
    if (name == "..") return "__";
    return name;
}

LibraryIndex::LibraryIndex(std::string library_root) : root_(std::move(library_root)) {}

const std::vector<LibraryIndex::Folder>& LibraryIndex::folders_in(const std::string& raw_name) {
    auto it = subs_.find(raw_name);
    if (it != subs_.end()) return it->second;
    return subs_.emplace(raw_name, listed(raw_name.empty() ? root_ : paths::join(root_, raw_name))).first->second;
}

std::vector<LibraryIndex::Folder> LibraryIndex::listed(const std::string& dir) {
    std::vector<Folder> out;
    for (Entry& e : folders_of(dir)) {
        std::string lower = unicode::to_lower(e.name);
        out.push_back({std::move(e.raw), std::move(e.name), std::move(lower)});
    }
    return out;
}

std::optional<std::string> LibraryIndex::find(std::string_view category, std::string_view sub_category) {
    if (auto found = find_folder(category, sub_category)) return std::move(found->text);
    return std::nullopt;
}

std::optional<FolderPath> LibraryIndex::find_folder(std::string_view category, std::string_view sub_category) {
    const std::string cat = clean_folder_name(category);
    const std::string sub = clean_folder_name(sub_category);
    // A root that is no folder cannot be listed and holds nothing.
    const std::vector<Folder>& folders = folders_in("");
    const std::string cat_lower = unicode::to_lower(cat);
    if (!sub.empty()) {
        const std::string sub_lower = unicode::to_lower(sub);
        for (const char* sep : {"-", " - ", "_"}) {
            const std::string form = unicode::to_lower(cat + sep + sub);
            for (const Folder& f : folders)
                if (f.lower == form) return FolderPath{f.name, f.raw};
        }
        for (const Folder& f : folders) {
            if (f.lower != cat_lower) continue;
            for (const Folder& inner : folders_in(f.raw))
                if (inner.lower == sub_lower) return FolderPath{f.name + "/" + inner.name, f.raw + "/" + inner.raw};
        }
    }
    for (const Folder& f : folders)
        if (f.lower == cat_lower) return FolderPath{f.name, f.raw};
    return std::nullopt;
}

std::optional<std::string> find_existing_folder(const std::string& library_root, std::string_view category,
                                                std::string_view sub_category) {
    return LibraryIndex(library_root).find(category, sub_category);
}

std::string build_destination_relative_path(const std::string& library_root, std::string_view category,
                                            std::string_view sub_category, const std::string& filename,
                                            std::string_view mode) {
    LibraryIndex index(library_root);
    return destination_in(index, category, sub_category, filename, mode);
}

std::string destination_in(LibraryIndex& index, std::string_view category, std::string_view sub_category,
                           const std::string& filename, std::string_view mode) {
    return destination_of(index, category, sub_category, filename, mode).text;
}

FolderPath folder_of(LibraryIndex& index, std::string_view category, std::string_view sub_category,
                     std::string_view mode) {
    if (auto existing = index.find_folder(category, sub_category)) return std::move(*existing);
    std::string cat = clean_folder_name(category);
    if (cat.empty()) cat.push_back('_');  // never a path from the root of the file system
    const std::string sub = clean_folder_name(sub_category);
    std::string folder;
    if (mode == "flat" || sub.empty())
        folder = cat;
    else if (mode == "nested")
        folder = cat + "/" + sub;
    else
        folder = cat + "-" + sub;
    return {folder, folder};
}

FolderPath destination_of(LibraryIndex& index, std::string_view category, std::string_view sub_category,
                          const std::string& name_on_disk, std::string_view mode) {
    FolderPath folder = folder_of(index, category, sub_category, mode);
    return {folder.text + "/" + unicode::lossy_utf8(name_on_disk), folder.on_disk + "/" + name_on_disk};
}

}  // namespace organizer
