#pragma once
// Buffered sequential reads of one byte range of an open file (internal to the ZIP reader).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/error.hpp"

namespace zip {

// Compressed data that is malformed; the reader adds which entry it came from.
class CorruptData : public support::Error {
public:
    using Error::Error;
};

// Hands out the bytes of a range piece by piece.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // The next piece; empty once the range is exhausted.
    virtual std::span<const uint8_t> next() = 0;
};

class RangeReader : public ChunkSource {
public:
    RangeReader(int fd, uint64_t offset, uint64_t length, size_t buffer_size);
    std::span<const uint8_t> next() override;
    // Copies exactly n bytes; a range that ends first throws "Corrupt ZIP archive (truncated: ...)".
    void read_exact(void* dst, size_t n);
    uint64_t remaining() const { return left_ + (len_ - pos_); }

private:
    void refill();

    int fd_;
    uint64_t offset_;  // file position of the next unbuffered byte
    uint64_t left_;    // bytes of the range not yet buffered
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, len_ = 0;
};

}  // namespace zip
