#include "support/files/temp_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "support/error.hpp"
#include "support/paths.hpp"

namespace support::files {

namespace {

bool same_file(int fd, int dir_fd, const char* name) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::fstatat(dir_fd, name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::string unique_part() {
    static std::atomic<unsigned> counter{0};
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(now.tv_nsec);
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    for (char c : name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
    return true;
}

}  // namespace

TempFile::TempFile(const std::string& dir, std::string_view prefix, mode_t mode) {
    const std::string folder = dir.empty() ? "." : dir;
    for (int attempt = 0;; ++attempt) {
        std::string path = paths::join(folder, std::string(prefix) + unique_part() + ".tmp");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if ((errno == EEXIST || errno == EINTR) && attempt < 100) continue;
            throw_errno();
        }
        // A cleaner may have judged it a leftover between the create and the lock, and removed
        // it: then another is made. Without locks on this file system it is kept unlocked (and
        // a cleaner, which cannot lock either, never removes it).
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if ((locked || errno != EWOULDBLOCK) && same_file(fd, AT_FDCWD, path.c_str())) {
            path_ = std::move(path);
            fd_ = fd;
            return;
        }
        ::close(fd);
        if (attempt >= 100) throw Error("Could not create a temporary file in " + folder);
    }
}

TempFile::~TempFile() {
    if (!in_place_) ::unlink(path_.c_str());
    // The lock goes last, once the name is no longer the temporary one.
    ::close(fd_);
}

void TempFile::write_all(std::string_view bytes) {
    for (size_t off = 0; off < bytes.size();) {
        const ssize_t w = ::write(fd_, bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw_errno();
        }
        off += static_cast<size_t>(w);
    }
}

void TempFile::set_mode(mode_t mode) {
    if (::fchmod(fd_, mode | S_IRUSR) != 0) throw_errno();
    final_mode_ = mode;
    mode_after_ = (mode & S_IRUSR) == 0;
}

void TempFile::sync() {
    if (::fsync(fd_) != 0) throw_errno();
}

void TempFile::placed() {
    in_place_ = true;
    if (mode_after_) (void)::fchmod(fd_, final_mode_);
}

void TempFile::replace(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) throw_errno();
    placed();
}

int TempFile::move_if_free(const std::string& target) {
    const int err = files::move_if_free(path_, target);
    if (err == 0) placed();
    return err;
}

size_t remove_stale_temps(const std::string& dir, std::string_view prefix) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    const int dfd = ::dirfd(d);
    size_t removed = 0;
    while (dirent* e = ::readdir(d)) {
        if (!is_temp_name(e->d_name, prefix)) continue;
        // Opened without blocking and never through a link; a file we may not read stays. Open
        // for writing where it may be: a network file system locks only such a file, and then
        // sees a lock another machine holds.
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = ::openat(dfd, e->d_name, O_RDWR | flags);
        if (fd < 0 && errno == EACCES) fd = ::openat(dfd, e->d_name, O_RDONLY | flags);
        if (fd < 0) continue;
        struct stat st {};
        // Removed only while the name still names the file whose lock was free.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            same_file(fd, dfd, e->d_name) && ::unlinkat(dfd, e->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(d);
    return removed;
}

int move_if_free(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without the no-replace rename: a hard link never replaces anything either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    // Neither (FAT-like): look, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int sync_folder(const std::string& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc == 0 || err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP) return 0;
    return err;
}

}  // namespace support::files
