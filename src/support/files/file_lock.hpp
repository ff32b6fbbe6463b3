#pragma once
// An exclusive advisory lock between processes, on a lock file of its own.
#include <chrono>
#include <string>

namespace support::files {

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
    int fd_ = -1;
};

}  // namespace support::files
