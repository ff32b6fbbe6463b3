// Deflate64 ("enhanced deflate"): the deflate format with a 64 KiB window, length code 285
// meaning 3 + a 16-bit extra value, and distance codes 30 and 31. No packaged library
// decodes it, so this is our own inflater. Output is streamed through a buffer that keeps
// the last 64 KiB as history.
#include <array>
#include <cstring>
#include <vector>

#include "intake/zip/methods.hpp"

namespace zip {

namespace {

// This is the history the buffer keeps behind the write position. A match distance may reach back
// this far and no further, as checked in codes().
constexpr size_t kWindow = 65536;
// The longest match is length code 285 with all 16 extra bits set: 3 + 65535. room() keeps this
// much space free, so any single match, or a stored block of at most 65535 bytes, fits without a
// bounds check.
constexpr size_t kMaxMatch = 3 + 65535;
constexpr size_t kFlushAt = 1 << 20;  // bytes of new output collected before they go out
constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;

// Indexed by length symbol minus 257. The last entry is code 285, which here means 3 plus 16 extra
// bits (3 to 65538) instead of plain deflate's fixed 258.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Entries 30 and 31 are the Deflate64 additions. With their 14 extra bits they reach distances up
// to 65536, the whole window.
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Reads bits lowest first. Each byte is shifted into a 64-bit accumulator above the bits already
// held, so bit 0 is always the next bit of the stream. Because fill adds 8 bits only while fewer
// than 32 are held, at most 39 are ever held.
class Bits {
public:
    explicit Bits(ChunkSource& in) : in_(in) {}

    // The next n (<= 32) bits without consuming them; missing bits past the end read as 0.
    uint32_t peek(int n) {
        fill(n);
        return static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
    }
    void drop(int n) {
        // Peeking past the end pads with zero bits, so running out of data is detected only here,
        // when a caller consumes bits that were never read.
        if (n > count_) throw CorruptData("Deflate64: unexpected end of compressed data");
        buf_ >>= n;
        count_ -= n;
    }
    uint32_t take(int n) {
        if (n == 0) return 0;
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Discards the rest of a partly used byte; a stored block's length fields start on a byte
    // boundary.
    void align() { drop(count_ % 8); }
    int available() { fill(32); return count_; }

private:
    // A new piece is requested only when the current one is used up. The first empty piece sets
    // done_, so the source is never asked again.
    void fill(int n) {
        while (count_ < n) {
            if (pos_ == piece_.size()) {
                if (done_) return;
                piece_ = in_.next();
                pos_ = 0;
                if (piece_.empty()) {
                    done_ = true;
                    return;
                }
            }
            buf_ |= static_cast<uint64_t>(piece_[pos_++]) << count_;
            count_ += 8;
        }
    }

    ChunkSource& in_;
    std::span<const uint8_t> piece_;
    size_t pos_ = 0;
    bool done_ = false;
    uint64_t buf_ = 0;
    int count_ = 0;
};

// Canonical Huffman code: a table for codes up to kFastBits, counting for longer ones.
class Huffman {
public:
    // Counts the codes of each length, then checks that they fit. For example, three codes of
    // length 1 leave left = 2 - 3 = -1 and throw. Codes that leave slots unused are accepted.
    void build(const uint8_t* lengths, int n) {
        count_.fill(0);
        for (int i = 0; i < n; ++i) count_[lengths[i]]++;
        count_[0] = 0;
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - count_[len];
            if (left < 0) throw CorruptData("Deflate64: over-subscribed Huffman code");
        }
        std::array<uint16_t, kMaxBits + 2> offs{};
        // offs[len] is where the symbols of that length start in symbol_. symbol_ therefore ends
        // up sorted by length and then by symbol value, the canonical order the slow decoder
        // walks.
        for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count_[len];
        symbol_.assign(n, 0);
        for (int i = 0; i < n; ++i)
            if (lengths[i]) symbol_[offs[lengths[i]]++] = static_cast<uint16_t>(i);

        fast_.fill(0);
        uint32_t code = 0;
        std::array<uint32_t, kMaxBits + 1> next{};
        // next[len] is the first canonical code of each length. For lengths {2,1,3,3} the counts
        // are 1, 1, 2, giving first codes 0, 10 and 110.
        for (int len = 1; len <= kMaxBits; ++len) {
            code = (code + count_[len - 1]) << 1;
            next[len] = code;
        }
        for (int i = 0; i < n; ++i) {
            int len = lengths[i];
            if (len == 0 || len > kFastBits) continue;
            uint32_t c = next[len]++;
            uint32_t rev = 0;
            // Deflate sends a Huffman code from its top bit down, but Bits delivers the lowest bit
            // first, so the code is reversed before it indexes the table.
            for (int b = 0; b < len; ++b) rev |= ((c >> b) & 1u) << (len - 1 - b);
            // A code of len bits owns every slot whose low len bits match it, which is every
            // 2^len-th entry; a 3-bit code fills 128 of the 1024 slots. An entry packs the symbol
            // above a 4-bit length, and 0 means no short code matched.
            for (uint32_t k = rev; k < (1u << kFastBits); k += 1u << len)
                fast_[k] = static_cast<uint32_t>(i) << 4 | static_cast<uint32_t>(len);
        }
    }

    int decode(Bits& bits) const {
        // Peeking 10 bits near the end of the data is harmless. The padding zeros are consumed,
        // and so rejected by drop, only if the matched code is actually that long.
        uint32_t e = fast_[bits.peek(kFastBits)];
        if (e) {
            bits.drop(static_cast<int>(e & 15));
            return static_cast<int>(e >> 4);
        }
        // Longer code: walk the lengths one bit at a time.
        int code = 0, first = 0, index = 0;
        // code holds the bits read so far, top bit first. first is the first code of the current
        // length, and index is where that length's symbols start in symbol_. A code in [first,
        // first + count) is a match.
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>(bits.take(1));
            int count = count_[len];
            if (code - count < first) return symbol_[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        throw CorruptData("Deflate64: invalid Huffman code");
    }

private:
    std::array<uint16_t, kMaxBits + 1> count_{};
    std::vector<uint16_t> symbol_;
    std::array<uint32_t, 1u << kFastBits> fast_{};
};

class Inflater {
public:
    // Buffer layout: up to 64 KiB of history, then up to kFlushAt new bytes, then kMaxMatch bytes
    // of slack for the largest single write.
    Inflater(ChunkSource& in, const Sink& out) : bits_(in), out_(out), buf_(kWindow + kFlushAt + kMaxMatch) {}

    void run() {
        bool last = false;
        while (!last) {
            // Each block header is one final-block bit followed by two type bits. Output still
            // buffered after the final block goes out in the last flush.
            last = bits_.take(1) != 0;
            switch (bits_.take(2)) {
                case 0: stored(); break;
                case 1: fixed(); break;
                case 2: dynamic(); break;
                default: throw CorruptData("Deflate64: invalid block type");
            }
        }
        flush();
    }

private:
    void room() {
        // After a slide pos_ is 65536, and the next slide happens once pos_ passes 65536 +
        // 1048576. So each slide sends out about 1 MiB. sent_ is set to keep so the kept history
        // is not sent twice.
        if (pos_ + kMaxMatch <= buf_.size()) return;
        flush();
        // Keep the window's worth of history at the front.
        size_t keep = std::min(pos_, kWindow);
        std::memmove(buf_.data(), buf_.data() + pos_ - keep, keep);
        pos_ = sent_ = keep;
    }
    void flush() {
        if (pos_ > sent_) out_(buf_.data() + sent_, pos_ - sent_);
        sent_ = pos_;
    }

    void stored() {
        // One room() call covers the whole block, because len is at most 65535, below kMaxMatch.
        // Reading bytes through the bit reader works because align made it byte-aligned.
        bits_.align();
        uint32_t len = bits_.take(16), nlen = bits_.take(16);
        if (len != (~nlen & 0xFFFF)) throw CorruptData("Deflate64: stored block length check failed");
        room();
        for (uint32_t i = 0; i < len; ++i) buf_[pos_++] = static_cast<uint8_t>(bits_.take(8));
        total_ += len;
    }

    void fixed() {
        // The fixed codes are built once per Inflater and reused by later fixed blocks. All 32
        // distance codes get 5 bits, so codes 30 and 31 decode.
        if (!fixed_ready_) {
            uint8_t l[288];
            for (int i = 0; i < 144; ++i) l[i] = 8;
            for (int i = 144; i < 256; ++i) l[i] = 9;
            for (int i = 256; i < 280; ++i) l[i] = 7;
            for (int i = 280; i < 288; ++i) l[i] = 8;
            uint8_t d[32];
            std::memset(d, 5, sizeof d);
            fixed_len_.build(l, 288);
            fixed_dist_.build(d, 32);
            fixed_ready_ = true;
        }
        codes(fixed_len_, fixed_dist_);
    }

    void dynamic() {
        static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // HLIT, HDIST and HCLEN give how many literal/length, distance and code-length code
        // lengths follow.
        int nlen = static_cast<int>(bits_.take(5)) + 257;
        int ndist = static_cast<int>(bits_.take(5)) + 1;
        int ncode = static_cast<int>(bits_.take(4)) + 4;
        if (nlen > 286 + 2 || ndist > 32) throw CorruptData("Deflate64: bad code counts");
        uint8_t cl[19] = {};
        // The code-length code lengths arrive in this permuted order, and those not sent stay 0.
        for (int i = 0; i < ncode; ++i) cl[order[i]] = static_cast<uint8_t>(bits_.take(3));
        Huffman clh;
        clh.build(cl, 19);
        // Literal and distance lengths are read as one sequence, so a repeat may run from the last
        // literal lengths into the first distance lengths.
        uint8_t lengths[288 + 32] = {};
        int i = 0;
        while (i < nlen + ndist) {
            int sym = clh.decode(bits_);
            if (sym < 16) {
                lengths[i++] = static_cast<uint8_t>(sym);
                continue;
            }
            int rep;
            uint8_t v = 0;
            // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18
            // writes 11 to 138 zeros.
            if (sym == 16) {
                if (i == 0) throw CorruptData("Deflate64: repeat without a previous length");
                v = lengths[i - 1];
                rep = 3 + static_cast<int>(bits_.take(2));
            } else if (sym == 17) {
                rep = 3 + static_cast<int>(bits_.take(3));
            } else {
                rep = 11 + static_cast<int>(bits_.take(7));
            }
            // For example, with nlen + ndist = 300 and i = 295, an 18 asking for 11 zeros would
            // overrun and throws.
            if (i + rep > nlen + ndist) throw CorruptData("Deflate64: too many code lengths");
            while (rep--) lengths[i++] = v;
        }
        // Without a code for symbol 256 the block could never end.
        if (lengths[256] == 0) throw CorruptData("Deflate64: no end-of-block code");
        lit_.build(lengths, nlen);
        dist_.build(lengths + nlen, ndist);
        codes(lit_, dist_);
    }

    void codes(const Huffman& lit, const Huffman& dist) {
        for (;;) {
            // Symbols below 256 are literals, 256 ends the block, and 257 to 285 are lengths
            // followed by a distance code.
            int sym = lit.decode(bits_);
            if (sym < 256) {
                room();
                buf_[pos_++] = static_cast<uint8_t>(sym);
                ++total_;
                continue;
            }
            if (sym == 256) return;
            sym -= 257;
            if (sym >= 29) throw CorruptData("Deflate64: invalid length code");
            size_t len = kLenBase[sym] + bits_.take(kLenExtra[sym]);
            int ds = dist.decode(bits_);
            size_t d = kDistBase[ds] + bits_.take(kDistExtra[ds]);
            // A distance greater than total_ would reach before the first byte of output; one
            // greater than kWindow would reach beyond the history room() keeps.
            if (d > total_ || d > kWindow) throw CorruptData("Deflate64: distance too far back");
            room();
            uint8_t* p = buf_.data() + pos_;
            const uint8_t* s = p - d;
            // Byte by byte: a match may overlap the bytes it produces.
            for (size_t k = 0; k < len; ++k) p[k] = s[k];
            pos_ += len;
            total_ += len;
        }
    }

    Bits bits_;
    const Sink& out_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, sent_ = 0;
    uint64_t total_ = 0;
    bool fixed_ready_ = false;
    Huffman fixed_len_, fixed_dist_, lit_, dist_;
};

}  // namespace

void inflate64(ChunkSource& in, const Sink& out) { Inflater(in, out).run(); }

}  // namespace zip
