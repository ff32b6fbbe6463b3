#include "support/files/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "support/error.hpp"
#include "support/files/file_lock.hpp"
#include "support/paths.hpp"

namespace support::files {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomLength = 6;
constexpr int kUniqueAttempts = 100;
constexpr int kFixedAttempts = 4;

std::string random_part() {
    unsigned char bytes[kRandomLength];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // The names need not be secret (O_EXCL guards them), only unlikely to meet.
        thread_local std::mt19937_64 rng{std::random_device{}()};
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    }
    std::string out;
    for (unsigned char b : bytes) out += kAlphabet[b % kAlphabet.size()];
    return out;
}

// The file open as `fd` is the one `name` names in `dir` (not a link, not a newer file).
bool same_file(int fd, int dir, const char* name) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::fstatat(dir, name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Opens `name` in `dir` fresh and locks it. -1 with errno from the open; -2 when the file was
// made but another process holds or removed it meanwhile (a sweep judging it a leftover).
int create_locked(int dir, const std::string& name, mode_t mode) {
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // Where the file system has no locks the file stays unlocked: a sweep, or a second writer,
    // cannot lock it either, so neither ever takes it for a leftover.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if ((locked || errno != EWOULDBLOCK) && same_file(fd, dir, name.c_str())) return fd;
    ::close(fd);
    return -2;
}

// The file open as `fd` is a regular file of this user.
bool is_own_regular_file(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// fsync of the folder `path` relative to `at`: 0, or the errno unless the file system cannot
// flush folders.
int sync_folder_at(int at, const char* path) {
    UniqueFd folder(::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno;
    if (::fsync(folder.get()) == 0) return 0;
    const int err = errno;
    return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP ? 0 : err;
}

[[noreturn]] void throw_busy(const std::string& target) {
    throw Error("Another write to " + target + " is in progress (its temporary file is in use)");
}

// Removes what stands under a fixed temporary name unless a writer holds it. False when one does.
bool remove_leftover(int dir, const std::string& name) {
    UniqueFd old = open_to_lock(dir, name.c_str());
    if (!old) {
        // A symbolic link, or a file we may not read: our writers keep theirs readable, so
        // this is no write at work.
        if (errno == ELOOP || errno == EACCES || errno == EPERM) {
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) throw_errno();
            return true;
        }
        if (errno == ENOENT) return true;  // gone meanwhile
        throw_errno();
    }
    if (::flock(old.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // Nobody writes it. Remove the name only while it still names what was locked.
    if (same_file(old.get(), dir, name.c_str()) && ::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
        throw_errno();
    return true;
}

int create_fixed(int dir, const std::string& name, mode_t mode, const std::string& target) {
    for (int attempt = 0; attempt < kFixedAttempts; ++attempt) {
        const int fd = create_locked(dir, name, mode);
        if (fd >= 0) return fd;
        if (fd == -2) throw_busy(target);
        if (errno != EEXIST) throw_errno();
        if (!remove_leftover(dir, name)) throw_busy(target);
    }
    throw_busy(target);
}

int create_unique(int dir, const TempName& temp, mode_t mode, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = temp.prefix + random_part() + temp.suffix;
        const int fd = create_locked(dir, name, mode);
        if (fd >= 0) return fd;
        // Taken, or lost to a sweep between the create and the lock: another name.
        if ((fd == -1 && errno != EEXIST) || attempt + 1 >= kUniqueAttempts) {
            if (fd == -2) errno = EEXIST;
            throw_errno();
        }
    }
}

bool is_single_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

bool TempName::matches(std::string_view name) const {
    if (prefix.empty() && suffix.empty()) return false;
    const size_t fixed = prefix.size() + suffix.size();
    if (!unique) return name.size() == fixed && name.starts_with(prefix) && name.ends_with(suffix);
    if (name.size() != fixed + kRandomLength || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    for (char c : name.substr(prefix.size(), kRandomLength))
        if (kAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

bool TempName::earlier_form(std::string_view name) const {
    if (!unique || (prefix.empty() && suffix.empty())) return false;
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    for (char c : name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    return true;
}

AtomicWriter::AtomicWriter(const std::string& target, WriterOptions options)
    : options_(std::move(options)), target_(target) {
    paths::require_os_path(target);
    const size_t slash = target.rfind('/');
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    if (!is_single_name(name_)) throw_os_error(EISDIR);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // O_PATH: a folder we may write but not list is written as before.
    dir_.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) throw_errno();
    // A temporary file always carries a name that shows it is ours, inside the target's folder.
    const TempName& temp = options_.temp;
    if ((temp.prefix.empty() && temp.suffix.empty()) || !is_single_name(temp.prefix + "X" + temp.suffix))
        throw_os_error(EINVAL);
    if (temp.unique) {
        fd_.reset(create_unique(dir_.get(), temp, options_.mode, temp_name_));
    } else {
        temp_name_ = temp.prefix + temp.suffix;
        if (!is_single_name(temp_name_)) throw_os_error(EINVAL);
        fd_.reset(create_fixed(dir_.get(), temp_name_, options_.mode, target_));
    }
    temp_path_ = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + temp_name_;
}

AtomicWriter::~AtomicWriter() {
    // Only while the name is still our file: a sweep may have taken it and another writer the name.
    if (!done_ && fd_ && same_file(fd_.get(), dir_.get(), temp_name_.c_str()))
        ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
}

void AtomicWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno();
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void AtomicWriter::flush() {
    if (done_ || !fd_) throw Error("The temporary file " + temp_path_ + " was committed already");
    if (::fsync(fd_.get()) != 0) throw_errno();
}

bool AtomicWriter::commit(Replace replace) { return rename_to(name_, replace); }

bool AtomicWriter::commit_as(std::string_view name, Replace replace) {
    if (!is_single_name(name)) throw_os_error(EINVAL);
    return rename_to(std::string(name), replace);
}

bool AtomicWriter::rename_to(const std::string& name, Replace replace) {
    if (done_ || !fd_) throw Error("The temporary file " + temp_path_ + " was committed already");
    // Owner read is kept until the rename, so that a leftover check can open and lock the file.
    if (options_.exact_mode && ::fchmod(fd_.get(), *options_.exact_mode | S_IRUSR) != 0) throw_errno();
    if (options_.flush && ::fsync(fd_.get()) != 0) throw_errno();
    int err = 0;
    if (replace == Replace::yes) {
        if (::renameat(dir_.get(), temp_name_.c_str(), dir_.get(), name.c_str()) != 0) err = errno;
    } else {
        err = rename_no_replace(dir_.get(), temp_name_.c_str(), dir_.get(), name.c_str());
        if (err == EEXIST) return false;
    }
    if (err != 0) {
        if (options_.keep_after_failed_rename) forget();
        throw_os_error(err);
    }
    done_ = true;
    if (options_.exact_mode && (*options_.exact_mode & S_IRUSR) == 0) (void)::fchmod(fd_.get(), *options_.exact_mode);
    const int folder_err = options_.flush ? sync_folder_at(dir_.get(), ".") : 0;
    // The lock goes with the descriptor, after the rename: no one can take the name over
    // while it is still ours. Its close error is past mattering: fsync reported the writes.
    fd_.reset();
    // Otherwise best effort: the rename is done.
    if (folder_err != 0 && options_.folder_flush_required) throw_os_error(folder_err);
    return true;
}

void AtomicWriter::forget() {
    done_ = true;
    fd_.reset();
}

std::string AtomicWriter::release() {
    if (done_ || !fd_) throw Error("The temporary file " + temp_path_ + " was committed already");
    if (options_.exact_mode && ::fchmod(fd_.get(), *options_.exact_mode) != 0) throw_errno();
    if (options_.flush && ::fsync(fd_.get()) != 0) throw_errno();
    // A close that fails may have lost writes (a network volume reports them there): the file
    // then goes, as before a commit.
    const bool ours = same_file(fd_.get(), dir_.get(), temp_name_.c_str());
    done_ = true;
    try {
        fd_.close();
    } catch (...) {
        if (ours) ::unlinkat(dir_.get(), temp_name_.c_str(), 0);
        throw;
    }
    return temp_path_;
}

bool write_file(const std::string& path, std::string_view bytes, const WriterOptions& options, Replace replace) {
    AtomicWriter writer(path, options);
    writer.write(bytes);
    return writer.commit(replace);
}

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to, Rename2 rename2) {
    if (rename2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) return err;
    // No such rename on this file system: a hard link never replaces anything either.
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno;
    (void)::unlinkat(from_dir, from, 0);
    return 0;
}

size_t sweep_temporaries(const std::string& folder, const std::function<bool(std::string_view)>& ours) {
    if (folder.find('\0') != std::string::npos) return 0;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    size_t removed = 0;
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(dir)) {
        if ((e->d_type != DT_REG && e->d_type != DT_UNKNOWN) || !ours(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
        UniqueFd file = open_to_lock(fd, e->d_name);
        if (!file || !is_own_regular_file(file.get())) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a writer holds it
        // Removed only while the name still names the file whose lock was free.
        if (same_file(file.get(), fd, e->d_name) && ::unlinkat(fd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

size_t sweep_temporaries(const std::string& folder, const TempName& name) {
    return sweep_temporaries(folder, [&name](std::string_view n) { return name.matches(n) || name.earlier_form(n); });
}

int sync_folder(const std::string& folder) {
    if (folder.find('\0') != std::string::npos) return EINVAL;
    return sync_folder_at(AT_FDCWD, folder.empty() ? "." : folder.c_str());
}

}  // namespace support::files
