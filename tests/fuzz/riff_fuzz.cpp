// libFuzzer target: riff::read_riff on arbitrary bytes must answer with chunks or an error, and
// what it reads must survive write_riff + read_riff unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "riff.hpp"
#include "support/error.hpp"

namespace {

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

const std::string& scratch_dir() {
    static const std::string dir = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return base + "/riff_fuzz_" + std::to_string(getpid());
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("riff_fuzz", 0);
    if (fd < 0 || !write_all(fd, data, size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    std::vector<riff::RiffChunk> chunks;
    try {
        chunks = riff::read_riff(path);
    } catch (const support::Error&) {
        ::close(fd);
        return 0;
    }

    const std::string out = scratch_dir() + ".wav";
    riff::write_riff(out, chunks);
    const auto again = riff::read_riff(out);
    if (again.size() != chunks.size()) std::abort();
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (again[i].id != chunks[i].id || !(again[i].data == chunks[i].data)) std::abort();
    }
    ::unlink(out.c_str());
    ::close(fd);
    return 0;
}
