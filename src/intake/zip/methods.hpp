#pragma once
// The ZIP compression methods the reader understands (internal to the ZIP reader).
#include <cstdint>

#include "intake/zip/archive.hpp"
#include "intake/zip/source.hpp"

namespace zip {

inline constexpr uint16_t kStored = 0, kDeflate = 8, kDeflate64 = 9, kBzip2 = 12, kLzma = 14,
                          kZstd = 93, kXz = 95;

bool is_supported_method(uint16_t method);

// Decompresses the bytes of `in` with `method` into `out`. `uncompressed_size` is the
// declared size (LZMA streams without an end marker stop there). Throws CorruptData.
void decode(uint16_t method, uint64_t uncompressed_size, ChunkSource& in, const Sink& out);

// Deflate64: deflate with a 64 KiB window, length code 285 = 3 + 16 extra bits, and
// distance codes 30 and 31. Throws CorruptData.
void inflate64(ChunkSource& in, const Sink& out);

}  // namespace zip
