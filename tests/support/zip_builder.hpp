#pragma once
// Builds ZIP archives for tests with any method, including the ones no packaged tool writes
// (Zstandard, XZ), and with the awkward parts real archives have: ZIP64 records, data
// descriptors, prepended bytes, wrong CRCs or sizes, the encryption flag, symlink modes.
//
//   std::string bytes = testsupport::build_zip({{.name = "a.csv", .data = "x", .method = 93}});
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ZipEntrySpec {
    std::string name{};
    std::string data{};                     // the uncompressed content
    uint16_t method = 0;                    // compressed by compress() unless `raw` is given
    std::optional<std::string> raw{};       // the compressed bytes, as given
    bool data_descriptor = false;           // flag bit 3, zeros in the local header, descriptor after the data
    bool encrypted = false;                 // sets the flag bit only
    std::optional<uint32_t> crc{};          // written in place of the real CRC-32
    std::optional<uint64_t> declared_size{};  // written in place of data.size()
    uint32_t unix_mode = 0100644;           // high half of the external attributes
};

struct ZipOptions {
    bool zip64 = false;   // ZIP64 extra fields on every entry and the ZIP64 end records
    std::string prefix{};   // bytes before the archive (a self-extractor stub)
    std::string comment{};  // archive comment
};

std::string build_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options = {});

// `data` compressed as ZIP method `method` stores it (0, 8, 12, 14, 93, 95). LZMA gets the
// ZIP's 4-byte header and properties; `lzma_end_marker` false writes a stream that ends at its size.
std::string compress(uint16_t method, const std::string& data, bool lzma_end_marker = true);

// A hand-made Deflate64 stream using what plain deflate lacks: distances beyond 32 KiB
// (codes 30 and 31) and length code 285 with its 16 extra bits; and the bytes it decodes to.
struct Deflate64Sample {
    std::string stream;
    std::string expected;
};
Deflate64Sample deflate64_sample();

}  // namespace testsupport
