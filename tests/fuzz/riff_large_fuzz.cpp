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
#include "engine/riff.hpp"
#include "support/error.hpp"

namespace {

// The "data" chunks of two lists hold the same bytes (compared block-wise, not copied whole).
bool same_audio(const std::vector<riff::RiffChunk>& a, const std::vector<riff::RiffChunk>& b) {
    std::vector<const riff::RiffChunk*> da, db;
    for (const auto& c : a)
        if (c.is("data")) da.push_back(&c);
    for (const auto& c : b)
        if (c.is("data")) db.push_back(&c);
    if (da.size() != db.size()) return false;
    for (size_t i = 0; i < da.size(); ++i)
        if (!(da[i]->data == db[i]->data)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Input: split point (1 byte), extra size (2 bytes), filler seed (1 byte), then the bytes.
    const uint8_t* rest = data + 4;
    const size_t rest_size = size - 4;
    const size_t split = rest_size == 0 ? 0 : data[0] % (rest_size + 1);
    const uint32_t body = (1u << 20) + (uint32_t(data[1]) | uint32_t(data[2]) << 8);
    // A repeated 4 KiB page of the seed's pattern: cheap to make, still not all zeros.
    std::string page(4096, '\0');
    for (uint32_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>((i * 131u + data[3]) >> (i % 7));
    std::string filler;
    filler.reserve(body);
    while (filler.size() + page.size() <= body) filler += page;
    filler.append(page, 0, body - filler.size());

    const int fd = memfd_create("riff_large_fuzz", 0);
    uint8_t head[8] = {'d', 'a', 't', 'a'};
    std::memcpy(head + 4, &body, 4);  // little-endian host
    if (fd < 0 || !fuzzutil::write_all(fd, rest, split) || !fuzzutil::write_all(fd, head, 8) || !fuzzutil::write_all(fd, filler.data(), filler.size()) ||
        !fuzzutil::write_all(fd, rest + split, rest_size - split))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    const auto read = fuzzutil::read_chunks(path);
    if (!read) {
        ::close(fd);
        return 0;
    }
    const auto& chunks = *read;
    const std::string out = fuzzutil::check_round_trip("riff_large_fuzz", chunks);

    const std::string embedded = fuzzutil::scratch_path("riff_large_fuzz") + "_embedded.wav";
    FileMetadata meta;
    meta.recorder_filename = "take.wav";
    meta.cat_id = "AMBForst";
    try {
        embed::embed_single_file(path, meta, embedded, std::nullopt, 25.0, MetadataStrategy::Merge);
        if (!same_audio(riff::read_riff(embedded), chunks)) std::abort();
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
