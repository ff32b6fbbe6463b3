// The chunk headers of a WAV file and the bodies asked for, without reading the rest.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/riff.hpp"
#include "engine/riff_walk.hpp"
#include "support/error.hpp"
#include "support/files/fd.hpp"
#include "support/paths.hpp"

namespace riff {

// Open holds the file, its size when opened, and the reader whose last block stays available to
// read() after the walk. It is allocated once, so each open() reuses the same 16 KiB block.
struct ChunkIndex::Open {
    support::files::UniqueFd fd;
    uint64_t size = 0;
    // The reader serves no file until open() points it at the descriptor.
    detail::HeaderReader reader{-1, 0};
};

namespace {

// What SourceFile::open accepts, with its errors: a regular file, opened without blocking (which
// changes nothing for reading one), looked at once.
support::files::UniqueFd open_file(int dir_fd, const char* name, const std::string& path, struct stat& st) {
    support::paths::require_os_path(path);
    int fd;
    do {
        // openat is retried when a signal interrupts it; any other failure throws the system's
        // text.
        fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) support::throw_errno();
    support::files::UniqueFd held(fd);
    if (::fstat(fd, &st) != 0) support::throw_errno();
    if (!S_ISREG(st.st_mode)) {
        // A directory gets the system's EISDIR text; other non-regular files get the "Not a
        // regular file" message.
        if (S_ISDIR(st.st_mode)) support::throw_os_error(EISDIR);
        throw support::Error("Not a regular file: " + path);
    }
    return held;
}

}  // namespace

ChunkIndex::ChunkIndex(const std::string& path) : ChunkIndex(AT_FDCWD, path.c_str(), path) {}

ChunkIndex::ChunkIndex(int dir_fd, const char* name, const std::string& path) : ChunkIndex() { open(dir_fd, name, path); }

ChunkIndex::ChunkIndex() : open_(std::make_unique<Open>()) { chunks_.reserve(16); }

void ChunkIndex::open(int dir_fd, const char* name, const std::string& path) {
    // The previous file is dropped first, so a failure further down leaves the index holding no
    // file.
    open_->fd.reset();
    open_->reader.reset(-1, 0);
    chunks_.clear();
    struct stat st {};
    open_->fd = open_file(dir_fd, name, path, st);
    // Every later check uses this fstat length, so growth of the file after opening is not seen.
    open_->size = static_cast<uint64_t>(st.st_size);
    open_->reader.reset(open_->fd.get(), open_->size);
    auto on_chunk = [&](const uint8_t* id, uint64_t offset, uint64_t size) {
        Entry e;
        std::copy_n(reinterpret_cast<const char*>(id), 4, e.id.begin());
        e.offset = offset;
        e.size = size;
        chunks_.push_back(e);
    };
    try {
        // Chunks are appended as the walk reaches them; on a throw the partial list is cleared
        // with the file.
        detail::walk(open_->reader, path, on_chunk);
    } catch (...) {
        open_->fd.reset();
        open_->reader.reset(-1, 0);
        chunks_.clear();
        throw;
    }
}

ChunkIndex::~ChunkIndex() = default;

uint64_t ChunkIndex::file_size() const { return open_->size; }

std::string ChunkIndex::read(const Entry& e, uint64_t at, uint64_t n) const {
    // The range is clamped to the body: with size 100, at 90 and n 50, only 10 bytes are read.
    if (at > e.size) at = e.size;
    n = std::min(n, e.size - at);
    const uint64_t from = e.offset + at;
    // Most metadata lies in the block the headers were read from.
    const std::string_view block = open_->reader.block();
    const uint64_t block_at = open_->reader.block_at();
    // The tests are ordered so no subtraction underflows. With a block at 0 holding 16384 bytes,
    // from 40 and n 20, the bytes are copied from the block without a read.
    if (from >= block_at && from - block_at <= block.size() && n <= block.size() - (from - block_at))
        return std::string(block.substr(static_cast<size_t>(from - block_at), static_cast<size_t>(n)));
    std::string out(static_cast<size_t>(n), '\0');
    size_t got = 0;
    while (got < out.size()) {
        // The loop reads until all n bytes arrive and retries on EINTR. A zero return means the
        // file shrank after the walk.
        const ssize_t r = ::pread(open_->fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(from + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            support::throw_errno();
        }
        if (r == 0) throw support::Error(unexpected_eof_text);
        got += static_cast<size_t>(r);
    }
    return out;
}

}  // namespace riff
