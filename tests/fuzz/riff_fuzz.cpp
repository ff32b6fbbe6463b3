// libFuzzer target: riff::read_riff on arbitrary bytes must answer with chunks or an error, and
// what it reads must survive write_riff + read_riff unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_util.hpp"
#include "riff.hpp"
#include "support/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = -1;
    const std::string path = fuzzutil::memory_file("riff_fuzz", data, size, fd);

    std::vector<riff::RiffChunk> chunks;
    try {
        chunks = riff::read_riff(path);
    } catch (const support::Error&) {
        ::close(fd);
        return 0;
    }

    const std::string out = fuzzutil::scratch_path("riff_fuzz") + ".wav";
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
