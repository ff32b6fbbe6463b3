#include "intake/zip/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"
#include "intake/zip/codecs.hpp"
#include "intake/zip/methods.hpp"
#include "intake/zip/source.hpp"

namespace zip {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50,
                   kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50;
constexpr size_t kEndSize = 22, kLocator64Size = 20, kEnd64Size = 56, kCentralSize = 46, kLocalSize = 30;
constexpr size_t kMaxComment = 0xFFFF;
// The directory is parsed in a stream, but its records are kept: this bounds that memory.
constexpr uint64_t kMaxCentralDirectory = 64ull << 20;
constexpr size_t kPiece = 1 << 20;
constexpr const char* kUnexpectedEnd = "Corrupt ZIP archive (truncated: unexpected end of file)";

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16; }
uint64_t u64(const uint8_t* p) { return u32(p) | static_cast<uint64_t>(u32(p + 4)) << 32; }

std::string shown(const std::string& name) { return "`" + support::unicode::lossy_utf8(name) + "`"; }

void pread_exact(int fd, void* dst, size_t n, uint64_t offset, const char* truncated) {
    auto* d = static_cast<uint8_t*>(dst);
    while (n > 0) {
        ssize_t k = ::pread(fd, d, n, static_cast<off_t>(offset));
        if (k < 0) {
            if (errno == EINTR) continue;
            support::throw_errno();
        }
        if (k == 0) throw support::Error(truncated);
        d += k;
        n -= static_cast<size_t>(k);
        offset += static_cast<uint64_t>(k);
    }
}

struct EndRecord {
    uint64_t position = 0;  // of the record that ends the directory (ZIP64 record when present)
    uint64_t entries = 0;
    uint64_t cd_size = 0;
    uint64_t cd_offset = 0;
};

// Where the classic end record starts in the file's last `tail` bytes, -1 when none does. The
// record whose comment ends the file wins; else the last plausible one (trailing bytes).
long end_record_in_tail(const std::vector<uint8_t>& buf, size_t tail) {
    for (int pass = 0; pass < 2; ++pass) {
        for (long i = static_cast<long>(tail) - static_cast<long>(kEndSize); i >= 0; --i) {
            const uint8_t* p = buf.data() + i;
            if (u32(p) != kEndSig) continue;
            uint64_t end = static_cast<uint64_t>(i) + kEndSize + u16(p + 20);
            if (pass == 0 ? end == tail : end <= tail) return i;
        }
    }
    return -1;
}

// No end record: a file that starts like a ZIP lost its end, anything else is not one.
[[noreturn]] void throw_no_end_record(int fd, uint64_t file_size) {
    uint8_t head[4] = {};
    bool local = file_size >= 4 && ::pread(fd, head, 4, 0) == 4 && u32(head) == kLocalSig;
    throw support::Error(local ? "Corrupt ZIP archive (truncated: no end of central directory record)"
                               : "Not a ZIP archive, or an invalid one (no end of central directory record)");
}

// Reads into `e64` the ZIP64 end record that the locator `loc` (read at `expected`, where the
// record should end) points to; returns where the record starts.
uint64_t read_end64(int fd, const uint8_t* loc, uint64_t expected, uint8_t (&e64)[kEnd64Size]) {
    if (u32(loc + 16) > 1) throw support::Error("Multi-disk ZIP archives are not supported");
    uint64_t at = u64(loc + 8);
    // Data prepended to the archive shifts every offset; the record must then sit
    // where the locator is, and its stated offset tells the shift.
    if (at > expected || expected - at < kEnd64Size) throw support::Error("Corrupt ZIP archive (bad ZIP64 end of central directory locator)");
    pread_exact(fd, e64, sizeof e64, at, kUnexpectedEnd);
    if (u32(e64) != kEnd64Sig) {
        // Try the record right before the locator (archive with prepended data).
        if (expected < kEnd64Size) throw support::Error("Corrupt ZIP archive (ZIP64 end of central directory record missing)");
        at = expected - kEnd64Size;
        pread_exact(fd, e64, sizeof e64, at, kUnexpectedEnd);
        if (u32(e64) != kEnd64Sig) throw support::Error("Corrupt ZIP archive (ZIP64 end of central directory record missing)");
    }
    return at;
}

EndRecord find_end(int fd, uint64_t file_size) {
    size_t tail = static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + kMaxComment));
    std::vector<uint8_t> buf(tail);
    pread_exact(fd, buf.data(), tail, file_size - tail, kUnexpectedEnd);
    uint64_t base = file_size - tail;

    const long found = end_record_in_tail(buf, tail);
    if (found < 0) throw_no_end_record(fd, file_size);
    const uint8_t* p = buf.data() + found;
    EndRecord r;
    r.position = base + static_cast<uint64_t>(found);
    uint16_t disk = u16(p + 4), cd_disk = u16(p + 6);
    r.entries = u16(p + 10);
    r.cd_size = u32(p + 12);
    r.cd_offset = u32(p + 16);

    // A ZIP64 locator sits right before the classic record.
    if (r.position >= kLocator64Size) {
        uint8_t loc[kLocator64Size];
        const uint64_t locator = r.position - kLocator64Size;
        pread_exact(fd, loc, sizeof loc, locator, kUnexpectedEnd);
        if (u32(loc) == kLocator64Sig) {
            uint8_t e64[kEnd64Size];
            r.position = read_end64(fd, loc, locator, e64);
            disk = static_cast<uint16_t>(std::min<uint32_t>(u32(e64 + 16), 0xFFFF));
            cd_disk = static_cast<uint16_t>(std::min<uint32_t>(u32(e64 + 20), 0xFFFF));
            r.entries = u64(e64 + 32);
            r.cd_size = u64(e64 + 40);
            r.cd_offset = u64(e64 + 48);
        }
    }
    if (disk != 0 || cd_disk != 0) throw support::Error("Multi-disk ZIP archives are not supported");
    return r;
}

// Applies the ZIP64 extended-information extra field to the values saturated at 0xFFFFFFFF.
void apply_zip64(Entry& e, const uint8_t* extra, size_t len, bool need_u, bool need_c, bool need_o) {
    size_t i = 0;
    while (i + 4 <= len) {
        uint16_t id = u16(extra + i), size = u16(extra + i + 2);
        const uint8_t* d = extra + i + 4;
        if (i + 4 + size > len) break;
        if (id == 0x0001) {
            size_t k = 0;
            auto take = [&](uint64_t& field, bool need) {
                if (!need) return;
                if (k + 8 > size) throw support::Error("Corrupt ZIP archive (short ZIP64 extra field in entry " + shown(e.name) + ")");
                field = u64(d + k);
                k += 8;
            };
            take(e.uncompressed_size, need_u);
            take(e.compressed_size, need_c);
            take(e.local_header_offset, need_o);
            return;
        }
        i += 4 + size;
    }
    if (need_u || need_c || need_o)
        throw support::Error("Corrupt ZIP archive (missing ZIP64 extra field in entry " + shown(e.name) + ")");
}

}  // namespace

Archive::Archive(const std::string& path) {
    // Without blocking, and only a regular file: a named pipe would hang the command.
    fd_ = support::paths::open_regular(path);
    try {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) support::throw_errno();
        file_size_ = static_cast<uint64_t>(st.st_size);
        if (file_size_ < kEndSize) {
            throw support::Error(file_size_ >= 4 ? "Not a ZIP archive, or an invalid one (no end of central directory record)"
                                                 : "Not a ZIP archive, or an invalid one (file too short)");
        }
        EndRecord end = find_end(fd_, file_size_);
        if (end.entries > kMaxEntries)
            throw support::Error("ZIP archive has too many entries (" + std::to_string(end.entries) + ", at most " +
                                 std::to_string(kMaxEntries) + ")");
        if (end.cd_size > kMaxCentralDirectory) throw support::Error("ZIP central directory too large");
        if (end.cd_size > end.position || end.cd_offset > end.position - end.cd_size)
            throw support::Error("Corrupt ZIP archive (truncated: central directory lies outside the file)");
        // Bytes before the archive proper (a self-extractor stub) shift every stored offset.
        uint64_t shift = end.position - end.cd_size - end.cd_offset;

        RangeReader cd(fd_, end.cd_offset + shift, end.cd_size, 64 * 1024);
        entries_.reserve(static_cast<size_t>(end.entries));
        std::vector<uint8_t> var;
        for (uint64_t n = 0; n < end.entries; ++n) {
            uint8_t h[kCentralSize];
            cd.read_exact(h, sizeof h);
            if (u32(h) != kCentralSig) throw support::Error("Corrupt ZIP archive (bad central directory record)");
            Entry e;
            e.version_made_by = u16(h + 4);
            e.flags = u16(h + 8);
            e.method = u16(h + 10);
            e.crc32 = u32(h + 16);
            e.compressed_size = u32(h + 20);
            e.uncompressed_size = u32(h + 24);
            size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
            uint16_t disk_start = u16(h + 34);
            e.external_attributes = u32(h + 38);
            e.local_header_offset = u32(h + 42);
            var.resize(name_len + extra_len + comment_len);
            cd.read_exact(var.data(), var.size());
            e.name.assign(reinterpret_cast<const char*>(var.data()), name_len);
            apply_zip64(e, var.data() + name_len, extra_len, e.uncompressed_size == 0xFFFFFFFF,
                        e.compressed_size == 0xFFFFFFFF, e.local_header_offset == 0xFFFFFFFF);
            if (disk_start != 0 && disk_start != 0xFFFF) throw support::Error("Multi-disk ZIP archives are not supported");
            // Saturates, so that a huge stated offset reads as outside the file, not wrapped into it.
            e.local_header_offset = e.local_header_offset > UINT64_MAX - shift ? UINT64_MAX : e.local_header_offset + shift;
            entries_.push_back(std::move(e));
        }
        check_no_overlap();
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

void Archive::check_no_overlap() const {
    // Each entry's span runs from its local header to the end of its compressed data. Entries
    // that share bytes (a crafted directory pointing many names at one stream) would multiply
    // the output far beyond the archive's size; unzip refuses them too. An entry whose local
    // header cannot be read is left to extract(), which reports it.
    struct Span {
        uint64_t begin, end;
        size_t index;
    };
    std::vector<Span> spans;
    spans.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        uint8_t h[kLocalSize];
        if (e.local_header_offset > file_size_ || file_size_ - e.local_header_offset < kLocalSize) continue;
        pread_exact(fd_, h, sizeof h, e.local_header_offset, kUnexpectedEnd);
        if (u32(h) != kLocalSig) continue;
        const uint64_t data = e.local_header_offset + kLocalSize + u16(h + 26) + u16(h + 28);
        const uint64_t end = e.compressed_size > UINT64_MAX - data ? UINT64_MAX : data + e.compressed_size;
        spans.push_back({e.local_header_offset, end, i});
    }
    // Stable: of entries at one offset, the first listed is named first.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (size_t k = 1; k < spans.size(); ++k) {
        if (spans[k].begin < spans[k - 1].end)
            throw support::Error("Corrupt ZIP archive (entries " + shown(entries_[spans[k - 1].index].name) + " and " +
                                 shown(entries_[spans[k].index].name) + " overlap)");
    }
}

Archive::~Archive() {
    if (fd_ >= 0) ::close(fd_);
}

void Archive::require_readable(size_t index) const {
    const Entry& e = entries_.at(index);
    if (e.is_encrypted())
        throw support::Error("Encrypted ZIP entry " + shown(e.name) + " is not supported (no password given)");
    if (!is_supported_method(e.method))
        throw support::Error("Unsupported compression method " + std::to_string(e.method) + " in ZIP entry " + shown(e.name));
}

void Archive::extract(size_t index, const Sink& sink) const {
    require_readable(index);
    const Entry& e = entries_[index];

    uint8_t h[kLocalSize];
    if (e.local_header_offset > file_size_ || file_size_ - e.local_header_offset < kLocalSize)
        throw support::Error("Corrupt ZIP archive (truncated: local header of entry " + shown(e.name) + " lies outside the file)");
    pread_exact(fd_, h, sizeof h, e.local_header_offset, kUnexpectedEnd);
    if (u32(h) != kLocalSig) throw support::Error("Corrupt ZIP archive (bad local header of entry " + shown(e.name) + ")");
    // Sizes and CRC come from the central directory: with a data descriptor the local
    // header holds zeros there.
    uint64_t data = e.local_header_offset + kLocalSize + u16(h + 26) + u16(h + 28);
    if (data > file_size_ || file_size_ - data < e.compressed_size)
        throw support::Error("Corrupt ZIP archive (truncated: data of entry " + shown(e.name) + " runs past the end of the file)");

    uint64_t produced = 0;
    const auto update_crc = codecs::zlib().crc32;
    uLong crc = update_crc(0, nullptr, 0);
    Sink checked = [&](const uint8_t* p, size_t n) {
        if (n > e.uncompressed_size - produced)
            throw support::Error("Corrupt ZIP entry " + shown(e.name) + ": larger than its declared size (" +
                                 std::to_string(e.uncompressed_size) + " bytes)");
        produced += n;
        // zlib's crc32 takes a 32-bit length.
        for (size_t off = 0; off < n;) {
            uInt k = static_cast<uInt>(std::min<size_t>(n - off, 1u << 30));
            crc = update_crc(crc, p + off, k);
            off += k;
        }
        sink(p, n);
    };
    RangeReader in(fd_, data, e.compressed_size, kPiece);
    try {
        decode(e.method, e.uncompressed_size, in, checked);
    } catch (const CorruptData& err) {
        throw support::Error("Corrupt data in ZIP entry " + shown(e.name) + ": " + err.message());
    }
    if (produced != e.uncompressed_size)
        throw support::Error("Corrupt ZIP entry " + shown(e.name) + ": shorter than its declared size (" + std::to_string(produced) +
                             " of " + std::to_string(e.uncompressed_size) + " bytes)");
    if (static_cast<uint32_t>(crc) != e.crc32) throw support::Error("Corrupt ZIP entry " + shown(e.name) + ": CRC-32 mismatch");
}

}  // namespace zip
