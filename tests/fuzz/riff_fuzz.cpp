// libFuzzer target: riff::read_riff on arbitrary bytes must answer with chunks or an error, and
// what it reads must survive write_riff + read_riff unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_util.hpp"
#include "engine/riff.hpp"
#include "support/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = -1;
    const std::string path = fuzzutil::memory_file("riff_fuzz", data, size, fd);

    const auto chunks = fuzzutil::read_chunks(path);
    if (!chunks) {
        ::close(fd);
        return 0;
    }
    const std::string out = fuzzutil::check_round_trip("riff_fuzz", *chunks);
    ::unlink(out.c_str());
    ::close(fd);
    return 0;
}
