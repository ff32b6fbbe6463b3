/*
 * Walks a folder tree depth first, with a stack of open DIR handles in place of recursion. A
 * single path_ string is extended by each entry's name and cut back to the current frame's length.
 * Entries and errors therefore see views into it that are valid only during the callback. run
 * opens the root and hands it to enter, which pushes a frame for each folder not yet seen. next
 * then reads one entry of the innermost frame and may push its child. The walk ends when the stack
 * empties or the callback returns Step::stop.
 */
#include "support/files/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <utility>

namespace support::files {

namespace {

using DirId = std::pair<dev_t, ino_t>;

Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Kind::file;
    if (S_ISDIR(mode)) return Kind::folder;
    if (S_ISLNK(mode)) return Kind::link;
    return Kind::other;
}

class Walker {
public:
    Walker(const WalkOptions& options, const std::function<Step(const WalkEntry&)>& on_entry,
           const std::function<void(const WalkError&)>& on_error)
        : options_(options), on_entry_(on_entry), on_error_(on_error) {}
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    // After Step::stop, frames are still open; they are closed here.
    ~Walker() {
        for (Frame& f : frames_) ::closedir(f.dir);
    }

    void run(const std::string& root) {
        path_ = root;
        // open cannot take a NUL, so the walk reports EINVAL at depth 0 and visits nothing.
        if (root.find('\0') != std::string::npos) return report(root.size(), EINVAL, 0);
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return report(root.size(), errno, 0);
        // The root itself never reaches on_entry, only what lies beneath it.
        enter(fd, 0);
        while (!frames_.empty())
            if (!next()) return;
    }

private:
    struct Frame {
        DIR* dir;
        size_t path_len;
        size_t depth;
        DirId id;
    };

    void report(size_t path_len, int err, size_t depth) {
        if (on_error_) on_error_(WalkError{std::string_view(path_).substr(0, path_len), err, depth});
    }

    // Takes `fd` (a folder whose path is path_) over and lists it next, unless it was seen.
    void enter(int fd, size_t depth) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return report(path_.size(), err, depth);
        }
        const DirId id{st.st_dev, st.st_ino};
        // With Revisit::never, every folder entered is remembered, so one reached by two routes is
        // walked once. Otherwise only the current chain is checked, which stops cycles but allows
        // a repeat walk from another branch.
        const bool seen = options_.revisit == Revisit::never
                              ? !seen_.insert(id).second
                              : std::any_of(frames_.begin(), frames_.end(), [&](const Frame& f) { return f.id == id; });
        if (seen) {  // a cycle, or a folder reached twice: walked once
            ::close(fd);
            return;
        }
        // On success the DIR owns fd and leave closes it; on failure fd is closed here.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            const int err = errno;
            ::close(fd);
            return report(path_.size(), err, depth);
        }
        frames_.push_back({dir, path_.size(), depth, id});
    }

    void leave() {
        ::closedir(frames_.back().dir);
        frames_.pop_back();
    }

    bool skipped_name(std::string_view name) const {
        // Hidden::skip drops names with a leading dot of any kind. skip_folders is checked in next
        // once the kind is known.
        if (options_.hidden == Hidden::skip && name.front() == '.') return true;
        return std::any_of(options_.skip_temporaries.begin(), options_.skip_temporaries.end(),
                           [&](const TempName& t) { return t.matches(name); });
    }

    // What `e` is, looking only where the listing does not say; false when it vanished.
    bool classify(int dir, const dirent* e, Kind& kind, struct stat& st, const struct stat*& looked) const {
        // The listing's d_type is trusted without a stat. A link is stat'ed only when links are
        // followed, and a dangling link stays Kind::link with looked left null.
        switch (e->d_type) {
            case DT_REG: kind = Kind::file; return true;
            case DT_DIR: kind = Kind::folder; return true;
            case DT_LNK:
                kind = Kind::link;
                if (options_.follow_links && ::fstatat(dir, e->d_name, &st, 0) == 0) {
                    kind = kind_of(st.st_mode);
                    looked = &st;
                }
                return true;
            case DT_UNKNOWN:
                // When following, a dangling link fails the first stat, so the link itself is
                // stat'ed instead. It returns false only when both fail, meaning the entry is
                // gone; it is then passed over without a report.
                if (::fstatat(dir, e->d_name, &st, options_.follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0 &&
                    (!options_.follow_links || ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0))
                    return false;
                kind = kind_of(st.st_mode);
                looked = &st;
                return true;
            default: kind = Kind::other; return true;
        }
    }

    // Handles the next entry of the innermost folder; false when the walk is to stop.
    bool next() {
        Frame& top = frames_.back();
        // Clearing errno tells the end of a listing from a read error after a null return; either
        // way the frame is left.
        errno = 0;
        const dirent* e = ::readdir(top.dir);
        if (!e) {
            if (errno != 0) report(top.path_len, errno, top.depth);
            leave();
            return true;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || skipped_name(name)) return true;
        const int dir = ::dirfd(top.dir);
        Kind kind;
        struct stat st {};
        const struct stat* looked = nullptr;
        if (!classify(dir, e, kind, st, looked)) return true;
        if (kind == Kind::folder && options_.hidden == Hidden::skip_folders && name.front() == '.') return true;

        // Cutting back to this folder's length undoes the previous sibling's name: a frame for
        // "a/b" has path_len 3, and entry "c" yields "a/b/c".
        path_.resize(top.path_len);
        if (!path_.empty() && path_.back() != '/') path_ += '/';
        path_ += name;
        const size_t depth = top.depth + 1;
        const std::string_view path(path_);
        // looked points at st only when classify made a stat.
        const Step step = on_entry_(WalkEntry{path, path.substr(path.size() - name.size()), dir, e->d_type, kind, looked, depth});
        if (step == Step::stop) return false;
        // A link that is not followed keeps Kind::link and so is never descended.
        if (kind != Kind::folder || step == Step::skip) return true;
        // Without follow_links, O_NOFOLLOW makes a folder swapped for a link since the listing
        // fail here and be reported, not entered.
        const int child = ::openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (options_.follow_links ? 0 : O_NOFOLLOW));
        if (child < 0) {
            report(path_.size(), errno, depth);
            return true;
        }
        // enter's push_back may reallocate frames_, so `top` must not be used after this call.
        enter(child, depth);  // `top` may move from here on
        return true;
    }

    // These are references, so a Walker must not outlive its arguments; walk builds one as a
    // temporary for a single run.
    const WalkOptions& options_;
    const std::function<Step(const WalkEntry&)>& on_entry_;
    const std::function<void(const WalkError&)>& on_error_;
    std::vector<Frame> frames_;
    std::set<DirId> seen_;
    std::string path_;
};

}  // namespace

void walk(const std::string& root, const WalkOptions& options, const std::function<Step(const WalkEntry&)>& on_entry,
          const std::function<void(const WalkError&)>& on_error) {
    Walker(options, on_entry, on_error).run(root);
}

}  // namespace support::files
