// libFuzzer target: WAV files of more than 1 MiB, so that bodies stay views of the source and
// are copied by the kernel paths (copy_file_range, splice, the buffered fallback) at every
// alignment. The input is cut in two around a large "data" chunk whose size and filler come
// from the input: read_riff, write_riff + read_riff (unchanged), an embed into a new file (the
// audio kept byte for byte) and get_waveform must each answer with a result or an error.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "embed/embed.hpp"
#include "fuzz_util.hpp"
#include "riff.hpp"
#include "support/error.hpp"

namespace {

std::string data_of(const std::vector<riff::RiffChunk>& chunks) {
    std::string out;
    for (const auto& c : chunks)
        if (c.is("data")) {
            std::vector<uint8_t> b = c.data.bytes();
            out.append(b.begin(), b.end());
        }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Input: split point (1 byte), extra size (2 bytes), filler seed (1 byte), then the bytes.
    const uint8_t* rest = data + 4;
    const size_t rest_size = size - 4;
    const size_t split = rest_size == 0 ? 0 : data[0] % (rest_size + 1);
    const uint32_t body = (1u << 20) + (uint32_t(data[1]) | uint32_t(data[2]) << 8);
    std::string filler(body, '\0');
    for (uint32_t i = 0; i < body; ++i) filler[i] = static_cast<char>((i * 131u + data[3]) >> (i % 7));

    const int fd = memfd_create("riff_large_fuzz", 0);
    uint8_t head[8] = {'d', 'a', 't', 'a'};
    std::memcpy(head + 4, &body, 4);  // little-endian host
    if (fd < 0 || !fuzzutil::write_all(fd, rest, split) || !fuzzutil::write_all(fd, head, 8) || !fuzzutil::write_all(fd, filler.data(), filler.size()) ||
        !fuzzutil::write_all(fd, rest + split, rest_size - split))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    std::vector<riff::RiffChunk> chunks;
    try {
        chunks = riff::read_riff(path);
    } catch (const support::Error&) {
        ::close(fd);
        return 0;
    }

    const std::string out = fuzzutil::scratch_path("riff_large_fuzz") + ".wav";
    riff::write_riff(out, chunks);
    const auto again = riff::read_riff(out);
    if (again.size() != chunks.size()) std::abort();
    for (size_t i = 0; i < chunks.size(); ++i)
        if (again[i].id != chunks[i].id || !(again[i].data == chunks[i].data)) std::abort();

    const std::string embedded = fuzzutil::scratch_path("riff_large_fuzz") + "_embedded.wav";
    FileMetadata meta;
    meta.recorder_filename = "take.wav";
    meta.cat_id = "AMBForst";
    try {
        embed::embed_single_file(path, meta, embedded, std::nullopt, 25.0, MetadataStrategy::Merge);
        if (data_of(riff::read_riff(embedded)) != data_of(chunks)) std::abort();
    } catch (const support::Error&) {
    }
    try {
        (void)embed::get_waveform(path);
    } catch (const support::Error&) {
    }
    ::unlink(out.c_str());
    ::unlink(embedded.c_str());
    ::close(fd);
    return 0;
}
