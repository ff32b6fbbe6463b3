/*
 * Builds ZIP archives and a hand-made Deflate64 stream for tests. build_zip lays out each entry's
 * local header, name, body and optional data descriptor, collecting central directory records as
 * it goes. It then writes the directory and its end records, including the zip64 ones when asked.
 * compress picks the encoder for an entry's method, and entry specs can override the body, CRC and
 * size so that headers can disagree with data. deflate64_sample writes its stream bit by bit
 * through BitWriter.
 */
#include "zip_builder.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <stdexcept>
#include <zlib.h>
#include <zstd.h>

namespace testsupport {

namespace {

void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}

std::string deflate_raw(const std::string& data) {
    z_stream z{};
    // Window bits of -15 make zlib write raw deflate, without the zlib header and checksum, which
    // a ZIP body does not carry.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // The buffer is sized by deflateBound so that a single Z_FINISH call completes the stream; any
    // result other than Z_STREAM_END throws.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string bzip2(const std::string& data) {
    // Output room is the input plus 1% plus 600 bytes, and len comes back as the number of bytes
    // written.
    unsigned len = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
    std::string out(len, '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2");
    out.resize(len);
    return out;
}

std::string lzma_zip(const std::string& data, bool end_marker) {
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 6);
    // Without an end marker, the LZMA1EXT filter is given the exact uncompressed size through
    // ext_size.
    lzma_filter f{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt};
    if (!end_marker) {
        opt.ext_size_low = static_cast<uint32_t>(data.size());
        opt.ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(data.size()) >> 32);
    }
    uint8_t props[5];
    // The five property bytes are encoded from a plain LZMA1 filter over the same options.
    lzma_filter pf{LZMA_FILTER_LZMA1, &opt};
    if (lzma_properties_encode(&pf, props) != LZMA_OK) throw std::runtime_error("lzma props");
    lzma_filter chain[2] = {f, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, chain) != LZMA_OK) throw std::runtime_error("lzma encoder");
    std::string body(data.size() + data.size() / 2 + 1024, '\0');
    s.next_in = reinterpret_cast<const uint8_t*>(data.data());
    s.avail_in = data.size();
    s.next_out = reinterpret_cast<uint8_t*>(body.data());
    s.avail_out = body.size();
    if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma");
    body.resize(s.total_out);
    lzma_end(&s);
    std::string out;
    out.push_back(16);  // LZMA SDK version the header claims: 16.4
    out.push_back(4);
    // After the two version bytes come the properties length (5), the properties and then the raw
    // stream.
    put16(out, 5);
    out.append(reinterpret_cast<const char*>(props), 5);
    return out + body;
}

std::string xz(const std::string& data) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    size_t pos = 0;
    // The output is sized by lzma_stream_buffer_bound, and pos returns the number of bytes
    // written.
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
    out.resize(pos);
    return out;
}

std::string zstd(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return out;
}

// Deflate bit writer: fields LSB first, Huffman codes MSB first.
struct BitWriter {
    std::string out;
    uint32_t acc = 0;
    int n = 0;
    // Values enter least significant bit first, filling each byte from its low bit, and a byte is
    // flushed as soon as eight bits are in. bits(1,1) then bits(1,2) leaves acc 0b011 with n = 3.
    void bits(uint32_t v, int count) {
        for (int i = 0; i < count; ++i) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out.push_back(static_cast<char>(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    void code(uint32_t c, int len) {
        // Huffman codes are sent top bit first, one bit at a time.
        for (int i = len - 1; i >= 0; --i) bits((c >> i) & 1u, 1);
    }
    void align() {
        // Pads the current byte with zero bits, and does nothing on a byte boundary.
        if (n) bits(0, 8 - n);
    }
    void literal_or_length(int sym) {
        // This is the fixed literal/length code: 0–143 use 8 bits from 0x30, 144–255 use 9 bits
        // from 0x190, 256–279 use 7 bits from 0, and the rest use 8 bits from 0xC0. 'Z' (90) is
        // 0x8A in 8 bits, and end of block (256) is seven zero bits.
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + (sym - 144), 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xC0 + (sym - 280), 8);
    }
};

}  // namespace

std::string compress(uint16_t method, const std::string& data, bool lzma_end_marker) {
    // The numbers are ZIP method ids; any method without an encoder here throws.
    switch (method) {
        case 0: return data;
        case 8: return deflate_raw(data);
        case 12: return bzip2(data);
        case 14: return lzma_zip(data, lzma_end_marker);
        case 93: return zstd(data);
        case 95: return xz(data);
        default: throw std::runtime_error("compress: no encoder for method " + std::to_string(method));
    }
}

std::string build_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& o) {
    std::string out = o.prefix;
    std::string cd;
    // Offsets are counted from the end of the prefix, so the first entry records offset 0 even
    // after a 100-byte prefix.
    const uint64_t base = o.prefix.size();
    for (const auto& e : entries) {
        // raw replaces the compressed body verbatim. The CRC is computed over the uncompressed
        // data unless overridden, and declared_size replaces its length.
        std::string body = e.raw ? *e.raw : compress(e.method, e.data);
        uint32_t crc = e.crc ? *e.crc : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        uint64_t usize = e.declared_size ? *e.declared_size : e.data.size();
        uint64_t csize = body.size();
        uint64_t offset = out.size() - base;
        // Bit 0 marks encryption, bit 3 a data descriptor, and 0x800 UTF-8 names.
        uint16_t flags = static_cast<uint16_t>((e.encrypted ? 1 : 0) | (e.data_descriptor ? 8 : 0) | 0x800);
        if (e.method == 14) flags |= 2;  // end marker present
        std::string extra64;
        // The zip64 extra field has id 1 and 24 bytes: uncompressed size, compressed size and
        // offset, in that order.
        if (o.zip64) {
            put16(extra64, 1);
            put16(extra64, 24);
            put64(extra64, usize);
            put64(extra64, csize);
            put64(extra64, offset);
        }

        std::string lh;
        put32(lh, 0x04034b50);
        put16(lh, o.zip64 ? 45 : 20);
        put16(lh, flags);
        put16(lh, e.method);
        put16(lh, 0);
        put16(lh, 0x21);
        // With a data descriptor the local CRC is zero and the real one follows the body. The
        // local sizes are zeroed too, except under zip64, where they stay 0xFFFFFFFF.
        put32(lh, e.data_descriptor ? 0 : crc);
        uint32_t c32 = o.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(csize);
        uint32_t u32v = o.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(usize);
        put32(lh, e.data_descriptor && !o.zip64 ? 0 : c32);
        put32(lh, e.data_descriptor && !o.zip64 ? 0 : u32v);
        put16(lh, static_cast<uint32_t>(e.name.size()));
        // The local extra keeps the first 20 bytes of the zip64 field (id, length and both sizes)
        // with its length set to 16; the offset goes only in the central record.
        std::string local_extra = o.zip64 ? extra64.substr(0, 20) : "";
        if (o.zip64) local_extra[2] = 16;  // local field: sizes only
        put16(lh, static_cast<uint32_t>(local_extra.size()));
        out += lh + e.name + local_extra + body;
        if (e.data_descriptor) {
            put32(out, 0x08074b50);
            put32(out, crc);
            // Under zip64 the descriptor carries 8-byte sizes, otherwise 4-byte ones.
            if (o.zip64) {
                put64(out, csize);
                put64(out, usize);
            } else {
                put32(out, static_cast<uint32_t>(csize));
                put32(out, static_cast<uint32_t>(usize));
            }
        }

        put32(cd, 0x02014b50);
        put16(cd, 0x0300 | 45);  // made by Unix
        put16(cd, o.zip64 ? 45 : 20);
        put16(cd, flags);
        put16(cd, e.method);
        put16(cd, 0);
        put16(cd, 0x21);
        put32(cd, crc);
        put32(cd, c32);
        put32(cd, u32v);
        put16(cd, static_cast<uint32_t>(e.name.size()));
        put16(cd, static_cast<uint32_t>(extra64.size()));
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        // The Unix mode goes in the high 16 bits of the external attributes.
        put32(cd, e.unix_mode << 16);
        put32(cd, o.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
        cd += e.name + extra64;
    }
    uint64_t cd_offset = out.size() - base;
    out += cd;
    if (o.zip64) {
        // The zip64 end record's size field of 44 counts the bytes after its first 12. The locator
        // that follows points back to this record and gives a disk count of 1.
        uint64_t end64 = out.size() - base;
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, cd.size());
        put64(out, cd_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, end64);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Under zip64 the count, size and offset are set to their maximum values, so a reader takes
    // them from the zip64 records; otherwise the count is capped at 0xFFFF.
    uint32_t n16 = o.zip64 ? 0xFFFF : static_cast<uint32_t>(std::min<size_t>(entries.size(), 0xFFFF));
    put16(out, n16);
    put16(out, n16);
    put32(out, o.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cd.size()));
    put32(out, o.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cd_offset));
    put16(out, static_cast<uint32_t>(o.comment.size()));
    out += o.comment;
    return out;
}

// Builds a two-block stream: stored history, then a fixed-code block. The second block uses length
// symbol 285 with 16 extra bits on base 3, and distance codes 30 and 31 with 14 extra bits.
// expected accumulates the bytes a decoder must produce.
Deflate64Sample deflate64_sample() {
    Deflate64Sample s;
    BitWriter w;
    // Block 1, stored: 60000 bytes of history.
    std::string history(60000, '\0');
    uint32_t x = 12345;
    for (auto& c : history) {
        // A linear congruential generator with a fixed seed makes the same history on every run.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    // Stored block header: BFINAL 0, BTYPE 00, padding to a byte, then LEN and its complement
    // NLEN.
    w.bits(0, 1);
    w.bits(0, 2);
    w.align();
    w.bits(60000, 16);
    w.bits(~60000u & 0xFFFF, 16);
    w.out += history;
    s.expected = history;

    // Block 2, fixed codes, final.
    w.bits(1, 1);
    // BFINAL 1, BTYPE 01 selects fixed Huffman codes.
    w.bits(1, 2);
    auto match = [&](int len_sym, uint32_t len_extra, int len_bits, uint32_t len, int dist_sym, uint32_t dist_extra,
                     int dist_bits, uint32_t dist) {
        w.literal_or_length(len_sym);
        w.bits(len_extra, len_bits);
        w.code(static_cast<uint32_t>(dist_sym), 5);
        w.bits(dist_extra, dist_bits);
        // Bytes are copied one at a time from dist back, so a length longer than its distance
        // repeats bytes just written, as the 65538-byte match from 32769 back needs.
        for (uint32_t k = 0; k < len; ++k) s.expected.push_back(s.expected[s.expected.size() - dist]);
    };
    // Length 1003 from 49253 back lies within the 60000 bytes of history.
    match(285, 1000, 16, 3 + 1000, 31, 100, 14, 49153 + 100);    // long length, distance code 31
    match(285, 65535, 16, 3 + 65535, 30, 0, 14, 32769);          // longest match, overlapping, code 30
    w.literal_or_length('Z');
    s.expected.push_back('Z');
    // Length symbol 265 with one extra bit gives 11 + 1 = 12, and distance code 29 with 8191 gives
    // 32768.
    match(265, 1, 1, 12, 29, 8191, 13, 24577 + 8191);            // plain deflate codes still work
    w.literal_or_length(256);
    // After end of block, the last byte is padded with zero bits so the stream is whole bytes.
    w.align();
    s.stream = w.out;
    return s;
}

}  // namespace testsupport
