#pragma once
// The RIFF/WAVE container: a WAV file as an ordered list of chunks, read and written whole.
//
// Bodies of large chunks (the audio) are not loaded: they stay views of the source file and
// are copied kernel-side when written, so memory stays bounded whatever the file size.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files/fd.hpp"

namespace riff {

// Bodies above this size stay views of the source file; smaller ones are read into memory.
inline constexpr uint64_t view_threshold = uint64_t{1} << 20;

// The text of a read that hits the end of the file before it has all its bytes.
inline constexpr const char* unexpected_eof_text = "failed to fill whole buffer";

// Most chunks one file may hold (real files hold tens): bounds the time and memory a crafted
// file of millions of empty chunks would take.
inline constexpr size_t max_chunks = 10000;

// An open, read-only source file shared by the views into it; closed with the last view.
class SourceFile {
public:
    // Opens the regular file `path` for reading without blocking. Throws support::Error with
    // the system's error text, "Not a regular file: {}" or the NUL-in-path error.
    static std::shared_ptr<SourceFile> open(const std::string& path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    int fd() const { return fd_.get(); }
    uint64_t size() const { return size_; }  // the length when it was opened
    uint64_t device() const { return device_; }
    uint64_t inode() const { return inode_; }
    unsigned mode() const { return mode_; }  // permission bits
    // Reads exactly `n` bytes at `offset`. Throws unexpected_eof_text on a short file, else the system's text.
    void read_at(uint64_t offset, void* dst, size_t n) const;
    // The same file opened once more, with a read position and read-ahead of its own; nullptr
    // when it cannot be (no /proc, the file no longer readable). Never fails otherwise.
    std::shared_ptr<SourceFile> reopen() const;

private:
    explicit SourceFile(support::files::UniqueFd fd) : fd_(std::move(fd)) {}
    support::files::UniqueFd fd_;
    uint64_t size_ = 0;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    unsigned mode_ = 0;
};

// A chunk body: bytes in memory, or a region of a source file.
class ChunkData {
public:
    ChunkData() = default;
    ChunkData(std::vector<uint8_t> bytes);  // NOLINT: implicit on purpose, builders return bytes
    ChunkData(std::string_view bytes);
    static ChunkData view(std::shared_ptr<SourceFile> file, uint64_t offset, uint64_t length);

    uint64_t size() const;
    bool empty() const { return size() == 0; }
    bool is_view() const { return file_ != nullptr; }
    // Copies `n` bytes starting at `offset` of the body into `dst` (views read from the file).
    void read(uint64_t offset, void* dst, size_t n) const;
    // The whole body in memory (loads a view: use only for small chunks).
    std::vector<uint8_t> bytes() const;
    bool operator==(const ChunkData& other) const;  // compares contents

    // For views: the source file and the region.
    const std::shared_ptr<SourceFile>& file() const { return file_; }
    uint64_t offset() const { return offset_; }

private:
    std::vector<uint8_t> bytes_;
    std::shared_ptr<SourceFile> file_;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
};

struct RiffChunk {
    std::array<char, 4> id{};  // exactly as in the file, compared byte for byte
    ChunkData data;            // the body, without size field and pad byte

    RiffChunk() = default;
    RiffChunk(std::string_view four_cc, ChunkData body);
    std::string_view id_view() const { return {id.data(), 4}; }
    bool is(std::string_view four_cc) const { return id_view() == four_cc; }
};

// Most zero bytes a tail may hold to be dropped as padding: more are refused unread.
inline constexpr uint64_t max_zero_tail = uint64_t{1} << 20;

// Reads the chunk list of the WAV file at `path`. Throws support::Error:
// "Not a RIFF file: {path}", "Not a WAVE file: {path}", unexpected_eof_text for a cut chunk
// (also when a size claims more than the rest of the file), "Too many chunks in {path}: more
// than {max_chunks}", the system's error text, or "Unfinished WAV header in {path}: ..." when
// the sizes do not account for the file's audio (a recorder that lost power leaves the sizes
// of an empty take before its audio): a chunk cut short after the "data" chunk, or a tail
// after the end the sizes declare that is not one the reader drops. Such a file is never read
// as a shorter one. Stops quietly at a missing chunk id and accepts a missing last pad byte.
//
// The tail, what lies after the end the sizes declare, is dropped (editors and taggers append
// without updating the sizes) when it is, in this order and each part optional: whole chunks
// (printable ids other than "fmt " and "data", bodies within the file, pad bytes as usual); an
// ID3v2 tag ("ID3", version 2 to 4, synchsafe size, its footer when flagged); an ID3v1 tag
// (128 bytes from "TAG"); then at most 3 bytes of anything, or up to max_zero_tail zero bytes. Zero bytes right after the declared chunks of a
// take with no audio may be the silent audio of an unfinished take: they are refused. Only the
// headers of what is dropped are read, and the zero bytes.
// `source`, when given, receives the opened file (its identity and mode).
std::vector<RiffChunk> read_riff(const std::string& path, std::shared_ptr<SourceFile>* source = nullptr);

// A WAV file's chunk list from its headers alone, checked as read_riff checks it, with bodies
// read only when asked for: a take's metadata without its audio, mostly in one read of 16 KiB.
class ChunkIndex {
public:
    struct Entry {
        std::array<char, 4> id{};  // exactly as in the file
        uint64_t offset = 0;       // of the body in the file
        uint64_t size = 0;         // of the body, without the pad byte
        bool is(std::string_view four_cc) const { return std::string_view(id.data(), 4) == four_cc; }
    };

    // Opens the regular file `path` without blocking and reads its chunk headers. Throws what
    // read_riff throws for that file.
    explicit ChunkIndex(const std::string& path);
    // The same for the file `name` of the open folder `dir_fd` (an O_PATH descriptor will do),
    // `path` being that file's path: one look-up of the name instead of the whole path.
    ChunkIndex(int dir_fd, const char* name, const std::string& path);
    ChunkIndex();  // holds no file until open()
    ~ChunkIndex();
    ChunkIndex(const ChunkIndex&) = delete;
    ChunkIndex& operator=(const ChunkIndex&) = delete;

    // Closes the file held and reads the next one as the constructor does, in the same memory
    // (a plan reads thousands). After a failure it holds no file.
    void open(int dir_fd, const char* name, const std::string& path);

    uint64_t file_size() const;  // the length when it was opened
    const std::vector<Entry>& chunks() const { return chunks_; }
    // `n` bytes from `at` of the body of `e` (cut at the body's end). Throws unexpected_eof_text
    // when the file shrank, else the system's text.
    std::string read(const Entry& e, uint64_t at, uint64_t n) const;
    std::string body(const Entry& e) const { return read(e, 0, e.size); }

private:
    struct Open;
    std::unique_ptr<Open> open_;
    std::vector<Entry> chunks_;
};

// The "Unfinished WAV header" or "Too many chunks" error of read_riff for `path`, found from
// the chunk headers alone (no body is read); none for a complete file and for files that
// read_riff refuses for other reasons.
std::optional<std::string> size_problem(const std::string& path);
// The same for the file `name` of the open directory `dir_fd` (an O_PATH descriptor will do),
// `path` being that file's path: one look-up of the name instead of the whole path.
std::optional<std::string> size_problem(int dir_fd, const char* name, const std::string& path);

struct WriteOptions {
    // Flush the new file to stable storage before the rename even when no file is replaced
    // (for callers that delete a source afterwards). A rename over an existing file always flushes.
    bool durable = false;
    // The caller chose `path` as free: fail rather than replace a file that appeared there since.
    bool no_replace = false;
    // Permission bits of the new file (those of its source); none: 0666 less the umask.
    std::optional<unsigned> mode{};
};

// Writes the chunks to "{path}.velquora_tmp", then renames it over `path` (views are copied
// kernel-side). The temporary file is always created fresh and locked for the whole write:
// a second write to the same target meanwhile fails with "Another write to {path} is in
// progress", and a leftover that no writer holds (a crash, a planted link) is removed first.
// Refuses lists whose total does not fit the 32-bit sizes. Throws support::Error; on failure
// the target is untouched (the temporary file remains only after a failed rename).
// `path` may be the source of views in `chunks`: the old file stays readable until the rename.
void write_riff(const std::string& path, const std::vector<RiffChunk>& chunks, WriteOptions options = {});

// The suffix of write_riff's temporary files.
inline constexpr std::string_view temp_suffix = ".velquora_tmp";
// Removes from `folder` (one listing) the temporary files of writes that were killed: names
// "{target}.velquora_tmp", regular files of this user and not links, whose lock no writer
// holds; a write still running keeps its own. `keep` (a single name) is never removed.
// Best effort, never throws; returns how many went.
size_t sweep_temporaries(const std::string& folder, std::string_view keep = {});

}  // namespace riff
