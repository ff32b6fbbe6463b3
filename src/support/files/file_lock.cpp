/*
 * Opens a lock file without following links and takes an exclusive flock on it, retrying without
 * blocking until a deadline. open_to_lock tries read-write first and falls back to read-only.
 * FileLock's constructor calls it with create set, then polls LOCK_NB with a growing pause. Before
 * any throw it resets the descriptor, so a failed constructor holds nothing. Once built, the lock
 * lasts until the destructor closes fd_ through UniqueFd.
 */
#include "support/files/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "support/error.hpp"

namespace support::files {

UniqueFd open_to_lock(int dir, const char* name, bool create) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd;
    do {
        // EINTR is retried; the 0666 only matters when O_CREAT is set.
        fd = ::openat(dir, name, O_RDWR | flags, 0666);
    } while (fd < 0 && errno == EINTR);
    // A file we may not write (another user's, a read-only one): reading is enough to lock.
    if (fd < 0 && errno != ENOENT && errno != ELOOP) {
        // The read-only try is skipped when the name is missing or is a link (ELOOP under
        // O_NOFOLLOW), since opening for reading would fail the same way.
        do {
            fd = ::openat(dir, name, O_RDONLY | flags, 0666);
        } while (fd < 0 && errno == EINTR);
    }
    return UniqueFd(fd);
}

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) {
    fd_ = open_to_lock(AT_FDCWD, path.c_str(), true);
    if (!fd_) throw_errno("Cannot open the lock file " + path + ": ");
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(2);
    // LOCK_NB keeps flock from blocking, so the deadline check below bounds the whole wait.
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        // Any error but contention ends at once; contention ends only once the deadline has
        // passed.
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            fd_.reset();
            if (err != EWOULDBLOCK) throw Error("Cannot lock " + path + ": " + os_error_text(err));
            char waited[32];
            // The wait is printed to one decimal: 1500 ms reads "1.5".
            std::snprintf(waited, sizeof waited, "%.1f", std::chrono::duration<double>(wait).count());
            throw Error(path + " is locked by another process (waited " + waited + " s)");
        }
        // Sleeps no longer than the time left plus 1 ms, so the last try falls just after the
        // deadline.
        std::this_thread::sleep_for(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        deadline - std::chrono::steady_clock::now()) +
                                                        std::chrono::milliseconds(1)));
        // The pause runs 2, 4, 8, 16, 32, then stays at 50 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

FileLock::~FileLock() = default;

}  // namespace support::files
