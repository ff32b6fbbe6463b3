// Walking a WAV folder tree and pairing its files with CSV rows by lower-cased name.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "support/error.hpp"
#include "support/files/fd.hpp"
#include "support/files/shown_path.hpp"
#include "support/files/walk.hpp"
#include "support/text_map.hpp"
#include "support/unicode.hpp"

namespace embed {

namespace {

namespace files = support::files;

bool has_wav_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;  // ".wav" alone has no extension
    std::string_view ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return low(ext[0]) == 'w' && low(ext[1]) == 'a' && low(ext[2]) == 'v';
}

// Calls on_wav(name, path) for every entry of the tree under `folder` that is no folder and is
// named *.wav, `path` its whole path as found. Links are followed; a folder is not entered again
// inside itself (a link back up the tree ends there) nor when its path is not UTF-8. Ends
// early once `stop` (when given) is set. Returns the errno of a root that cannot be listed.
template <typename OnWav>
int walk_tree(const std::string& folder, OnWav&& on_wav, const std::atomic<bool>* stop = nullptr) {
    int root_error = 0;
    files::walk(
        folder, {.follow_links = true, .revisit = files::Revisit::off_the_path},
        [&](const files::WalkEntry& e) {
            if (stop && stop->load(std::memory_order_relaxed)) return files::Step::stop;
            if (e.kind == files::Kind::folder)
                return support::unicode::is_valid_utf8(e.path) ? files::Step::go_on : files::Step::skip;
            if (has_wav_extension(e.name)) on_wav(e.name, e.path);
            return files::Step::go_on;
        },
        [&](const files::WalkError& error) {
            if (error.depth == 0) root_error = error.error;
        });
    return root_error;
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
    // `stop`, once set, ends the walk early (its result is then not wanted).
    explicit FoundWavs(const std::string& text, const std::atomic<bool>* stop = nullptr) {
        // The folder as the interface names it; a name that is not UTF-8 is found again.
        const std::string folder = files::on_disk(text, files::Absent::Keep);
        if (folder.find('\0') != std::string::npos) {  // would list another folder: nothing is listed
            if (!files::UniqueFd(open_folder(folder))) support::throw_errno("Cannot read the WAV folder " + text + ": ");
            return;
        }
        std::string key, spare_name, spare_path;
        const int error = walk_tree(folder, [&](std::string_view name, std::string_view path) {
            std::string_view k = key_of(as_text(name, spare_name), key);
            std::string_view p = as_text(path, spare_path);
            Place& at = by_key_[k];
            at = {static_cast<uint32_t>(paths_.size()), static_cast<uint32_t>(p.size()), no_raw};
            support::TextMap<Place>::append_text(paths_, p);
            // The rare path that is not UTF-8 keeps its bytes too, for the file to be opened again.
            if (p.data() != path.data()) {
                at.raw = static_cast<uint32_t>(raw_.size());
                raw_.emplace_back(path);
            }
        }, stop);
        if (error != 0) throw support::Error("Cannot read the WAV folder " + text + ": " + support::os_error_text(error));
    }
    const auto& entries() const { return by_key_.entries(); }
    std::string_view key_of_entry(const auto& e) const { return by_key_.key_of(e); }
    // The path as text, for showing.
    std::string_view path_of(const auto& e) const {
        return std::string_view(paths_).substr(e.value.at, e.value.len);
    }
    // The path as found on disk, for opening.
    std::string_view disk_path_of(const auto& e) const {
        return e.value.raw == no_raw ? path_of(e) : std::string_view(raw_[e.value.raw]);
    }

private:
    static constexpr uint32_t no_raw = UINT32_MAX;
    struct Place {
        uint32_t at = 0;
        uint32_t len = 0;
        uint32_t raw = no_raw;  // in raw_
    };
    support::TextMap<Place> by_key_;
    std::string paths_;
    std::vector<std::string> raw_;
};

// Rows and error texts of the takes among `rows` (path_of(row) their paths) whose headers
// riff::size_problem refuses, in no particular order. Each check opens one file and reads its chunk headers, so
// a long list is shared among a few threads: the checks are independent and the time goes to
// the file system, not to one core.
using Problems = std::vector<std::pair<uint32_t, std::string>>;

// riff::size_problem of a path, looked up from its folder's descriptor, which is kept for the
// next path in the same folder (the list holds a folder's takes together): one name to look
// up per take instead of every component of its path. One descriptor at a time, opened with
// O_PATH, which needs no right beyond those the whole path's look-up needs.
class FolderOf {
public:
    FolderOf() = default;
    FolderOf(const FolderOf&) = delete;
    FolderOf& operator=(const FolderOf&) = delete;

    std::optional<std::string> size_problem(const std::string& path) {
        const size_t slash = path.rfind('/');
        // The whole path when the system would refuse it as too long (split, it would not be).
        if (slash == std::string::npos || slash + 1 == path.size() || path.size() >= PATH_MAX ||
            path.find('\0') != std::string::npos)
            return riff::size_problem(path);
        const std::string_view folder(path.data(), slash + 1);
        if (folder != folder_) {
            fd_.reset();
            folder_.assign(folder);
            fd_.reset(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        if (!fd_) return riff::size_problem(path);
        return riff::size_problem(fd_.get(), path.c_str() + slash + 1, path);
    }

private:
    std::string folder_;
    files::UniqueFd fd_;
};

// The checks of `rows` (path_of(row) their paths), started on helper threads when the list is
// long; finish() does what is left on the calling thread, which is free meanwhile.
template <typename PathOf>
class SizeChecks {
public:
    SizeChecks(PathOf path_of, std::vector<uint32_t> rows) : path_of_(std::move(path_of)), rows_(std::move(rows)) {
        const size_t threads =
            rows_.size() < 8 * batch ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
        for (size_t t = 1; t < threads; ++t) {
            try {
                helpers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // no more threads: the others do the work
            }
        }
    }
    SizeChecks(const SizeChecks&) = delete;
    SizeChecks& operator=(const SizeChecks&) = delete;
    ~SizeChecks() { join(); }

    Problems finish() {
        work();
        join();
        if (failed_) std::rethrow_exception(failed_);
        return std::move(out_);
    }

private:
    static constexpr size_t batch = 64;

    void work() {
        try {
            Problems found;
            std::string path;
            FolderOf folder;
            for (size_t i; (i = next_.fetch_add(batch)) < rows_.size();) {
                for (size_t k = i; k < std::min(i + batch, rows_.size()); ++k) {
                    path.assign(path_of_(rows_[k]));
                    if (std::optional<std::string> problem = folder.size_problem(path))
                        found.emplace_back(rows_[k], std::move(*problem));
                }
            }
            std::lock_guard<std::mutex> hold(lock_);
            for (auto& f : found) out_.push_back(std::move(f));
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock_);
            if (!failed_) failed_ = std::current_exception();
            next_ = rows_.size();
        }
    }
    void join() {
        for (std::thread& t : helpers_) t.join();
        helpers_.clear();
    }

    PathOf path_of_;
    const std::vector<uint32_t> rows_;
    std::atomic<size_t> next_{0};
    std::mutex lock_;
    std::exception_ptr failed_;
    Problems out_;
    std::vector<std::thread> helpers_;  // last: started once the rest is ready
};

// The match list of a tree, small rows that refer to `found`, and the problems found:
// Ready with its row's marker count where markers_of knows the key (or the error of a take
// whose header was never finalised), NoMatch elsewhere; sorted by the file name's bytes.
// view(i) is entry i as the records write it. The CSV's counts are not needed after this.
class MatchList {
public:
    template <typename MarkersOf>
    MatchList(const FoundWavs& found, MarkersOf&& markers_of) : found_(found) {
        rows_.reserve(found.entries().size());
        std::vector<uint32_t> checked;  // the rows with a CSV row, whose headers are checked
        for (const auto& e : found.entries()) {
            Row r;
            r.entry = static_cast<uint32_t>(rows_.size());
            const std::string_view path = found.path_of(e);
            const std::string_view name = paths::file_name_view(path);
            r.name_at = name.data();
            r.name_len = static_cast<uint32_t>(name.size());
            if (std::optional<uint64_t> markers = markers_of(found.key_of_entry(e))) {
                r.markers = *markers;
                r.matched = true;
                checked.push_back(r.entry);
            }
            rows_.push_back(r);
        }
        // The checks run while the list is sorted: they read only `found`.
        auto path_of = [&found](uint32_t entry) { return found.disk_path_of(found.entries()[entry]); };
        SizeChecks<decltype(path_of)> checks(path_of, std::move(checked));
        // File names are unique in the list (equal names share a key), so any sort is stable.
        std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.name() < b.name(); });
        problems_ = checks.finish();
        // By entry, for view() to find a row's problem.
        std::sort(problems_.begin(), problems_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    size_t size() const { return rows_.size(); }
    MatchResultView view(size_t i) const {
        const Row& row = rows_[i];
        const auto& e = found_.entries()[row.entry];
        MatchResultView r;
        r.wav_path = found_.path_of(e);
        r.filename = row.name();
        if (row.matched) {
            r.marker_count = row.markers;
            r.has_metadata = true;
            r.csv_key = found_.key_of_entry(e);
            r.status = {MatchStatus::Kind::Ready, {}};
            auto p = std::lower_bound(problems_.begin(), problems_.end(), row.entry,
                                      [](const auto& a, uint32_t entry) { return a.first < entry; });
            if (p != problems_.end() && p->first == row.entry) r.status = {MatchStatus::Kind::Error, p->second};
        } else {
            r.status = {MatchStatus::Kind::NoMatch, {}};
        }
        return r;
    }
    std::string json() const {
        return json_text(size(), [this](size_t i) { return view(i); });
    }

private:
    struct Row {
        const char* name_at = nullptr;  // the file name, in found_'s text
        uint32_t name_len = 0;
        uint32_t entry = 0;  // in found_.entries()
        uint64_t markers = 0;
        bool matched = false;  // markers_of knew the key
        std::string_view name() const { return {name_at, name_len}; }
    };

    const FoundWavs& found_;
    std::vector<Row> rows_;
    Problems problems_;
};

std::vector<MatchResult> to_records(const MatchList& list) {
    std::vector<MatchResult> out;
    out.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const MatchResultView v = list.view(i);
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
    walk_tree(folder, [&](std::string_view name, std::string_view path) {
        map.insert_or_assign(support::unicode::to_lower(support::unicode::lossy_utf8(name)), std::string(path));
    });
    return map;
}

std::vector<MatchResult> scan_and_match(const csv_parser::MetadataMap& csv_map, const std::string& wav_folder) {
    FoundWavs found(wav_folder);
    return to_records(MatchList(found, [&](std::string_view key) -> std::optional<uint64_t> {
        auto row = csv_map.find(std::string(key));
        if (row == csv_map.end()) return std::nullopt;
        return row->second.markers.size();
    }));
}

std::vector<MatchResult> scan_wav_only(const std::string& wav_folder) {
    FoundWavs found(wav_folder);
    return to_records(MatchList(found, no_csv));
}

std::string scan_and_match_json(const std::function<csv_parser::MarkerCounts()>& read_counts,
                                const std::string& wav_folder) {
    // The CSV is read on a second thread while the tree is walked; its error comes first, as
    // when it was read before the walk, and ends the walk.
    csv_parser::MarkerCounts counts;
    std::exception_ptr csv_failed;
    std::atomic<bool> stop{false};
    auto read = [&] {
        try {
            counts = read_counts();
        } catch (...) {
            csv_failed = std::current_exception();
            stop = true;
        }
    };
    std::thread reader;
    try {
        reader = std::thread(read);
    } catch (const std::system_error&) {
        read();  // no thread: one after the other
    }
    std::optional<FoundWavs> found;
    std::exception_ptr walk_failed;
    try {
        if (!stop) found.emplace(wav_folder, &stop);
    } catch (...) {
        walk_failed = std::current_exception();
    }
    if (reader.joinable()) reader.join();
    if (csv_failed) std::rethrow_exception(csv_failed);
    if (walk_failed) std::rethrow_exception(walk_failed);
    const MatchList list(*found, [&](std::string_view key) -> std::optional<uint64_t> {
        const uint64_t* n = counts.find(key);
        if (!n) return std::nullopt;
        return *n;
    });
    counts = {};  // its memory is free for the answer
    return list.json();
}

std::string scan_wav_only_json(const std::string& wav_folder) {
    FoundWavs found(wav_folder);
    return MatchList(found, no_csv).json();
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
