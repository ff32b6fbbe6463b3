// Walking a WAV folder tree and pairing its files with CSV rows by lower-cased name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "support/error.hpp"
#include "support/unicode.hpp"

namespace embed {

namespace {

using DirId = std::pair<dev_t, ino_t>;

bool has_wav_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;  // ".wav" alone has no extension
    std::string_view ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return low(ext[0]) == 'w' && low(ext[1]) == 'a' && low(ext[2]) == 'v';
}

// `fd` is an open directory; takes ownership. `inside` holds the directories on the current
// path, so a link back up the tree is not entered again and the walk ends.
void walk(int fd, const std::string& path, WavMap& map, std::vector<DirId>& inside) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    DirId id{st.st_dev, st.st_ino};
    if (std::find(inside.begin(), inside.end(), id) != inside.end()) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    inside.push_back(id);
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat target {};
            is_dir = ::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        std::string child = paths::join(path, name);
        if (is_dir) {
            if (!support::unicode::is_valid_utf8(child)) continue;
            int child_fd = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child_fd >= 0) walk(child_fd, child, map, inside);
            continue;
        }
        std::string_view n(name);
        if (!has_wav_extension(n)) continue;
        map.insert_or_assign(support::unicode::to_lower(support::unicode::lossy_utf8(n)), support::unicode::lossy_utf8(child));
    }
    inside.pop_back();
    ::closedir(dir);
}

}  // namespace

WavMap scan_wavs(const std::string& folder) {
    WavMap map;
    if (folder.find('\0') != std::string::npos) return map;  // would list another folder
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return map;
    std::vector<DirId> inside;
    walk(fd, folder, map, inside);
    return map;
}

namespace {

// One Ready row per WAV that `markers_of` knows (its marker count), NoMatch for the others.
// A WAV folder that cannot be listed is an error the user must see, not an empty session.
void require_listable(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) support::throw_errno("Cannot read the WAV folder " + folder + ": ");
    ::close(fd);
}

template <typename MarkersOf>
std::vector<MatchResult> match_list(const std::string& wav_folder, MarkersOf&& markers_of) {
    require_listable(wav_folder);
    WavMap wavs = scan_wavs(wav_folder);
    std::vector<MatchResult> list;
    list.reserve(wavs.size());
    for (const auto& [key, path] : wavs) {
        MatchResult r;
        r.filename = paths::file_name(path).value_or("");
        r.wav_path = path;
        if (std::optional<uint64_t> markers = markers_of(key)) {
            r.marker_count = *markers;
            r.has_metadata = true;
            // A take whose header was never finalised shows as the error it would give, not
            // as a file ready to embed (or silence).
            if (std::optional<std::string> problem = riff::size_problem(path))
                r.status = MatchStatus::failed(*problem);
            else
                r.status = MatchStatus::ready();
            r.csv_key = key;
        } else {
            r.status = MatchStatus::no_match();
        }
        list.push_back(std::move(r));
    }
    sort_by_filename(list);
    return list;
}

}  // namespace

std::vector<MatchResult> scan_and_match(const csv_parser::MetadataMap& csv_map, const std::string& wav_folder) {
    return match_list(wav_folder, [&](const std::string& key) -> std::optional<uint64_t> {
        auto row = csv_map.find(key);
        if (row == csv_map.end()) return std::nullopt;
        return row->second.markers.size();
    });
}

std::vector<MatchResult> scan_wav_only(const std::string& wav_folder) {
    return match_list(wav_folder, [](const std::string&) -> std::optional<uint64_t> { return 0; });
}

}  // namespace embed

namespace embed {

void sort_by_filename(std::vector<MatchResult>& list) {
    // Sort positions, then move each record once: far cheaper than shuffling whole records.
    std::vector<uint32_t> order(list.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return list[a].filename < list[b].filename; });
    std::vector<MatchResult> sorted;
    sorted.reserve(list.size());
    for (uint32_t i : order) sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
}

}  // namespace embed
