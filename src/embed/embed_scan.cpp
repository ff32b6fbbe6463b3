// Walking a WAV folder tree and pairing its files with CSV rows by lower-cased name.
#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "embed/scan_tree.hpp"
#include "engine/riff.hpp"
#include "engine/wav.hpp"
#include "support/error.hpp"
#include "support/files/fd.hpp"
#include "support/files/shown_path.hpp"
#include "support/files/walk.hpp"
#include "support/threads.hpp"
#include "support/unicode.hpp"

namespace embed {

namespace {

namespace files = support::files;

// Calls on_wav(name, path) for every entry of the tree under `folder` that is no folder and is
// named *.wav, `path` its whole path as found, on this thread: the rules of scan::Tree, whose
// walk shares the work out among threads and finds the same takes in the same order.
template <typename OnWav>
void walk_tree(const std::string& folder, OnWav&& on_wav) {
    files::walk(folder, {.follow_links = true, .revisit = files::Revisit::off_the_path}, [&](const files::WalkEntry& e) {
        if (e.kind == files::Kind::folder)
            return support::unicode::is_valid_utf8(e.path) ? files::Step::go_on : files::Step::skip;
        if (wav::has_wav_extension(e.name)) on_wav(e.name, e.path);
        return files::Step::go_on;
    });
}

int open_folder(const std::string& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The walk of the WAV folder the interface names. A WAV folder that cannot be listed is an
// error the user must see, not an empty session. `want` says whose headers are checked;
// `stop`, once set, ends the walk early (its result is then not wanted).
std::unique_ptr<scan::Tree> walk_folder(const std::string& text, scan::Tree::WantOf want, support::Workers& workers,
                                        const std::atomic<bool>* stop = nullptr) {
    // The folder as the interface names it; a name that is not UTF-8 is found again.
    const std::string folder = files::on_disk(text, files::Absent::Keep);
    if (folder.find('\0') != std::string::npos) {  // would list another folder: nothing is listed
        if (!files::UniqueFd(open_folder(folder))) support::throw_errno("Cannot read the WAV folder " + text + ": ");
        return nullptr;
    }
    auto tree = std::make_unique<scan::Tree>(folder, std::move(want), workers, stop);
    if (tree->root_error() != 0)
        throw support::Error("Cannot read the WAV folder " + text + ": " + support::os_error_text(tree->root_error()));
    return tree;
}

// A take's marker count as the walk's threads noted it (scan::Wanted::note): none when its
// row was not known yet, so that the list asks again.
constexpr uint32_t unknown_note = 0, no_row_note = 1;
uint32_t note_of(const uint64_t* markers) {
    if (!markers) return no_row_note;
    return *markers < UINT32_MAX - 2 ? static_cast<uint32_t>(*markers + 2) : unknown_note;
}

// The match list of a tree: one row per key, the take the walk met last, sorted by the file
// name's bytes; small rows that refer to the walk's own record of its takes. view(i) is entry i
// as the records write it: Ready with its row's marker count where markers_of knows the key (or
// the error of a take whose header was never finalised), NoMatch elsewhere; markers_of is asked
// while the list is written.
class MatchList {
public:
    using Folder = scan::Tree::Folder;
    using Take = scan::Tree::Take;
    using MarkersOf = std::function<std::optional<uint64_t>(std::string_view key)>;
    // What one writer of entries makes their texts in.
    struct Scratch {
        std::string path, spare, problem;
    };

    MatchList(const scan::Tree* tree, MarkersOf markers_of, support::Workers& workers)
        : markers_of_(std::move(markers_of)), workers_(workers) {
        if (tree) keep_sorted_rows(*tree);
    }

    size_t size() const { return rows_.size(); }
    // Entry i, whose texts stay valid until `s` is used again.
    MatchResultView view(size_t i, Scratch& s) const {
        const Row& row = rows_[i];
        const Take& t = *row.take;
        MatchResultView r;
        s.path.assign(scan::as_text(row.folder->path, s.spare));
        if (!s.path.empty() && s.path.back() != '/') s.path += '/';
        s.path.append(row.name());
        r.wav_path = s.path;
        r.filename = row.name();
        if (std::optional<uint64_t> markers = markers_of(*row.folder, t)) {
            r.marker_count = *markers;
            r.has_metadata = true;
            r.csv_key = row.folder->key(t);
            r.status = {MatchStatus::Kind::Ready, {}};
            if (const std::string* problem = problem_of(*row.folder, t, s))
                r.status = {MatchStatus::Kind::Error, *problem};
        } else {
            r.status = {MatchStatus::Kind::NoMatch, {}};
        }
        return r;
    }

    // The list's text. A long list is written in parts side by side (their texts are most of
    // a scan's work after the walk), the first with room for all, then joined.
    std::string json() const {
        const size_t parts = parts_of(rows_.size());
        std::vector<std::string> texts(parts);
        workers_.for_each_index(parts, [&](size_t k) {
            texts[k] = part_json(cut(k, parts), cut(k + 1, parts), k == 0 ? rows_.size() : cut(k + 1, parts));
        });
        std::string& out = texts[0];
        if (parts > 1) ready_room(out, texts);
        for (size_t k = 1; k < parts; ++k) {  // each "[...]", none empty
            out.back() = ',';
            out.append(texts[k], 1, std::string::npos);
        }
        return std::move(out);
    }

private:
    // Room in `out` for the other texts after it, its pages made ready on the helpers, each a
    // share: in room never touched, a page fault costs far more than the copy on a virtual
    // machine, and one thread would take them one after the other.
    void ready_room(std::string& out, const std::vector<std::string>& texts) const {
        size_t total = 0;
        for (const auto& t : texts) total += t.size();
        if (total > out.capacity()) out.reserve(total);
#ifdef MADV_POPULATE_WRITE
        constexpr uintptr_t page = 4096;
        const uintptr_t from = (reinterpret_cast<uintptr_t>(out.data() + out.size()) + page - 1) & ~(page - 1);
        const uintptr_t to = reinterpret_cast<uintptr_t>(out.data() + total) & ~(page - 1);
        if (to <= from) return;
        const size_t pages = (to - from) / page, shares = texts.size() - 1;
        workers_.for_each_index(shares, [&](size_t k) {
            const uintptr_t a = from + pages * k / shares * page, b = from + pages * (k + 1) / shares * page;
            // Only a hint: an older system refuses it, and the copy then faults as before.
            if (b > a) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
        });
#endif
    }

    // Long lists are kept, sorted and written in parts on as many threads.
    static constexpr size_t most_parts = 4, rows_per_part = 4096;
    static size_t parts_of(size_t rows) { return rows < 2 * rows_per_part ? 1 : most_parts; }
    size_t cut(size_t k, size_t parts) const { return rows_.size() * k / parts; }

    // Rows [from, to) as a JSON list, in room for the rows up to `room_to`.
    std::string part_json(size_t from, size_t to, size_t room_to) const {
        Scratch s;
        return json_text(
            to - from,
            [&](size_t i) {
                read_ahead(from + i);
                return view(from + i, s);
            },
            bytes(from, room_to));
    }

    std::optional<uint64_t> markers_of(const Folder& f, const Take& t) const {
        if (t.note == unknown_note) return markers_of_(f.key(t));
        if (t.note == no_row_note) return std::nullopt;
        return t.note - 2;
    }

    struct Row {
        uint64_t head = 0;  // head_of(name())
        const Folder* folder = nullptr;
        const Take* take = nullptr;
        uint64_t room = 0;  // its entry's share of bytes()
        std::string_view name() const { return folder->shown_name(*take); }
    };
    Row row_of(const Folder& f, const Take& t) const {
        const std::string_view name = f.shown_name(t);
        const std::string* problem = f.problem(t);
        return {head_of(name), &f, &t,
                entry_bytes + 2 * name.size() + f.path.size() + 1 + t.key_len + (problem ? problem->size() + 12 : 0)};
    }
    // The take and the texts of row i are read ahead while earlier rows are written: in name
    // order the rows' takes lie all over the walk's record.
    void read_ahead(size_t i) const {
        if (i + 16 < rows_.size()) __builtin_prefetch(rows_[i + 16].take);
        if (i + 8 < rows_.size()) {
            const Row& r = rows_[i + 8];
            __builtin_prefetch(r.folder->text.data() + r.take->name_at);
            __builtin_prefetch(r.folder->path.data());
        }
    }

    // One row per key, the walk's last take of it, sorted by the file name's bytes. Keys are
    // shared out among the parts by their hash: each part walks the whole record, keeps its own
    // keys and sorts them; the sorted parts are then merged. File names are unique in the list
    // (equal names share a key), so any sort is stable.
    void keep_sorted_rows(const scan::Tree& tree) {
        const size_t parts = parts_of(tree.take_count());
        std::vector<std::vector<Row>> kept(parts);
        workers_.for_each_index(parts, [&](size_t p) {
            kept[p] = last_of_each_key(tree, p, parts);
            std::sort(kept[p].begin(), kept[p].end(), before);
        });
        if (parts == 1) {
            rows_ = std::move(kept[0]);
            return;
        }
        size_t n = 0;
        for (const auto& k : kept) n += k.size();
        rows_.reserve(n);
        std::vector<size_t> next(parts, 0);  // in each part, the first row not yet merged
        for (size_t i = 0; i < n; ++i) {
            size_t best = parts;
            for (size_t p = 0; p < parts; ++p)
                if (next[p] < kept[p].size() && (best == parts || before(kept[p][next[p]], kept[best][next[best]])))
                    best = p;
            rows_.push_back(kept[best][next[best]++]);
        }
    }

    static bool before(const Row& a, const Row& b) { return a.head != b.head ? a.head < b.head : a.name() < b.name(); }

    // The look-up holds row numbers only: the keys stay in the walk's record.
    std::vector<Row> last_of_each_key(const scan::Tree& tree, size_t part, size_t parts) const {
        size_t slots = 16;
        while (slots < tree.take_count() * 2 / parts) slots *= 2;
        std::vector<uint32_t> slot(slots, 0);  // row + 1; 0 is empty
        std::vector<Row> rows;
        rows.reserve(tree.take_count() / parts + tree.take_count() / (4 * parts) + 16);
        tree.for_each([&](const Folder& f, const Take& t) {
            if (t.key_hash % parts != part) return;
            const Row row = row_of(f, t);
            for (size_t i = (t.key_hash / parts) & (slots - 1);; i = (i + 1) & (slots - 1)) {
                if (slot[i] == 0) {
                    rows.push_back(row);
                    slot[i] = static_cast<uint32_t>(rows.size());
                    return;
                }
                Row& r = rows[slot[i] - 1];
                if (r.take->key_hash == t.key_hash && r.folder->key(*r.take) == f.key(t)) {
                    r = row;
                    return;
                }
            }
        });
        return rows;
    }

    // The take's header problem; looked at here when the walk was not asked for it.
    static const std::string* problem_of(const Folder& f, const Take& t, Scratch& s) {
        if (t.header != Take::Header::skipped) return f.problem(t);
        std::string path = f.path;
        if (!path.empty() && path.back() != '/') path += '/';
        path.append(f.name(t));
        std::optional<std::string> problem = riff::size_problem(path);
        if (!problem) return nullptr;
        s.problem = std::move(*problem);
        return &s.problem;
    }

    // Room for the whole answer when no text needs escapes (paths nearly never do): a guess
    // that falls short makes a large answer copy itself into twice the room.
    size_t bytes(size_t from, size_t to) const {
        size_t n = 2;
        for (size_t i = from; i < to; ++i) n += rows_[i].room;
        return n;
    }
    // The keys, quotes, commas and values of one entry but its texts, at most.
    static constexpr size_t entry_bytes = sizeof(
        R"({"filename":"","wav_path":"","marker_count":18446744073709551615,"has_metadata":false,"status":"NoMatch","csv_key":""},)");

    // The first eight bytes of a name as a number that orders as they do (a name holds no NUL,
    // so the zeros after a short one order it first): most comparisons of the sort end there.
    static uint64_t head_of(std::string_view name) {
        uint64_t h = 0;
        for (size_t i = 0; i < 8; ++i) h = h << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
        return h;
    }

    const MarkersOf markers_of_;
    support::Workers& workers_;
    std::vector<Row> rows_;
};

// The threads beside the command's own that a scan walks, sorts and writes on: one per
// processor, from 4 threads in all (the walk also waits on the disk) up to 8, where more
// measured no faster.
size_t scan_helpers() { return std::clamp<size_t>(support::processors(), 4, 8) - 1; }

auto no_csv = [](std::string_view) -> std::optional<uint64_t> { return 0; };
const uint64_t no_markers = 0;
auto every_take = [](std::string_view) { return scan::Wanted{scan::Want::check, note_of(&no_markers)}; };

}  // namespace

WavMap scan_wavs(const std::string& folder) {
    WavMap map;
    if (folder.find('\0') != std::string::npos) return map;  // would list another folder
    walk_tree(folder, [&](std::string_view name, std::string_view path) {
        map.insert_or_assign(support::unicode::to_lower(support::unicode::lossy_utf8(name)), std::string(path));
    });
    return map;
}

std::string scan_and_match_json(const std::function<csv_parser::MarkerCounts()>& read_counts,
                                const std::string& wav_folder) {
    // The CSV is read on a second thread while the tree is walked; its error comes first, as
    // when it was read before the walk, and ends the walk. Until its rows are known, every
    // take's header is checked, for the walk not to wait on them.
    csv_parser::MarkerCounts counts;
    std::exception_ptr csv_failed;
    std::atomic<bool> stop{false}, read{false};
    auto reader = [&] {
        try {
            counts = read_counts();
            read.store(true, std::memory_order_release);
        } catch (...) {
            csv_failed = std::current_exception();
            stop = true;
        }
    };
    std::thread reading;
    try {
        reading = std::thread(reader);
    } catch (const std::system_error&) {
        reader();  // no thread: one after the other
    }
    auto want = [&](std::string_view key) {
        if (!read.load(std::memory_order_acquire)) return scan::Wanted{scan::Want::unknown};
        const uint64_t* markers = counts.find(key);
        return scan::Wanted{markers ? scan::Want::check : scan::Want::skip, note_of(markers)};
    };
    support::Workers workers(scan_helpers());
    std::unique_ptr<scan::Tree> tree;
    std::exception_ptr walk_failed;
    try {
        if (!stop) tree = walk_folder(wav_folder, want, workers, &stop);
    } catch (...) {
        walk_failed = std::current_exception();
    }
    if (reading.joinable()) reading.join();
    if (csv_failed) std::rethrow_exception(csv_failed);
    if (walk_failed) std::rethrow_exception(walk_failed);
    const MatchList list(
        tree.get(),
        [&](std::string_view key) -> std::optional<uint64_t> {
            const uint64_t* n = counts.find(key);
            if (!n) return std::nullopt;
            return *n;
        },
        workers);
    return list.json();
}

std::string scan_wav_only_json(const std::string& wav_folder) {
    support::Workers workers(scan_helpers());
    const auto tree = walk_folder(wav_folder, every_take, workers);
    return MatchList(tree.get(), no_csv, workers).json();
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
