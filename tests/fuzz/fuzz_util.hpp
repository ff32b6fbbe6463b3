#pragma once
// What the fuzz targets share: the input as a file, a scratch path of this process, and the
// RIFF round trip.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/riff.hpp"
#include "support/error.hpp"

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

// The file's chunks, or nothing when the reader refuses the file.
inline std::optional<std::vector<riff::RiffChunk>> read_chunks(const std::string& path) {
    try {
        return riff::read_riff(path);
    } catch (const support::Error&) {
        return std::nullopt;
    }
}

// Writes `chunks` to a scratch file and aborts unless they read back the same; returns its path.
inline std::string check_round_trip(const std::string& name, const std::vector<riff::RiffChunk>& chunks) {
    const std::string out = scratch_path(name) + ".wav";
    riff::write_riff(out, chunks);
    const auto again = riff::read_riff(out);
    if (again.size() != chunks.size()) std::abort();
    for (size_t i = 0; i < chunks.size(); ++i)
        if (again[i].id != chunks[i].id || !(again[i].data == chunks[i].data)) std::abort();
    return out;
}

}  // namespace fuzzutil
