#include "embed/scan_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/riff.hpp"
#include "engine/wav.hpp"
#include "support/files/fd.hpp"
#include "support/unicode.hpp"

namespace embed::scan {

namespace files = support::files;

std::string_view as_text(std::string_view bytes, std::string& spare) {
    if (support::unicode::is_valid_utf8(bytes)) return bytes;
    spare = support::unicode::lossy_utf8(bytes);
    return spare;
}

std::string_view key_of(std::string_view name, std::string& out) {
    out.assign(name);
    for (char c : out)
        if (static_cast<unsigned char>(c) >= 0x80) return out = support::unicode::to_lower(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

constexpr uint32_t none = UINT32_MAX;
constexpr size_t batch_size = 64;  // takes checked as one job

void append_name(std::string& path, std::string_view name) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
}

// A folder `rel` below `base`, opened to be listed, one component after the other as the
// walk goes down: a path longer than the system takes at once is opened in parts.
int open_below(int base, const std::string& rel) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (rel.size() < PATH_MAX) return ::openat(base, rel.c_str(), flags);
    files::UniqueFd at;
    size_t from = 0;
    while (rel.size() - from >= PATH_MAX) {
        const size_t cut = rel.rfind('/', from + PATH_MAX - 1);
        if (cut == std::string::npos || cut <= from) {
            errno = ENAMETOOLONG;
            return -1;
        }
        at.reset(::openat(at ? at.get() : base, rel.substr(from, cut - from).c_str(), flags));
        if (!at) return -1;
        from = cut + 1;
    }
    return ::openat(at ? at.get() : base, rel.c_str() + from, flags);
}

}  // namespace

// Takes of one folder whose headers are checked as one job, on whichever thread is free.
struct Tree::Batch {
    Folder* folder = nullptr;
    uint32_t from = 0, to = 0;  // in folder->takes, those whose header is asked for
    std::vector<std::pair<uint32_t, std::string>> problems;  // (take, text)
    bool done = false;
};

// What one thread gathers while it lists a folder, kept for the next one.
struct Tree::Scratch {
    std::vector<Take> takes;
    std::string text, child_path, spare, key;
};

Tree::Tree(const std::string& root, WantOf want, support::Workers& workers, const std::atomic<bool>* stop)
    : root_(std::make_unique<Folder>()), want_(std::move(want)), workers_(workers), stop_(stop) {
    root_->path = root;
    rel_at_ = root.empty() || root.back() == '/' ? root.size() : root.size() + 1;
    root_fd_.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_) {
        root_error_ = errno;
        return;
    }
    run();
}

Tree::~Tree() = default;

void Tree::run() {
    folders_.push_back(root_.get());
    work();
    workers_.wait();
    if (failed_) std::rethrow_exception(failed_);
    // Each answer goes to its take.
    for (const auto& b : all_batches_) {
        if (!b->done) continue;
        Folder& f = *b->folder;
        for (auto& [t, text] : b->problems) {
            f.takes[t].problem = static_cast<uint32_t>(f.problems.size());
            f.problems.push_back(std::move(text));
        }
    }
    all_batches_.clear();
}

bool Tree::stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

// Folders first (they bring more work to share), then checks; none when all is done.
bool Tree::next_job(Folder*& folder, Batch*& batch) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (halted_ || stopped()) return false;
        if (!folders_.empty()) {
            folder = folders_.back();
            folders_.pop_back();
            break;
        }
        if (!batches_.empty()) {
            batch = batches_.back();
            batches_.pop_back();
            break;
        }
        if (busy_ == 0) return false;  // nothing left, and nobody can bring more
        wake_.wait(hold);
    }
    ++busy_;
    return true;
}

void Tree::finished_job() {
    std::lock_guard<std::mutex> hold(lock_);
    if (--busy_ == 0 && folders_.empty() && batches_.empty()) wake_.notify_all();
}

void Tree::work() {
    try {
        Scratch scratch;
        for (;;) {
            Folder* folder = nullptr;
            Batch* batch = nullptr;
            if (!next_job(folder, batch)) break;
            struct Done {
                Tree* tree;
                ~Done() { tree->finished_job(); }
            } done{this};
            if (folder)
                list(*folder, scratch);
            else
                check(*batch);
        }
    } catch (...) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!failed_) failed_ = std::current_exception();
        halted_ = true;
    }
    wake_.notify_all();
}

// Hands work to the other threads, starting them when there is first some to share.
void Tree::push(Folder* folder, std::unique_ptr<Batch> batch) {
    bool start = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (folder) folders_.push_back(folder);
        if (batch) {
            batches_.push_back(batch.get());
            all_batches_.push_back(std::move(batch));
        }
        start = !std::exchange(helpers_started_, true);
    }
    if (start) workers_.start(workers_.helpers(), [this] { work(); });
    wake_.notify_one();
}

// Opens `f` to be listed, unless it cannot be or is a folder on the path from the root to it
// (a link back up the tree is not followed again).
bool Tree::open_listing(Folder& f, int& fd) {
    const bool is_root = &f == root_.get();
    fd = is_root ? ::fcntl(root_fd_.get(), F_DUPFD_CLOEXEC, 0) : open_below(root_fd_.get(), f.path.substr(rel_at_));
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (is_root) root_error_ = errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    for (const Folder* up = f.parent; up; up = up->parent) {
        if (up->dev == f.dev && up->ino == f.ino) {
            ::close(fd);
            return false;
        }
    }
    return true;
}

void Tree::list(Folder& f, Scratch& s) {
    const bool is_root = &f == root_.get();
    int fd = -1;
    if (!open_listing(f, fd)) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        if (is_root) root_error_ = errno;
        ::close(fd);
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> hold(dir, ::closedir);
    const int dfd = ::dirfd(dir);
    s.takes.clear();
    s.text.clear();
    for (;;) {
        if (stopped()) return;
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0 && is_root) root_error_ = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // What the entry is; links are followed, and one that leads nowhere stays a link.
        mode_t type = DTTOIF(e->d_type);
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dfd, e->d_name, &st, 0) == 0)
                type = st.st_mode & S_IFMT;
            else if (e->d_type == DT_UNKNOWN && ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = st.st_mode & S_IFMT;
            else if (e->d_type == DT_UNKNOWN)
                continue;  // vanished
        }
        if (S_ISDIR(type)) {
            s.child_path = f.path;
            append_name(s.child_path, name);
            if (!support::unicode::is_valid_utf8(s.child_path)) continue;
            auto child = std::make_unique<Folder>();
            child->path = s.child_path;
            child->parent = &f;
            Folder* next = child.get();
            f.children.emplace_back(static_cast<uint32_t>(s.takes.size()), std::move(child));
            push(next, nullptr);
        } else if (wav::has_wav_extension(name)) {
            add_take(s, name, S_ISREG(type));
        }
    }
    keep_listing(f, s);
}

// Records a take, asking whether its header is wanted. Only a regular file has a header to
// check: anything else answers none without being opened.
void Tree::add_take(Scratch& s, std::string_view name, bool regular) {
    const std::string_view text = as_text(name, s.spare);
    const std::string_view k = key_of(text, s.key);
    Take t;
    t.name_at = static_cast<uint32_t>(s.text.size());
    t.name_len = static_cast<uint16_t>(name.size());
    t.key_len = static_cast<uint16_t>(k.size());
    t.key_hash = hash_of(k);
    t.name_is_text = text.data() == name.data();
    s.text.append(name).append(1, '\0').append(k);
    if (!t.name_is_text) {
        t.text_len = static_cast<uint16_t>(text.size());
        s.text.append(text);
    }
    const Wanted w = want_(k);
    t.note = w.note;
    t.want_unknown = w.want == Want::unknown;
    t.header = !regular ? Take::Header::none : w.want == Want::skip ? Take::Header::skipped : Take::Header::checked;
    s.takes.push_back(t);
}

// The folder's takes in room of their own size, and their checks handed out in batches.
void Tree::keep_listing(Folder& f, Scratch& s) {
    f.takes.assign(s.takes.begin(), s.takes.end());
    f.text.assign(s.text);
    std::unique_ptr<Batch> batch;
    uint32_t in_batch = 0;
    for (uint32_t t = 0; t < f.takes.size(); ++t) {
        if (f.takes[t].header != Take::Header::checked) continue;
        if (!batch) {
            batch = std::make_unique<Batch>();
            batch->folder = &f;
            batch->from = t;
            in_batch = 0;
        }
        batch->to = t + 1;
        if (++in_batch == batch_size) push(nullptr, std::move(batch));
    }
    if (batch) push(nullptr, std::move(batch));
    std::lock_guard<std::mutex> hold(lock_);
    take_count_ += f.takes.size();
}

// riff::size_problem of each take, looked up from its folder's descriptor (one name to look
// up per take instead of every component of its path), opened with O_PATH by the folder's
// path. A path the system would refuse as too long is checked whole, as the path gives it.
void Tree::check(Batch& b) {
    Folder& f = *b.folder;
    std::string folder = f.path;
    append_name(folder, "");
    const files::UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string path;
    for (uint32_t t = b.from; t < b.to; ++t) {
        if (stopped()) return;
        Take& take = f.takes[t];
        if (take.header != Take::Header::checked) continue;
        if (take.want_unknown) {  // asked again: the answer may have come since it was listed
            const Wanted w = want_(f.key(take));
            take.note = w.note;
            take.want_unknown = w.want == Want::unknown;
            if (w.want == Want::skip) {
                take.header = Take::Header::skipped;
                continue;
            }
        }
        const char* name = f.text.c_str() + take.name_at;
        path.assign(folder).append(f.name(take));
        const std::optional<std::string> problem = !fd || path.size() >= PATH_MAX
                                                       ? riff::size_problem(path)
                                                       : riff::size_problem(fd.get(), name, path);
        if (problem) b.problems.emplace_back(t, *problem);
    }
    b.done = true;
}

void Tree::for_each(const std::function<void(const Folder&, const Take&)>& fn) const {
    struct Frame {
        const Folder* folder;
        uint32_t take = 0, child = 0;  // the next of each
    };
    std::vector<Frame> stack{{root_.get()}};
    while (!stack.empty()) {
        Frame& at = stack.back();
        const Folder& f = *at.folder;
        if (at.child < f.children.size() && f.children[at.child].first == at.take) {
            const Folder* child = f.children[at.child++].second.get();
            stack.push_back({child});
        } else if (at.take < f.takes.size()) {
            fn(f, f.takes[at.take++]);
        } else {
            stack.pop_back();
        }
    }
}

}  // namespace embed::scan
