#include "riff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "chunks/bytes.hpp"
#include "support/error.hpp"

namespace riff {
namespace {

constexpr size_t copy_buffer_size = size_t{1} << 20;

using chunks::bytes::get_u32;
using chunks::bytes::put_u32;

[[noreturn]] void throw_eof() { throw support::Error(unexpected_eof_text); }

// Writes through a small buffer; large views bypass it with copy_file_range.
class Output {
public:
    explicit Output(int fd) : fd_(fd) { buf_.reserve(64 * 1024); }

    void put(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        if (buf_.size() + n > buf_.capacity()) flush();
        if (n >= buf_.capacity()) {
            write_all(p, n);
        } else {
            buf_.insert(buf_.end(), p, p + n);
        }
    }

    void put_view(const ChunkData& body) {
        flush();
        const int src = body.file()->fd();
        loff_t in = static_cast<loff_t>(body.offset());
        uint64_t left = body.size();
        // When source and target offsets differ within a page, the kernel copy is slower than
        // a plain buffered copy (every page is split); copy through the buffer then.
        const off_t out_pos = ::lseek(fd_, 0, SEEK_CUR);
        const bool same_page_offset = out_pos >= 0 && ((static_cast<uint64_t>(in) - static_cast<uint64_t>(out_pos)) & 4095) == 0;
        while (left > 0 && kernel_copy_ && same_page_offset) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, uint64_t{1} << 30));
            const ssize_t n = copy_file_range(src, &in, fd_, nullptr, want, 0);
            if (n > 0) {
                left -= static_cast<uint64_t>(n);
            } else if (n == 0) {
                throw_eof();  // the source shrank under us
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                       errno == EPERM || errno == EBADF || errno == ETXTBSY) {
                kernel_copy_ = false;  // not supported between these files: copy through a buffer
            } else {
                support::throw_errno();
            }
        }
        if (left == 0) return;
        if (!same_page_offset && splice_copy(src, in, left)) return;
        std::vector<uint8_t> tmp(static_cast<size_t>(std::min<uint64_t>(left, copy_buffer_size)));
        uint64_t pos = static_cast<uint64_t>(in) - body.offset();
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, tmp.size()));
            body.read(pos, tmp.data(), n);
            write_all(tmp.data(), n);
            pos += n;
            left -= n;
        }
    }

    // Moves source pages through a pipe into the target: one copy, as the kernel copy makes.
    // Advances `in` and `left` by what was moved; false when splicing is not available here.
    bool splice_copy(int src, loff_t& in, uint64_t& left) {
        int pipe_fd[2];
        if (::pipe2(pipe_fd, O_CLOEXEC) != 0) return false;
        struct Closer {
            int* p;
            ~Closer() {
                ::close(p[0]);
                ::close(p[1]);
            }
        } closer{pipe_fd};
        ::fcntl(pipe_fd[1], F_SETPIPE_SZ, 1 << 20);
        while (left > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, 1 << 20));
            const ssize_t got = ::splice(src, &in, pipe_fd[1], nullptr, want, SPLICE_F_MOVE);
            if (got < 0) {
                if (errno == EINTR) continue;
                if (errno == EINVAL || errno == ENOSYS) return false;  // nothing is in the pipe yet
                support::throw_errno();
            }
            if (got == 0) throw_eof();
            size_t pending = static_cast<size_t>(got);
            while (pending > 0) {
                const ssize_t put = ::splice(pipe_fd[0], nullptr, fd_, nullptr, pending, SPLICE_F_MOVE);
                if (put < 0) {
                    if (errno == EINTR) continue;
                    support::throw_errno();
                }
                pending -= static_cast<size_t>(put);
            }
            left -= static_cast<uint64_t>(got);
        }
        return true;
    }

    void flush() {
        write_all(buf_.data(), buf_.size());
        buf_.clear();
    }

private:
    void write_all(const uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                support::throw_errno();
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }

    int fd_;
    bool kernel_copy_ = true;
    std::vector<uint8_t> buf_;
};

// fsync of the folder that holds `path`, so a rename survives a power loss. Best effort: the
// rename has happened by then, and some file systems refuse fsync on folders.
void sync_parent_dir(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) parent = ".";
    const int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    (void)::fsync(dfd);
    ::close(dfd);
}

}  // namespace

// ---- SourceFile ----

std::shared_ptr<SourceFile> SourceFile::open(const std::string& path) {
    int fd;
    do {
        // Non-blocking so that a named pipe called *.wav cannot hang the open; reads block again.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) support::throw_errno();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        support::throw_os_error(err);
    }
    const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    return std::shared_ptr<SourceFile>(new SourceFile(fd, size));
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

void SourceFile::read_at(uint64_t offset, void* dst, size_t n) const {
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
        const ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
        if (r < 0) {
            if (errno == EINTR) continue;
            support::throw_errno();
        }
        if (r == 0) throw_eof();
        p += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
}

// ---- ChunkData ----

ChunkData::ChunkData(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

ChunkData::ChunkData(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

ChunkData ChunkData::view(std::shared_ptr<SourceFile> file, uint64_t offset, uint64_t length) {
    ChunkData d;
    d.file_ = std::move(file);
    d.offset_ = offset;
    d.length_ = length;
    return d;
}

uint64_t ChunkData::size() const { return file_ ? length_ : bytes_.size(); }

void ChunkData::read(uint64_t offset, void* dst, size_t n) const {
    if (offset > size() || n > size() - offset) throw support::Error("read beyond the end of a chunk body");
    if (n == 0) return;
    if (file_) {
        file_->read_at(offset_ + offset, dst, n);
    } else {
        std::memcpy(dst, bytes_.data() + offset, n);
    }
}

std::vector<uint8_t> ChunkData::bytes() const {
    if (!file_) return bytes_;
    std::vector<uint8_t> out(static_cast<size_t>(length_));
    read(0, out.data(), out.size());
    return out;
}

bool ChunkData::operator==(const ChunkData& other) const {
    if (size() != other.size()) return false;
    if (!file_ && !other.file_) return bytes_ == other.bytes_;
    constexpr size_t block = 64 * 1024;
    std::vector<uint8_t> a(block), b(block);
    for (uint64_t pos = 0; pos < size(); pos += block) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block, size() - pos));
        read(pos, a.data(), n);
        other.read(pos, b.data(), n);
        if (std::memcmp(a.data(), b.data(), n) != 0) return false;
    }
    return true;
}

// ---- RiffChunk ----

RiffChunk::RiffChunk(std::string_view four_cc, ChunkData body) : data(std::move(body)) {
    id.fill(' ');
    std::copy_n(four_cc.begin(), std::min<size_t>(4, four_cc.size()), id.begin());
}

// ---- reading ----

std::vector<RiffChunk> read_riff(const std::string& path) {
    const auto file = SourceFile::open(path);
    const uint64_t file_size = file->size();
    uint8_t word[4];

    file->read_at(0, word, 4);
    if (std::memcmp(word, "RIFF", 4) != 0) throw support::Error("Not a RIFF file: " + path);
    file->read_at(4, word, 4);
    const uint64_t riff_size = get_u32(word);
    file->read_at(8, word, 4);
    if (std::memcmp(word, "WAVE", 4) != 0) throw support::Error("Not a WAVE file: " + path);

    std::vector<RiffChunk> chunks;
    if (riff_size <= 4) return chunks;

    uint64_t at = 12;       // where the next read starts in the file
    uint64_t position = 4;  // the counter compared with the RIFF size
    while (position < riff_size) {
        RiffChunk chunk;
        try {
            file->read_at(at, chunk.id.data(), 4);
        } catch (const support::Error&) {
            break;  // no further chunk id: the list ends here
        }
        file->read_at(at + 4, word, 4);
        const uint64_t size = get_u32(word);
        at += 8;
        // Check the claimed size against what the file holds before reserving anything.
        if (file_size < at || size > file_size - at) throw_eof();
        if (size > view_threshold) {
            chunk.data = ChunkData::view(file, at, size);
        } else {
            std::vector<uint8_t> body(static_cast<size_t>(size));
            file->read_at(at, body.data(), body.size());
            chunk.data = ChunkData(std::move(body));
        }
        chunks.push_back(std::move(chunk));
        at += size;
        position += 8 + size;
        if (size % 2 == 1) {
            position += 1;
            if (at < file_size) at += 1;  // a missing last pad byte is accepted
        }
    }
    return chunks;
}

// ---- writing ----

void write_riff(const std::string& path, const std::vector<RiffChunk>& chunks, WriteOptions options) {
    uint64_t total = 4;
    for (const auto& c : chunks) total += 8 + c.data.size() + (c.data.size() % 2);
    if (total > 0xFFFFFFFFull) {
        throw support::Error("WAV file too large: " + std::to_string(total + 8) +
                             " bytes, more than the 4 GiB that RIFF sizes can describe");
    }

    const std::string tmp = path + ".velquora_tmp";
    // A rename over an existing file must not leave neither version after a power loss.
    struct stat st {};
    const bool replacing = ::lstat(path.c_str(), &st) == 0;
    const bool sync = replacing || options.durable;

    int fd;
    do {
        // Never through a link planted under the temporary name: it would overwrite another file.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A leftover that cannot be opened (read-only, a dangling link) must not block later writes.
        const int err = errno;
        ::unlink(tmp.c_str());
        support::throw_os_error(err);
    }

    try {
        Output out(fd);
        uint8_t header[12];
        std::memcpy(header, "RIFF", 4);
        put_u32(header + 4, static_cast<uint32_t>(total));
        std::memcpy(header + 8, "WAVE", 4);
        out.put(header, 12);
        const uint8_t zero = 0;
        for (const auto& c : chunks) {
            uint8_t head[8];
            std::memcpy(head, c.id.data(), 4);
            put_u32(head + 4, static_cast<uint32_t>(c.data.size()));
            out.put(head, 8);
            if (c.data.is_view()) {
                out.put_view(c.data);
            } else {
                uint8_t block[16 * 1024];
                for (uint64_t pos = 0; pos < c.data.size(); pos += sizeof block) {
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof block, c.data.size() - pos));
                    c.data.read(pos, block, n);
                    out.put(block, n);
                }
            }
            if (c.data.size() % 2 == 1) out.put(&zero, 1);
        }
        out.flush();
        if (sync && ::fsync(fd) != 0) support::throw_errno();
        const int rc = ::close(fd);
        fd = -1;
        if (rc != 0 && errno != EINTR) support::throw_errno();
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }

    if (::rename(tmp.c_str(), path.c_str()) != 0) support::throw_errno();
    if (sync) sync_parent_dir(path);
}

}  // namespace riff
