#pragma once
// What the fuzz targets share: the input as a file, and a scratch path of this process.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace fuzzutil {

inline bool write_all(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// "/dev/shm/{name}_{pid}" (else under /tmp): beside nothing of anyone else's.
inline std::string scratch_path(const std::string& name) {
    const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return base + "/" + name + "_" + std::to_string(::getpid());
}

// A memory file holding `data`, and its path; aborts when it cannot be made.
inline std::string memory_file(const char* name, const uint8_t* data, size_t size, int& fd) {
    fd = ::memfd_create(name, 0);
    if (fd < 0 || !write_all(fd, data, size)) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace fuzzutil
