#pragma once
// Our ZIP archive reader: central directory (ZIP64 included), local headers, and streaming
// extraction for the methods stored, deflate, Deflate64, bzip2, LZMA, Zstandard and XZ, with
// the CRC-32 and the declared size of every entry checked. Errors are support::Error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zip {

// Receives decompressed content in pieces of bounded size.
using Sink = std::function<void(const uint8_t* data, size_t size)>;

// One central-directory record, with ZIP64 sizes and offset already applied.
struct Entry {
    std::string name;  // the stored name bytes, unchanged
    uint16_t version_made_by = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t external_attributes = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_header_offset = 0;

    bool is_encrypted() const { return (flags & 0x0001) != 0; }
};

// Most entries one archive may list; bounds the memory the central directory takes.
inline constexpr uint64_t kMaxEntries = 100000;

class Archive {
public:
    // Opens the file and reads its central directory, in order. Throws on an open failure
    // (OS error text, "Not a regular file: {}"), a file that is not a ZIP, a truncated or
    // corrupt directory, entries whose data overlap, a multi-disk archive, or more than
    // kMaxEntries entries.
    explicit Archive(const std::string& path);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }

    // Throws what extract would throw before reading any data: an encrypted entry or an
    // unknown method.
    void require_readable(size_t index) const;

    // Streams the decompressed content of entries()[index] to `sink` in pieces of at most
    // 1 MiB, never holding the whole entry. Throws for an encrypted entry, an unknown method,
    // corrupt or truncated data, output beyond the declared size (before passing it on), a
    // short output, or a CRC-32 mismatch (after the last piece). Errors thrown by `sink`
    // pass through unchanged.
    void extract(size_t index, const Sink& sink) const;

private:
    // Throws "Corrupt ZIP archive (entries `{}` and `{}` overlap)" when two entries share bytes.
    void check_no_overlap() const;

    int fd_ = -1;
    uint64_t file_size_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace zip
