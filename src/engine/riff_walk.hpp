#pragma once
// Inside the RIFF reader: the walk over a file's chunk headers that every reader shares, and the
// block reader that serves it from one read of 16 KiB at a time. Not for use outside engine/.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/bytes.hpp"
#include "engine/riff.hpp"
#include "support/error.hpp"

namespace riff::detail {

using chunks::bytes::get_u32;

inline std::string unfinished(const std::string& path, const std::string& what) {
    return "Unfinished WAV header in " + path + ": " + what;
}

// One more chunk of the file at `path`, bounded: "Too many chunks in {path}: more than {max}".
inline void count_chunk(size_t& count, const std::string& path) {
    if (++count > max_chunks)
        throw support::Error("Too many chunks in " + path + ": more than " + std::to_string(max_chunks));
}

// Whether `file` from `at` to its end holds only what may follow an ID3v1 or ID3v2 tag or the
// chunks of a tail: at most 3 bytes, or zero bytes (not when `zeros_may_be_audio`).
template <typename File>
bool is_padding(const File& file, uint64_t at, bool zeros_may_be_audio) {
    const uint64_t end = file.size();
    if (end - at <= 3) return true;
    if (zeros_may_be_audio || end - at > max_zero_tail) return false;
    // Small reads first: what is not padding mostly shows in its first bytes.
    uint8_t block[16 * 1024];
    for (size_t want = 64; at < end; want = std::min(want * 2, sizeof block)) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want, end - at));
        file.read_at(at, block, n);
        for (size_t i = 0; i < n; ++i)
            if (block[i] != 0) return false;
        at += n;
    }
    return true;
}

// Whether `file` from `at` to its end is an ID3v2 tag, then an ID3v1 tag, then padding (each
// part optional, as read_riff describes).
template <typename File>
bool is_tags_and_padding(const File& file, uint64_t at, bool zeros_may_be_audio) {
    const uint64_t end = file.size();
    uint8_t h[10];
    bool have = false;  // whether `h` holds the bytes at `at`
    if (end - at >= 10) {
        file.read_at(at, h, 10);
        have = true;
        const bool synchsafe = (h[6] | h[7] | h[8] | h[9]) < 0x80;
        if (std::memcmp(h, "ID3", 3) == 0 && h[3] >= 2 && h[3] <= 4 && h[4] != 0xFF && synchsafe) {
            const uint64_t body = uint64_t{h[6]} << 21 | uint64_t{h[7]} << 14 | uint64_t{h[8]} << 7 | h[9];
            const bool footer = h[3] == 4 && (h[5] & 0x10) != 0;
            const uint64_t length = 10 + body + (footer ? 10 : 0);
            if (length <= end - at) {
                if (footer) {
                    file.read_at(at + 10 + body, h, 3);
                    if (std::memcmp(h, "3DI", 3) != 0) return false;
                }
                at += length;
                have = false;
                zeros_may_be_audio = false;
            }
        }
    }
    if (end - at >= 128) {
        if (!have) file.read_at(at, h, 3);
        if (std::memcmp(h, "TAG", 3) == 0) {
            at += 128;
            zeros_may_be_audio = false;
        }
    }
    return is_padding(file, at, zeros_may_be_audio);
}

// Whether the bytes of `file` from `at` to its end, after the end its sizes declare, are a tail
// that read_riff drops rather than audio the header never counted. `audio` tells whether the
// declared chunks hold any; `count` counts the chunks of the file, bounded as walk bounds it.
template <typename File>
bool is_droppable_tail(const File& file, uint64_t at, bool audio, size_t& count, const std::string& path) {
    const uint64_t end = file.size();
    bool zeros_may_be_audio = !audio;
    uint8_t word[8];
    while (true) {
        if (is_tags_and_padding(file, at, zeros_may_be_audio)) return true;
        if (end - at < 8) return false;
        file.read_at(at, word, 8);
        // The take's own chunks beyond the declared end are its audio or what describes it.
        if (std::memcmp(word, "data", 4) == 0 || std::memcmp(word, "fmt ", 4) == 0) return false;
        for (int i = 0; i < 4; ++i)
            if (word[i] < 0x20 || word[i] > 0x7E) return false;
        const uint64_t size = get_u32(word + 4);
        if (size > end - at - 8) return false;
        count_chunk(count, path);
        at += 8 + size;
        if (size % 2 == 1 && at < end) at += 1;
        zeros_may_be_audio = false;
    }
}

// Walks the chunk headers of `file`, checking every size against the file, and hands each
// chunk (id, body offset, body size) to `on_chunk`. Throws read_riff's errors.
template <typename File, typename OnChunk>
void walk(const File& file, const std::string& path, OnChunk&& on_chunk) {
    const uint64_t file_size = file.size();
    uint8_t word[8];

    file.read_at(0, word, 4);
    if (std::memcmp(word, "RIFF", 4) != 0) throw support::Error("Not a RIFF file: " + path);
    file.read_at(4, word, 4);
    const uint64_t riff_size = get_u32(word);
    file.read_at(8, word, 4);
    if (std::memcmp(word, "WAVE", 4) != 0) throw support::Error("Not a WAVE file: " + path);

    uint64_t at = 12;       // where the next read starts in the file
    uint64_t position = 4;  // the counter compared with the RIFF size
    size_t count = 0;
    // The last "data" chunk read: a chunk cut short after it means its size lags its audio.
    std::optional<std::pair<uint64_t, uint64_t>> data;  // body offset, declared size
    bool audio = false;                                  // a "data" chunk of one byte or more
    auto cut_short = [&]() -> support::Error {
        if (!data) return support::Error(unexpected_eof_text);
        return support::Error(unfinished(path, "the data chunk declares " + std::to_string(data->second) +
                                                   " bytes but " + std::to_string(file_size - data->first) +
                                                   " bytes follow it"));
    };
    while (riff_size > 4 && position < riff_size) {
        if (file_size < at || file_size - at < 4) break;  // no further chunk id: the list ends here
        if (file_size - at < 8) throw cut_short();
        file.read_at(at, word, 8);
        const uint64_t size = get_u32(word + 4);
        at += 8;
        // Check the claimed size against what the file holds before reserving anything.
        if (size > file_size - at) throw cut_short();
        count_chunk(count, path);
        if (std::memcmp(word, "data", 4) == 0) {
            data.emplace(at, size);
            audio = audio || size > 0;
        }
        on_chunk(word, at, size);
        at += size;
        position += 8 + size;
        if (size % 2 == 1) {
            position += 1;
            if (at < file_size) at += 1;  // a missing last pad byte is accepted
        }
    }
    // Bytes beyond what the sizes declare are audio a recorder never accounted for, unless they
    // are a tail that editors and taggers append: reading the file as the shorter one it claims
    // to be would lose that audio.
    const uint64_t accounted = std::max(at, 8 + std::max<uint64_t>(riff_size, 4));
    if (file_size > accounted && !is_droppable_tail(file, accounted, audio, count, path))
        throw support::Error(unfinished(path, "its sizes account for " + std::to_string(accounted) +
                                                  " bytes but the file holds " + std::to_string(file_size)));
}

// The header reads of walk served from one block read at a time: a folder scan checks every
// take's header, and then each costs one open, one stat and (usually) one read. Reads as
// SourceFile::read_at does: exactly `n` bytes, or unexpected_eof_text, or the system's text.
class HeaderReader {
public:
    HeaderReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const { return size_; }
    // Serves another file from now on.
    void reset(int fd, uint64_t size) {
        fd_ = fd;
        size_ = size;
        at_ = 0;
        len_ = 0;
    }
    // The bytes of the last block read, and where they start in the file.
    std::string_view block() const { return {reinterpret_cast<const char*>(block_), len_}; }
    uint64_t block_at() const { return at_; }

    void read_at(uint64_t offset, void* dst, size_t n) const {
        if (offset < at_ || offset - at_ > len_ || n > len_ - (offset - at_)) fill(offset, n);
        std::memcpy(dst, block_ + (offset - at_), n);
    }

private:
    static constexpr size_t block_size = 16 * 1024;

    void fill(uint64_t offset, size_t n) const {
        if (n > block_size) throw support::Error("header read too large");  // walk reads words
        size_t got = 0;
        while (got < block_size) {
            const ssize_t r = ::pread(fd_, block_ + got, block_size - got, static_cast<off_t>(offset + got));
            if (r < 0) {
                if (errno == EINTR) continue;
                if (got >= n) break;  // what was asked for has arrived; the error can wait
                support::throw_errno();
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
            // The file's end as fstat saw it: the next read would only find it (a small take).
            if (got >= n && offset + got >= size_) break;
        }
        at_ = offset;
        len_ = got;
        if (got < n) throw support::Error(unexpected_eof_text);
    }

    int fd_;
    uint64_t size_;
    mutable uint64_t at_ = 0;
    mutable size_t len_ = 0;
    mutable uint8_t block_[block_size];
};

}  // namespace riff::detail
