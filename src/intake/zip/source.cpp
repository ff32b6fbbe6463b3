/*
 * Reads one byte range of a file through a buffer. refill() fetches the next bufferful with pread,
 * next() hands out whatever is buffered, and read_exact() copies across refills. Both share pos_
 * and len_, so their calls can be mixed.
 */
#include "intake/zip/source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zip {

// The buffer never grows past the range length, and an empty range still gets one byte.
RangeReader::RangeReader(int fd, uint64_t offset, uint64_t length, size_t buffer_size)
    : fd_(fd), offset_(offset), left_(length), buf_(static_cast<size_t>(std::min<uint64_t>(buffer_size, std::max<uint64_t>(length, 1)))) {}

void RangeReader::refill() {
    pos_ = len_ = 0;
    if (left_ == 0) return;
    size_t want = static_cast<size_t>(std::min<uint64_t>(left_, buf_.size()));
    while (len_ < want) {
        // pread reads at offset_ without moving the descriptor's file position. Short reads loop,
        // and a zero return means the file ends inside the range.
        ssize_t n = ::pread(fd_, buf_.data() + len_, want - len_, static_cast<off_t>(offset_));
        if (n < 0) {
            if (errno == EINTR) continue;
            support::throw_errno();
        }
        if (n == 0) throw support::Error("Corrupt ZIP archive (truncated: unexpected end of file)");
        len_ += static_cast<size_t>(n);
        offset_ += static_cast<uint64_t>(n);
    }
    left_ -= len_;
}

std::span<const uint8_t> RangeReader::next() {
    if (pos_ == len_) refill();
    std::span<const uint8_t> out(buf_.data() + pos_, len_ - pos_);
    pos_ = len_;
    return out;
}

void RangeReader::read_exact(void* dst, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    while (n > 0) {
        if (pos_ == len_) {
            refill();
            if (len_ == 0) throw support::Error("Corrupt ZIP archive (truncated: central directory runs past its end)");
        }
        size_t k = std::min(n, len_ - pos_);
        std::memcpy(d, buf_.data() + pos_, k);
        pos_ += k;
        d += k;
        n -= k;
    }
}

}  // namespace zip
