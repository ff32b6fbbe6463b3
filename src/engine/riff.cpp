#include "engine/riff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/bytes.hpp"
#include "engine/riff_walk.hpp"
#include "support/error.hpp"
#include "support/files/atomic_write.hpp"
#include "support/files/fd.hpp"
#include "support/paths.hpp"

namespace riff {
namespace {

namespace files = support::files;
using files::UniqueFd;

constexpr size_t copy_buffer_size = size_t{1} << 20;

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
        // One pass from start to end: a take that is not in the page cache is read ahead further.
        (void)::posix_fadvise(src, in, static_cast<off_t>(left), POSIX_FADV_SEQUENTIAL);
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
        const UniqueFd from_pipe(pipe_fd[0]), into_pipe(pipe_fd[1]);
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

}  // namespace

// ---- SourceFile ----

std::shared_ptr<SourceFile> SourceFile::open(const std::string& path) {
    // Non-blocking and regular files only, so that a named pipe called *.wav cannot hang the open.
    UniqueFd fd(support::paths::open_regular(path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) support::throw_errno();
    std::shared_ptr<SourceFile> file(new SourceFile(std::move(fd)));
    file->size_ = static_cast<uint64_t>(st.st_size);
    file->device_ = static_cast<uint64_t>(st.st_dev);
    file->inode_ = static_cast<uint64_t>(st.st_ino);
    file->mode_ = static_cast<unsigned>(st.st_mode & 0777);
    return file;
}

SourceFile::~SourceFile() = default;

std::shared_ptr<SourceFile> SourceFile::reopen() const {
    // Through the descriptor, not the path: the file itself, even when renamed or replaced since.
    try {
        std::shared_ptr<SourceFile> again = open("/proc/self/fd/" + std::to_string(fd_.get()));
        if (again->device_ != device_ || again->inode_ != inode_) return nullptr;
        again->size_ = size_;
        return again;
    } catch (const support::Error&) {
        return nullptr;
    }
}

void SourceFile::read_at(uint64_t offset, void* dst, size_t n) const {
    auto* p = static_cast<uint8_t*>(dst);
    while (n > 0) {
        const ssize_t r = ::pread(fd_.get(), p, n, static_cast<off_t>(offset));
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

std::vector<RiffChunk> read_riff(const std::string& path, std::shared_ptr<SourceFile>* source) {
    const auto file = SourceFile::open(path);
    std::vector<RiffChunk> chunks;
    detail::walk(*file, path, [&](const uint8_t* id, uint64_t offset, uint64_t size) {
        RiffChunk chunk;
        std::memcpy(chunk.id.data(), id, 4);
        if (size > view_threshold) {
            chunk.data = ChunkData::view(file, offset, size);
        } else {
            std::vector<uint8_t> body(static_cast<size_t>(size));
            file->read_at(offset, body.data(), body.size());
            chunk.data = ChunkData(std::move(body));
        }
        chunks.push_back(std::move(chunk));
    });
    if (source) *source = file;
    return chunks;
}

namespace {

// The problem of the file open as `fd`, whose path is `path`.
std::optional<std::string> size_problem_of(const UniqueFd& fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Shorter than "RIFF", its size and "WAVE": walk fails on those reads, before any size.
    if (st.st_size < 12) return std::nullopt;
    try {
        const detail::HeaderReader file(fd.get(), static_cast<uint64_t>(st.st_size));
        detail::walk(file, path, [](const uint8_t*, uint64_t, uint64_t) {});
    } catch (const support::Error& e) {
        const std::string text = e.what();
        if (text.starts_with("Unfinished WAV header in ") || text.starts_with("Too many chunks in ")) return text;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> size_problem(const std::string& path) { return size_problem(AT_FDCWD, path.c_str(), path); }

std::optional<std::string> size_problem(int dir_fd, const char* name, const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // What SourceFile::open accepts (a regular file, opened without blocking; the flag has no
    // effect on reading one), without its extra calls: a scan runs this for every take.
    int fd;
    do {
        fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    return size_problem_of(UniqueFd(fd), path);
}

// ---- writing ----

namespace {

// "RIFF", the total, "WAVE" and every chunk with its pad byte, written through `fd`.
void write_chunks(int fd, const std::vector<RiffChunk>& chunks, uint64_t total) {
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
}

}  // namespace

void write_riff(const std::string& path, const std::vector<RiffChunk>& chunks, WriteOptions options) {
    uint64_t total = 4;
    for (const auto& c : chunks) total += 8 + c.data.size() + (c.data.size() % 2);
    if (total > 0xFFFFFFFFull) {
        throw support::Error("WAV file too large: " + std::to_string(total + 8) +
                             " bytes, more than the 4 GiB that RIFF sizes can describe");
    }

    support::paths::require_os_path(path);
    // A rename over an existing file must not leave neither version after a power loss.
    struct stat st {};
    const bool replacing = ::lstat(path.c_str(), &st) == 0;
    // One temporary file per target, "{path}.velquora_tmp": a second write to it meanwhile fails.
    // The source's permission bits are set exactly (a read-only take stays read-only).
    files::AtomicWriter writer(path, {.temp = {path.substr(path.rfind('/') + 1), std::string(temp_suffix), false},
                                      .exact_mode = options.mode ? std::optional<mode_t>(*options.mode) : std::nullopt,
                                      .flush = replacing || options.durable,
                                      .keep_after_failed_rename = true});
    write_chunks(writer.fd(), chunks, total);
    if (!writer.commit(options.no_replace ? files::Replace::no : files::Replace::yes))
        throw support::Error("Not replacing " + path + ": another write created it meanwhile");
}

size_t sweep_temporaries(const std::string& folder, std::string_view keep) {
    // Every temporary name has a target name before the suffix; the lock tells a leftover from
    // a write at work (ours, or another process's).
    return files::sweep_temporaries(folder, [keep](std::string_view name) {
        return name.size() > temp_suffix.size() && name.ends_with(temp_suffix) && name != keep;
    });
}

}  // namespace riff
