// Execution: folders, copies that never overwrite and never show a partial file, and the
// import history in the library root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "organizer/organizer.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace organizer {

namespace paths = support::paths;

namespace {

// Something is there, a dangling link included (a link is never copied through).
bool occupied(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string numbered(const std::string& destination, unsigned n) {
    const std::string name = paths::file_name(destination).value_or("");
    const size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot != 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot + 1) : std::string();
    return paths::join(paths::parent(destination), stem + "_" + std::to_string(n) + "." + ext);
}

// The planned destination when free, else the first free numbered name from 2.
std::string free_path(const std::string& destination) {
    if (!occupied(destination)) return destination;
    for (unsigned n = 2;; ++n) {
        std::string candidate = numbered(destination, n);
        if (!occupied(candidate)) return candidate;
    }
}

// Creates the folder and every missing folder above it (0777 before the creation mask); a
// folder that exists is no failure.
void create_folders(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0777) == 0) return;
    int err = errno;
    if (err == ENOENT) {
        if (auto parent = paths::parent_if_any(dir); parent && !parent->empty()) {
            create_folders(*parent);
            if (::mkdir(dir.c_str(), 0777) == 0) return;
            err = errno;
        }
    }
    if (paths::is_directory(dir)) return;
    support::throw_os_error(err);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so a failing close (a full disk on a network volume) is seen.
    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) support::throw_errno();
    }

private:
    int fd_;
};

// A new file of ours alone in `dir` (never an existing file or a link), hidden and not named *.wav.
std::pair<int, std::string> create_temp(const std::string& dir, const std::string& stem, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    static const pid_t pid = ::getpid();
    for (int attempt = 0;; ++attempt) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        const std::string path = paths::join(dir, "." + stem + "." + std::to_string(pid) + "-" +
                                                      std::to_string(counter++) + "-" + std::to_string(now.tv_nsec) + ".tmp");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return {fd, path};
        if (errno != EEXIST || attempt > 100) support::throw_errno();
    }
}

// Moves `from` to `to` only when nothing is at `to`. Returns 0 or the errno (EEXIST: taken).
int move_if_free(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the no-replace rename: a hard link fails just as atomically.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// Kernel-side, so the bytes never pass through this process; a buffer of 1 MiB where the
// kernel cannot copy between the two files (another file system, an old kernel). Copies the
// `size` bytes the source had when opened (fewer if it shrank). Returns the bytes copied.
uint64_t copy_bytes(int in, int out, uint64_t size) {
    uint64_t done = 0;
    bool kernel = true;
    std::vector<char> buf;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, uint64_t{1} << 30));
        if (kernel) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n > 0) {
                done += static_cast<uint64_t>(n);
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (done != 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
                support::throw_errno();
            kernel = false;
            buf.resize(size_t{1} << 20);
        }
        const ssize_t n = ::read(in, buf.data(), std::min(buf.size(), want));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            support::throw_errno();
        }
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                support::throw_errno();
            }
            off += w;
        }
        done += static_cast<uint64_t>(n);
    }
    return done;
}

struct Copied {
    std::string path;  // the final name
    uint64_t size;     // the bytes now there
};

// Copies `source` to `final_path` (or, when that name is taken meanwhile, the next free
// numbered name of `planned`): content, permission bits and times, under a temporary name
// that becomes the final one only when complete. Throws support::Error.
Copied copy_file(const std::string& source, const std::string& planned, std::string final_path) {
    // Opened without blocking: a named pipe fails the test below instead of hanging the run.
    Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) support::throw_errno();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) support::throw_errno();
    if (!S_ISREG(st.st_mode)) throw support::Error("the source path is neither a regular file nor a symlink to a regular file");

    auto [fd, temp] = create_temp(paths::parent(final_path), "velquora_copy", 0600);
    Fd out(fd);
    try {
        const uint64_t size = copy_bytes(in.get(), out.get(), static_cast<uint64_t>(st.st_size));
        if (::fchmod(out.get(), st.st_mode & 0777) != 0) support::throw_errno();
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0) support::throw_errno();
        out.close();
        for (;;) {
            const int err = move_if_free(temp, final_path);
            if (err == 0) return {final_path, size};
            if (err != EEXIST) support::throw_os_error(err);
            final_path = free_path(planned);  // taken since it was chosen
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

void warn_history(const std::string& what) { std::cerr << "Warning: failed to write import history: " << what << "\n"; }

std::string read_text(const std::string& path) {
    std::string text = paths::read_whole_file(path, history_size_limit);
    if (!support::unicode::is_valid_utf8(text)) throw support::Error("stream did not contain valid UTF-8");
    return text;
}

// Moves a history that does not parse out of the way under a name of its own; none on failure.
std::optional<std::string> set_aside(const std::string& history) {
    for (unsigned n = 1; n < 1000; ++n) {
        std::string to = history + ".broken" + (n == 1 ? std::string() : "_" + std::to_string(n));
        const int err = move_if_free(history, to);
        if (err == 0) return to;
        if (err != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// The history as it stands, a new one, or none when the run must leave the file alone.
std::optional<ImportHistory> load_history(const std::string& path) {
    if (!paths::exists(path)) return ImportHistory{};
    std::string text;
    try {
        text = read_text(path);
    } catch (const std::exception& e) {
        warn_history(e.what());
        return std::nullopt;
    }
    try {
        return parse_import_history(text);
    } catch (const std::exception& e) {
        auto kept = set_aside(path);
        if (!kept) {
            warn_history(std::string(e.what()) + " (the file could not be set aside and was left as it was)");
            return std::nullopt;
        }
        std::cerr << "Warning: import history did not parse (" << e.what() << "); kept as " << *kept
                  << ", starting a new history\n";
        return ImportHistory{};
    }
}

// Written whole under a temporary name, then renamed over the old file.
void write_history(const std::string& path, const ImportHistory& history) {
    const std::string text = history_text(history);
    auto [fd, temp] = create_temp(paths::parent(path).empty() ? "." : paths::parent(path), "velquora_imports", 0666);
    Fd out(fd);
    try {
        for (size_t off = 0; off < text.size();) {
            const ssize_t w = ::write(out.get(), text.data() + off, text.size() - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                support::throw_errno();
            }
            off += static_cast<size_t>(w);
        }
        out.close();
        if (::rename(temp.c_str(), path.c_str()) != 0) support::throw_errno();
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

// One entry's copy. `folders` holds the folders this run made or found, so each is made once;
// `size` gets the bytes copied.
OrganizeResult copy_entry(const OrganizePlanEntry& e, std::unordered_set<std::string>& folders, uint64_t& size) {
    size = 0;
    if (e.will_skip) return {e.filename, e.destination, OrganizeStatus::skipped(e.skip_reason.value_or(""))};
    if (auto parent = paths::parent_if_any(e.destination); parent && !parent->empty() && !folders.count(*parent)) {
        try {
            create_folders(*parent);
        } catch (const std::exception& ex) {
            return {e.filename, e.destination, OrganizeStatus::failed(std::string("Failed to create folder: ") + ex.what())};
        }
        folders.insert(*parent);
    }
    std::string final_path = free_path(e.destination);
    try {
        Copied c = copy_file(e.source, e.destination, final_path);
        size = c.size;
        return {e.filename, std::move(c.path), OrganizeStatus::copied()};
    } catch (const std::exception& ex) {
        return {e.filename, final_path, OrganizeStatus::failed(std::string("Copy failed: ") + ex.what())};
    }
}

// `sizes`: the bytes each copy wrote, the length of the file at its destination.
ImportRecord record_of(const std::vector<OrganizeResult>& results, const std::vector<uint64_t>& sizes,
                       const OrganizeSettings& settings) {
    ImportRecord r;
    for (size_t i = 0; i < results.size(); ++i) {
        const OrganizeResult& res = results[i];
        ImportFileEntry f{res.filename, res.destination, 0, "error"};
        if (res.status.kind == OrganizeStatus::Kind::Copied) {
            f.status = "copied";
            f.size_bytes = sizes[i];
            ++r.files_copied;
        } else if (res.status.kind == OrganizeStatus::Kind::Skipped) {
            f.status = "skipped";
            ++r.files_skipped;
        }
        r.total_size_bytes += f.size_bytes;
        r.files.push_back(std::move(f));
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    r.date = rfc3339_utc(now);
    r.source_folder = settings.source_dir;
    r.nesting = settings.use_subcategory_folders ? "nested" : "flat";
    return r;
}

}  // namespace

std::vector<OrganizeResult> execute_organize(const OrganizePlan& plan, const OrganizeSettings& settings) {
    std::vector<OrganizeResult> results;
    std::vector<uint64_t> sizes(plan.entries.size(), 0);
    std::unordered_set<std::string> folders;
    results.reserve(plan.entries.size());
    for (size_t i = 0; i < plan.entries.size(); ++i) results.push_back(copy_entry(plan.entries[i], folders, sizes[i]));

    const std::string path = paths::join(settings.library_root, history_file_name);
    std::optional<ImportHistory> history = load_history(path);
    if (!history) return results;
    history->imports.push_back(record_of(results, sizes, settings));
    try {
        write_history(path, *history);
    } catch (const std::exception& e) {
        warn_history(e.what());
    }
    return results;
}

std::vector<ImportRecord> read_import_history(const std::string& library_root) {
    paths::require_os_path(library_root);  // else the history of another folder, or none
    const std::string path = paths::join(library_root, history_file_name);
    if (!paths::exists(path)) return {};
    return parse_import_history(read_text(path)).imports;
}

}  // namespace organizer
