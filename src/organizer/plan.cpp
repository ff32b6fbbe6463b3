// Planning: which files go where, which are duplicates, which folders are new. Changes nothing.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "engine/wav.hpp"
#include "organizer/organizer.hpp"
#include "organizer/plan_table.hpp"
#include "support/error.hpp"
#include "support/files/fd.hpp"
#include "support/files/shown_path.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace organizer {

namespace unicode = support::unicode;
namespace paths = support::paths;
namespace files = support::files;

namespace {

// Component by component, each by its bytes; a leading part sorts first. For paths that share
// their start up to a "/" and go on in names joined by single slashes (a walk's paths), that is
// the order of their bytes with "/" below every other byte.
bool path_less(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    // The common start, a word at a time (the paths share their source folder).
    while (n - i >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) break;
        i += 8;
    }
    while (i < n && a[i] == b[i]) ++i;
    if (i == n) return a.size() < b.size();
    auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return rank(a[i]) < rank(b[i]);
}

std::optional<uint64_t> length_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> length_of(int dir_fd, const char* name) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, 0) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// The folder of the source file planned last, kept open: the files of one folder follow each
// other, and each is then found by its name alone.
class SourceFolder {
public:
    // The open folder of `path` (ending before `name_len` bytes of name), else AT_FDCWD.
    int of(std::string_view path, size_t name_len) {
        const std::string_view dir = path.substr(0, path.size() - name_len);
        if (dir.empty()) return AT_FDCWD;
        if (fd_ && dir == dir_) return fd_.get();
        dir_.assign(dir);
        fd_.reset(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return fd_ ? fd_.get() : AT_FDCWD;
    }

private:
    std::string dir_;
    files::UniqueFd fd_;
};

std::string choose_mode(const OrganizeSettings& s) {
    std::string mode = s.use_subcategory_folders ? "hyphenated" : "flat";
    if (s.structure_mode && (*s.structure_mode == "nested" || *s.structure_mode == "hyphenated" || *s.structure_mode == "flat"))
        mode = *s.structure_mode;
    return mode;
}

using detail::PlanFolder;
using detail::PlanRow;
using detail::PlanTable;

// The source files, in source-path order, each path's bytes kept once.
void list_sources(const OrganizeSettings& settings, const std::string& source, PlanTable& t) {
    auto add = [&t](std::string_view path) {
        PlanRow r;
        r.path = t.texts.add(path);
        r.path_len = static_cast<uint32_t>(path.size());
        r.name_len = static_cast<uint32_t>(paths::file_name_view(path).size());
        t.rows.push_back(r);
    };
    if (paths::is_regular_file(source)) {
        if (!wav::has_wav_extension(unicode::lossy_utf8(paths::file_name(source).value_or(""))))
            throw support::Error("Selected file is not a .wav file: " + settings.source_dir);
        add(source);
    } else if (paths::is_directory(source)) {
        for_each_wav(source, add);
        // A walk finds each path once: no two are equal, and the order needs no stable sort.
        std::sort(t.rows.begin(), t.rows.end(),
                  [&t](const PlanRow& a, const PlanRow& b) { return path_less(t.path(a), t.path(b)); });
    } else {
        throw support::Error("Source path not found: " + settings.source_dir);
    }
}

// The folders of the (category, sub-category) pairs met so far, each worked out once: the
// library is listed once per plan and each destination folder looked at once.
class FolderTable {
public:
    FolderTable(PlanTable& t, std::string mode) : t_(t), index_(t.root), mode_(std::move(mode)) {}

    uint32_t of(std::pair<std::string, std::string> pair) {
        key_.assign(pair.first).push_back('\0');
        key_ += pair.second;
        if (auto it = ids_.find(key_); it != ids_.end()) return it->second;
        PlanFolder f;
        f.folder = folder_of(index_, pair.first, pair.second, mode_);
        f.folder_on_disk = paths::join(t_.root, f.folder.on_disk);
        f.exists = paths::exists(f.folder_on_disk);
        if (!f.exists) new_folders_.insert(f.folder.text);
        f.category = std::move(pair.first);
        f.sub_category = std::move(pair.second);
        t_.folders.push_back(std::move(f));
        const auto id = static_cast<uint32_t>(t_.folders.size() - 1);
        ids_.emplace(key_, id);
        return id;
    }
    std::vector<std::string> new_folders() const { return {new_folders_.begin(), new_folders_.end()}; }

private:
    PlanTable& t_;
    LibraryIndex index_;
    std::string mode_;
    std::string key_;
    std::unordered_map<std::string, uint32_t> ids_;
    std::set<std::string> new_folders_;
};

// Category, destination, length and duplicate test of one source file.
void plan_row(PlanTable& t, PlanRow& r, const MetadataMap& metadata, FolderTable& folders, SourceFolder& source,
              SourceReader& reader) {
    const std::string path(t.path(r));
    const int dir = source.of(path, r.name_len);
    reader.dir_fd = dir;
    const char* name_there = dir == AT_FDCWD ? r.path : r.path + (r.path_len - r.name_len);  // ends in a NUL
    const std::string filename = unicode::lossy_utf8(t.name(r));
    const FileMetadata* meta = nullptr;
    if (!metadata.empty())
        if (auto row = metadata.find(unicode::to_lower(filename)); row != metadata.end()) meta = &row->second;
    r.folder = folders.of(resolve_category(path, meta, reader));
    const PlanFolder& f = t.folders[r.folder];
    r.rel = t.texts.add(f.folder.text, "/", filename);
    r.rel_len = static_cast<uint32_t>(f.folder.text.size() + 1 + filename.size());
    r.size = reader.size ? *reader.size : length_of(dir, name_there).value_or(0);
    // Nothing is there when its folder is not.
    t.total_size_bytes += r.size;
}

// The duplicate test of every entry, once they are sorted: the entries of one folder then follow
// each other, and each folder is opened once for the look-ups of its names. Nothing is at a
// destination whose folder is missing.
void mark_duplicates(PlanTable& t) {
    uint32_t open_folder = UINT32_MAX;
    files::UniqueFd fd;
    for (PlanRow& r : t.rows) {
        const PlanFolder& f = t.folders[r.folder];
        if (f.exists) {
            if (r.folder != open_folder) {
                open_folder = r.folder;
                fd.reset(::open(f.folder_on_disk.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            }
            const std::string name(t.name(r));
            const std::optional<uint64_t> there =
                fd ? length_of(fd.get(), name.c_str()) : length_of(f.folder_on_disk + "/" + name);
            r.skip = there == r.size;
        }
        ++(r.skip ? t.skip_count : t.copy_count);
    }
}

}  // namespace

namespace detail {

const char* TextStore::add(std::string_view a, std::string_view b, std::string_view c) {
    const size_t n = a.size() + b.size() + c.size() + 1;
    if (n > left_) {
        const size_t size = std::max(n, block_size);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        at_ = blocks_.back().get();
        left_ = size;
    }
    char* text = at_;
    char* end = std::copy(a.begin(), a.end(), text);
    end = std::copy(b.begin(), b.end(), end);
    end = std::copy(c.begin(), c.end(), end);
    *end = '\0';
    at_ += n;
    left_ -= n;
    return text;
}

PlanTable plan_table(const OrganizeSettings& settings, const MetadataMap& metadata) {
    // A NUL would cut either path short, to another folder.
    paths::require_os_path(settings.library_root);
    paths::require_os_path(settings.source_dir);
    PlanTable t;
    t.root_text = settings.library_root;
    // The two folders as text from the interface; a name that is not UTF-8 is found again.
    t.root = files::on_disk(settings.library_root, files::Absent::Keep);
    if (!paths::is_directory(t.root)) throw support::Error("Library root not found: " + settings.library_root);
    list_sources(settings, files::on_disk(settings.source_dir, files::Absent::Keep), t);

    FolderTable folders(t, choose_mode(settings));
    SourceFolder source;
    SourceReader reader;
    for (PlanRow& r : t.rows) plan_row(t, r, metadata, folders, source, reader);
    // Stable: entries with one relative path keep the order of their sources.
    for (size_t i = 0; i < t.rows.size(); ++i) t.rows[i].order = static_cast<uint32_t>(i);
    std::sort(t.rows.begin(), t.rows.end(), [&t](const PlanRow& a, const PlanRow& b) {
        const int c = t.relative_path(a).compare(t.relative_path(b));
        return c != 0 ? c < 0 : a.order < b.order;
    });
    mark_duplicates(t);
    t.new_folders = folders.new_folders();
    return t;
}

OrganizePlanEntry entry_of(const PlanTable& t, const PlanRow& r) {
    // Every path keeps the bytes found on disk; the entry's texts are for showing.
    const PlanFolder& f = t.folders[r.folder];
    OrganizePlanEntry e;
    e.filename = t.filename(r);
    e.source_on_disk = t.path(r);
    e.source = unicode::lossy_utf8(e.source_on_disk);
    e.relative_path = t.relative_path(r);
    e.destination = unicode::lossy_utf8(paths::join(t.root_text, e.relative_path));
    e.destination_on_disk = f.folder_on_disk + "/" + std::string(t.name(r));
    e.category = f.category;
    e.sub_category = f.sub_category;
    e.size_bytes = r.size;
    e.will_skip = r.skip;
    if (r.skip) e.skip_reason = duplicate_reason;
    return e;
}

}  // namespace detail

OrganizePlan plan_organize(const OrganizeSettings& settings, const MetadataMap& metadata) {
    const PlanTable t = detail::plan_table(settings, metadata);
    OrganizePlan plan;
    plan.entries.reserve(t.rows.size());
    for (const PlanRow& r : t.rows) plan.entries.push_back(detail::entry_of(t, r));
    plan.total_size_bytes = t.total_size_bytes;
    plan.copy_count = t.copy_count;
    plan.skip_count = t.skip_count;
    plan.new_folders = t.new_folders;
    return plan;
}

}  // namespace organizer
