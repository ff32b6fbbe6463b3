/*
 * Turns one entry's compressed bytes back into its plain bytes. decode() picks a routine by the
 * ZIP method number. Each routine pulls pieces from the ChunkSource, runs them through its codec
 * and passes every block of output to the Sink as soon as it exists. Deflate, bzip2, LZMA, XZ and
 * Zstandard use the library functions from codecs.hpp, which decode into a 256 KiB buffer per
 * call, so memory does not grow with entry size. Stored entries are copied piece by piece, and
 * Deflate64 goes to inflate64. The library-backed routines throw CorruptData on malformed data, or
 * when input runs out before the codec reports the end of its stream.
 */
#include "intake/zip/methods.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "intake/zip/codecs.hpp"

namespace zip {

namespace {

constexpr size_t kOut = 256 * 1024;
// XZ and LZMA streams name their dictionary; this is far above what any preset needs.
constexpr uint64_t kXzMemLimit = 512ull << 20;

// Shared by every library-backed routine for input that ends before the codec has seen its
// stream's end.
[[noreturn]] void truncated() { throw CorruptData("unexpected end of compressed data"); }

void copy_stored(ChunkSource& in, const Sink& out) {
    for (auto piece = in.next(); !piece.empty(); piece = in.next()) out(piece.data(), piece.size());
}

// windowBits -15 selects raw deflate with no zlib header or checksum, which is how ZIP stores it.
// The guard runs inflateEnd on every exit, including a throw from the Sink.
void inflate_raw(ChunkSource& in, const Sink& out) {
    const codecs::Zlib& zlib = codecs::zlib();
    z_stream z{};
    if (zlib.inflate_init2(&z, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
        throw CorruptData("cannot start the deflate decoder");
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, zlib.inflate_end);
    std::vector<uint8_t> buf(kOut);
    bool eof = false;
    for (;;) {
        // New input is fetched only once the previous piece is used up. An empty piece sets eof,
        // and after that inflate keeps running on whatever it still holds.
        if (z.avail_in == 0 && !eof) {
            auto piece = in.next();
            z.next_in = const_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(piece.size());
            eof = piece.empty();
        }
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        int rc = zlib.inflate(&z, Z_NO_FLUSH);
        size_t n = buf.size() - z.avail_out;
        if (n) out(buf.data(), n);
        if (rc == Z_STREAM_END) return;
        // Z_BUF_ERROR, or Z_OK with no output, means no progress. That is expected while more
        // input can arrive, but once the source is empty the stream was cut short.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && n == 0)) {
            if (eof) truncated();
            continue;
        }
        if (rc != Z_OK) throw CorruptData(std::string("deflate: ") + (z.msg ? z.msg : "invalid data"));
    }
}

void bunzip(ChunkSource& in, const Sink& out) {
    const codecs::Bzip2& bz = codecs::bzip2();
    bz_stream b{};
    std::vector<uint8_t> buf(kOut);
    bool eof = false;
    // Gives the decoder a new piece only when it has consumed the last one and the source is not
    // yet exhausted.
    auto feed = [&] {
        if (b.avail_in || eof) return;
        auto piece = in.next();
        b.next_in = const_cast<char*>(reinterpret_cast<const char*>(piece.data()));
        b.avail_in = static_cast<unsigned>(piece.size());
        eof = piece.empty();
    };
    // bzip2 streams may be concatenated (parallel compressors write one per block group).
    do {
        // The arguments (0, 0) ask for no diagnostic output and the normal, not small-memory,
        // decoder. Each concatenated stream gets its own init, and its own guard that ends it.
        if (bz.decompress_init(&b, 0, 0) != BZ_OK) throw CorruptData("cannot start the bzip2 decoder");
        std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&b, bz.decompress_end);
        for (;;) {
            feed();
            b.next_out = reinterpret_cast<char*>(buf.data());
            b.avail_out = static_cast<unsigned>(buf.size());
            int rc = bz.decompress(&b);
            size_t n = buf.size() - b.avail_out;
            if (n) out(buf.data(), n);
            if (rc == BZ_STREAM_END) break;
            if (rc != BZ_OK) throw CorruptData("bzip2: invalid data (code " + std::to_string(rc) + ")");
            if (eof && n == 0) truncated();
        }
        // Once one stream has ended, leftover input or a further non-empty piece means another
        // stream follows, so the loop starts a fresh decoder. An exhausted source ends the loop.
        feed();
    } while (b.avail_in > 0);
}

std::string lzma_text(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_MEMLIMIT_ERROR: return "needs more memory than allowed";
        case LZMA_FORMAT_ERROR: return "not in the expected format";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_DATA_ERROR: return "invalid data";
        case LZMA_BUF_ERROR: return "unexpected end of compressed data";
        default: return "error " + std::to_string(static_cast<int>(rc));
    }
}

// Shared by the LZMA and XZ paths. Once the source is empty the call switches to LZMA_FINISH,
// which tells liblzma that no more input comes; the concatenated XZ decoder needs this to report
// its end.
void run_lzma(lzma_stream& s, ChunkSource& in, const Sink& out, const char* what) {
    std::vector<uint8_t> buf(kOut);
    bool eof = false;
    for (;;) {
        if (s.avail_in == 0 && !eof) {
            auto piece = in.next();
            s.next_in = piece.data();
            s.avail_in = piece.size();
            eof = piece.empty();
        }
        s.next_out = buf.data();
        s.avail_out = buf.size();
        lzma_ret rc = codecs::lzma().code(&s, eof ? LZMA_FINISH : LZMA_RUN);
        size_t n = buf.size() - s.avail_out;
        if (n) out(buf.data(), n);
        if (rc == LZMA_STREAM_END) return;
        if (rc != LZMA_OK) throw CorruptData(std::string(what) + ": " + lzma_text(rc));
        if (eof && n == 0) truncated();
    }
}

// ZIP's LZMA: version (2 bytes), properties size (2 bytes, 5), properties, raw LZMA1 data.
void unlzma(ChunkSource& in, uint64_t size, const Sink& out) {
    // The 9-byte header may be split over several pieces. piece keeps the unread remainder of the
    // last piece read, for Rest to hand on.
    uint8_t head[9];
    size_t have = 0;
    std::span<const uint8_t> piece;
    while (have < sizeof head) {
        piece = in.next();
        if (piece.empty()) truncated();
        size_t k = std::min(piece.size(), sizeof head - have);
        std::memcpy(head + have, piece.data(), k);
        have += k;
        piece = piece.subspan(k);
    }
    // Bytes 2 and 3 hold the properties size, little-endian; only the 5-byte LZMA1 properties are
    // accepted.
    if ((head[2] | head[3] << 8) != 5) throw CorruptData("LZMA: unexpected properties size");

    const codecs::Lzma& lz = codecs::lzma();
    lzma_options_lzma* opt = nullptr;
    lzma_filter props{LZMA_FILTER_LZMA1, nullptr};
    if (lz.properties_decode(&props, nullptr, head + 4, 5) != LZMA_OK) throw CorruptData("LZMA: invalid properties");
    opt = static_cast<lzma_options_lzma*>(props.options);
    // Frees the options that properties_decode allocated, on every exit. The clamp below works
    // like this: a 1000-byte entry whose header asks for a 64 MiB dictionary gets the library's
    // minimum dictionary instead. Only entries larger than 512 MiB can reach the limit check.
    std::unique_ptr<lzma_options_lzma, void (*)(lzma_options_lzma*)> own(opt, [](lzma_options_lzma* p) { free(p); });
    // A dictionary larger than the entry is never used; do not let the header make us allocate it.
    opt->dict_size = static_cast<uint32_t>(std::clamp<uint64_t>(opt->dict_size, LZMA_DICT_SIZE_MIN,
                                                                std::max<uint64_t>(size, LZMA_DICT_SIZE_MIN)));
    // The dictionary is allocated whole: hold it to the bound the XZ decoder has.
    if (opt->dict_size > kXzMemLimit)
        throw CorruptData("LZMA: dictionary of " + std::to_string(opt->dict_size) + " bytes is larger than " +
                          std::to_string(kXzMemLimit) + " bytes");
    // Known size, end marker allowed: ZIP writers do either.
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // The declared size, split into the two 32-bit halves that LZMA1EXT takes, lets a stream
    // without an end marker stop after exactly that many bytes.
    opt->ext_size_low = static_cast<uint32_t>(size);
    opt->ext_size_high = static_cast<uint32_t>(size >> 32);
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, opt}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret rc = lz.raw_decoder(&s, chain);
    if (rc != LZMA_OK) throw CorruptData("LZMA: " + lzma_text(rc));
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lz.end);

    // The rest of the first piece, then the source.
    struct Rest : ChunkSource {
        std::span<const uint8_t> first;
        ChunkSource& src;
        Rest(std::span<const uint8_t> f, ChunkSource& s) : first(f), src(s) {}
        std::span<const uint8_t> next() override {
            // Returns the header's leftover bytes exactly once, since exchange leaves first empty,
            // and then defers to the real source. An empty leftover goes straight to the source.
            if (!first.empty()) return std::exchange(first, {});
            return src.next();
        }
    } rest(piece, in);
    run_lzma(s, rest, out, "LZMA");
}

// The same 512 MiB memory limit applies here. LZMA_CONCATENATED accepts several .xz streams back
// to back, which is why run_lzma must signal LZMA_FINISH.
void unxz(ChunkSource& in, const Sink& out) {
    const codecs::Lzma& lz = codecs::lzma();
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret rc = lz.stream_decoder(&s, kXzMemLimit, LZMA_CONCATENATED);
    if (rc != LZMA_OK) throw CorruptData("XZ: " + lzma_text(rc));
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lz.end);
    run_lzma(s, in, out, "XZ");
}

// pending is what ZSTD_decompressStream returns: 0 once a frame is fully decoded and flushed,
// otherwise more work remains.
void unzstd(ChunkSource& in, const Sink& out) {
    const codecs::Zstd& zs = codecs::zstd();
    std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> d(zs.create_dstream(), zs.free_dstream);
    if (!d) throw CorruptData("cannot start the Zstandard decoder");
    std::vector<uint8_t> buf(kOut);
    size_t pending = 1;  // 0 once a frame is complete
    bool any = false;
    for (auto piece = in.next(); !piece.empty(); piece = in.next()) {
        ZSTD_inBuffer ib{piece.data(), piece.size(), 0};
        // Each piece is fed until the decoder has consumed all of it, with the output buffer reset
        // for every call.
        while (ib.pos < ib.size) {
            ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
            pending = zs.decompress_stream(d.get(), &ob, &ib);
            if (zs.is_error(pending)) throw CorruptData(std::string("Zstandard: ") + zs.error_name(pending));
            if (ob.pos) out(buf.data(), ob.pos);
            any = true;
        }
    }
    // Flush what the decoder still holds for a finished input.
    for (;;) {
        // With no input the decoder can only emit what it still buffers. If it is still pending
        // and produces nothing, the input ended inside a frame.
        ZSTD_inBuffer ib{nullptr, 0, 0};
        ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
        if (pending == 0) break;
        pending = zs.decompress_stream(d.get(), &ob, &ib);
        if (zs.is_error(pending)) throw CorruptData(std::string("Zstandard: ") + zs.error_name(pending));
        if (ob.pos) out(buf.data(), ob.pos);
        if (ob.pos == 0 && pending != 0) truncated();
    }
    // A source with no bytes at all contained no frame, so it is reported as truncated rather than
    // as an empty entry.
    if (!any) truncated();
}

}  // namespace

// Accepts exactly the methods that decode() has a case for.
bool is_supported_method(uint16_t m) {
    return m == kStored || m == kDeflate || m == kDeflate64 || m == kBzip2 || m == kLzma || m == kZstd || m == kXz;
}

// uncompressed_size is passed only to the LZMA path; every other method finds its end from the
// data itself.
void decode(uint16_t method, uint64_t size, ChunkSource& in, const Sink& out) {
    switch (method) {
        case kStored: return copy_stored(in, out);
        case kDeflate: return inflate_raw(in, out);
        case kDeflate64: return inflate64(in, out);
        case kBzip2: return bunzip(in, out);
        case kLzma: return unlzma(in, size, out);
        case kZstd: return unzstd(in, out);
        case kXz: return unxz(in, out);
        default: throw CorruptData("unsupported method " + std::to_string(method));
    }
}

}  // namespace zip
