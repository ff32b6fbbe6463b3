#include "support/files/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "support/error.hpp"

namespace support::files {

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) {
    const int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd_ = ::open(path.c_str(), O_RDWR | flags, 0666);
    // A lock file made by another user may be ours to read only; reading is enough to lock.
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(path.c_str(), O_RDONLY | flags, 0666);
    if (fd_ < 0) throw_errno("Cannot open the lock file " + path + ": ");
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(2);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            if (err != EWOULDBLOCK) throw Error("Cannot lock " + path + ": " + os_error_text(err));
            char waited[32];
            std::snprintf(waited, sizeof waited, "%.1f", std::chrono::duration<double>(wait).count());
            throw Error(path + " is locked by another process (waited " + waited + " s)");
        }
        std::this_thread::sleep_for(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        deadline - std::chrono::steady_clock::now()) +
                                                        std::chrono::milliseconds(1)));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace support::files
