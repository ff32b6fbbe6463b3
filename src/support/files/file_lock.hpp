#pragma once
// An exclusive advisory lock between processes, on a lock file of its own.
#include <chrono>
#include <string>

#include "support/files/fd.hpp"

namespace support::files {

// `name` in the folder `dir` (or AT_FDCWD) opened to take a lock on it: for writing where it
// may be (a network file system locks only a file open for writing, and then sees a lock that
// another machine holds), else for reading. Never through a link (ELOOP), never blocking;
// made (0666 less the umask) when `create`. Holds nothing on failure, errno set.
UniqueFd open_to_lock(int dir, const char* name, bool create = false);

// Holds flock(LOCK_EX) on `path` (created when missing, never through a link, never removed)
// for as long as the object lives. Waits for another holder up to `wait`, then throws
// support::Error "{path} is locked by another process (waited {n} s)"; other failures are
// thrown with the system's text.
class FileLock {
public:
    FileLock(const std::string& path, std::chrono::milliseconds wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    UniqueFd fd_;
};

}  // namespace support::files
