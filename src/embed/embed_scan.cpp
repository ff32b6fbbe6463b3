// Walking a WAV folder tree and pairing its files with CSV rows by lower-cased name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "support/error.hpp"
#include "support/text_map.hpp"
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

// `fd` is an open directory; takes ownership. `path` is its path (a buffer the walk extends
// and cuts back, so listing an entry allocates nothing); `inside` holds the directories on
// the current path, so a link back up the tree is not entered again and the walk ends.
// Calls on_wav(name, path) for every WAV, `path` then being the file's whole path.
template <typename OnWav>
void walk(int fd, std::string& path, std::vector<DirId>& inside, OnWav& on_wav) {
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
    const size_t base = path.size();
    const bool slash = !path.empty() && path.back() != '/';
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat target {};
            is_dir = ::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        std::string_view n(name);
        if (!is_dir && !has_wav_extension(n)) continue;
        path.resize(base);
        if (slash) path += '/';
        path += n;
        if (is_dir) {
            if (!support::unicode::is_valid_utf8(path)) continue;
            int child_fd = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child_fd >= 0) walk(child_fd, path, inside, on_wav);
            continue;
        }
        on_wav(n, path);
    }
    path.resize(base);
    inside.pop_back();
    ::closedir(dir);
}

// Walks the tree under `fd`, an open directory (taken over), whose path is `folder`.
template <typename OnWav>
void walk_tree(int fd, const std::string& folder, OnWav&& on_wav) {
    std::string path = folder;
    std::vector<DirId> inside;
    walk(fd, path, inside, on_wav);
}

int open_folder(const std::string& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Text made from a file name or path: the bytes themselves when they are valid UTF-8 (the
// usual case, no copy), else a lossy copy kept in `spare`.
std::string_view as_text(std::string_view bytes, std::string& spare) {
    if (support::unicode::is_valid_utf8(bytes)) return bytes;
    spare = support::unicode::lossy_utf8(bytes);
    return spare;
}

// The key of a name: its Unicode lower case; ASCII names are lowered in `out` in place.
std::string_view key_of(std::string_view name, std::string& out) {
    out.assign(name);
    for (char c : out)
        if (static_cast<unsigned char>(c) >= 0x80) return out = support::unicode::to_lower(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Every WAV of a tree once per key (the last insert wins), paths kept in one block of text.
class FoundWavs {
public:
    // A WAV folder that cannot be listed is an error the user must see, not an empty session.
    explicit FoundWavs(const std::string& folder) {
        const int fd = open_folder(folder);
        if (fd < 0) support::throw_errno("Cannot read the WAV folder " + folder + ": ");
        if (folder.find('\0') != std::string::npos) {  // would list another folder
            ::close(fd);
            return;
        }
        std::string key, spare_name, spare_path;
        walk_tree(fd, folder, [&](std::string_view name, const std::string& path) {
            std::string_view k = key_of(as_text(name, spare_name), key);
            std::string_view p = as_text(path, spare_path);
            Place& at = by_key_[k];
            at = {static_cast<uint32_t>(paths_.size()), static_cast<uint32_t>(p.size())};
            paths_.append(p);
        });
    }
    const auto& entries() const { return by_key_.entries(); }
    std::string_view key_of_entry(const auto& e) const { return by_key_.key_of(e); }
    std::string_view path_of(const auto& e) const {
        return std::string_view(paths_).substr(e.value.at, e.value.len);
    }

private:
    struct Place {
        uint32_t at = 0;
        uint32_t len = 0;
    };
    support::TextMap<Place> by_key_;
    std::string paths_;
};

// Rows and error texts of the takes among `rows` of `list` whose headers riff::size_problem
// refuses, in no particular order. Each check opens one file and reads its chunk headers, so
// a long list is shared among a few threads: the checks are independent and the time goes to
// the file system, not to one core.
using Problems = std::vector<std::pair<uint32_t, std::string>>;

Problems size_problems(const std::vector<MatchResultView>& list, const std::vector<uint32_t>& rows) {
    Problems out;
    constexpr size_t batch = 64;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::exception_ptr failed;
    auto work = [&] {
        try {
            Problems found;
            std::string path;
            for (size_t i; (i = next.fetch_add(batch)) < rows.size();) {
                for (size_t k = i; k < std::min(i + batch, rows.size()); ++k) {
                    path.assign(list[rows[k]].wav_path);
                    if (std::optional<std::string> problem = riff::size_problem(path))
                        found.emplace_back(rows[k], std::move(*problem));
                }
            }
            std::lock_guard<std::mutex> hold(lock);
            for (auto& f : found) out.push_back(std::move(f));
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock);
            if (!failed) failed = std::current_exception();
            next = rows.size();
        }
    };
    const size_t threads = rows.size() < 8 * batch ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads: the others do the work
        }
    }
    work();
    for (std::thread& t : helpers) t.join();
    if (failed) std::rethrow_exception(failed);
    return out;
}

// The match list of a tree as views into `found`: Ready with its row's marker count where
// markers_of knows the key (or the error of a take whose header was never finalised, its
// text kept in `problems`), NoMatch elsewhere; sorted by the file name's bytes.
template <typename MarkersOf>
std::vector<MatchResultView> match_views(const FoundWavs& found, MarkersOf&& markers_of, Problems& problems) {
    std::vector<MatchResultView> list;
    list.reserve(found.entries().size());
    std::vector<uint32_t> checked;  // the rows with a CSV row, whose headers are checked
    for (const auto& e : found.entries()) {
        MatchResultView r;
        r.wav_path = found.path_of(e);
        r.filename = paths::file_name_view(r.wav_path);
        std::string_view key = found.key_of_entry(e);
        if (std::optional<uint64_t> markers = markers_of(key)) {
            r.marker_count = *markers;
            r.has_metadata = true;
            r.csv_key = key;
            r.status = {MatchStatus::Kind::Ready, {}};
            checked.push_back(static_cast<uint32_t>(list.size()));
        } else {
            r.status = {MatchStatus::Kind::NoMatch, {}};
        }
        list.push_back(r);
    }
    problems = size_problems(list, checked);
    for (const auto& [row, text] : problems) list[row].status = {MatchStatus::Kind::Error, text};
    // File names are unique in the list (equal names share a key), so any sort is stable.
    std::sort(list.begin(), list.end(),
              [](const MatchResultView& a, const MatchResultView& b) { return a.filename < b.filename; });
    return list;
}

std::vector<MatchResult> to_records(const std::vector<MatchResultView>& views) {
    std::vector<MatchResult> out;
    out.reserve(views.size());
    for (const MatchResultView& v : views) {
        MatchResult r;
        r.filename = std::string(v.filename);
        r.wav_path = std::string(v.wav_path);
        r.marker_count = v.marker_count;
        r.has_metadata = v.has_metadata;
        r.status = {v.status.kind, std::string(v.status.error)};
        if (v.csv_key) r.csv_key = std::string(*v.csv_key);
        out.push_back(std::move(r));
    }
    return out;
}

auto no_csv = [](std::string_view) -> std::optional<uint64_t> { return 0; };

}  // namespace

WavMap scan_wavs(const std::string& folder) {
    WavMap map;
    if (folder.find('\0') != std::string::npos) return map;  // would list another folder
    const int fd = open_folder(folder);
    if (fd < 0) return map;
    walk_tree(fd, folder, [&](std::string_view name, const std::string& path) {
        map.insert_or_assign(support::unicode::to_lower(support::unicode::lossy_utf8(name)),
                             support::unicode::lossy_utf8(path));
    });
    return map;
}

std::vector<MatchResult> scan_and_match(const csv_parser::MetadataMap& csv_map, const std::string& wav_folder) {
    FoundWavs found(wav_folder);
    Problems problems;
    return to_records(match_views(
        found,
        [&](std::string_view key) -> std::optional<uint64_t> {
            auto row = csv_map.find(std::string(key));
            if (row == csv_map.end()) return std::nullopt;
            return row->second.markers.size();
        },
        problems));
}

std::vector<MatchResult> scan_wav_only(const std::string& wav_folder) {
    FoundWavs found(wav_folder);
    Problems problems;
    return to_records(match_views(found, no_csv, problems));
}

std::string scan_and_match_json(const csv_parser::MarkerCounts& counts, const std::string& wav_folder) {
    FoundWavs found(wav_folder);
    Problems problems;
    return json_text(match_views(
        found,
        [&](std::string_view key) -> std::optional<uint64_t> {
            const uint64_t* n = counts.find(key);
            if (!n) return std::nullopt;
            return *n;
        },
        problems));
}

std::string scan_wav_only_json(const std::string& wav_folder) {
    FoundWavs found(wav_folder);
    Problems problems;
    return json_text(match_views(found, no_csv, problems));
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
