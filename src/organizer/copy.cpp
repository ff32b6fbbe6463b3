// Copies that never overwrite and never show a partial file.
#include "organizer/copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/error.hpp"
#include "support/files/fd.hpp"
#include "support/files/free_name.hpp"
#include "support/paths.hpp"
#include "support/threads.hpp"

namespace organizer {

namespace paths = support::paths;
namespace files = support::files;

namespace {

constexpr size_t flush_threads = 8;

// "{stem}_{n}.{ext}" from 2: the library's numbered names.
const files::Numbering numbering{[](std::string_view stem, unsigned n, std::string_view ext) {
    return std::string(stem) + "_" + std::to_string(n) + "." + std::string(ext);
}};

// Kernel-side, so the bytes never pass through this process; a buffer of 1 MiB where the
// kernel cannot copy between the two files (another file system, an old kernel). Copies the
// `size` bytes the source had when opened (fewer if it shrank). Returns the bytes copied.
uint64_t copy_bytes(int in, int out, uint64_t size) {
    uint64_t done = 0;
    bool kernel = true;
    std::vector<char> buf;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, uint64_t{1} << 30));
        if (kernel) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n > 0) {
                done += static_cast<uint64_t>(n);
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (done != 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
                support::throw_errno();
            kernel = false;
            buf.resize(size_t{1} << 20);
        }
        const ssize_t n = ::read(in, buf.data(), std::min(buf.size(), want));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            support::throw_errno();
        }
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                support::throw_errno();
            }
            off += w;
        }
        done += static_cast<uint64_t>(n);
    }
    return done;
}

}  // namespace

std::string free_path(const std::string& destination) {
    if (std::optional<files::FreeName> free = files::free_path(destination, numbering)) return std::move(free->path);
    throw support::Error("No free numbered name for " + destination + " (tried up to " +
                         std::to_string(numbering.last) + ")");
}

PendingCopy start_copy(const std::string& source, const std::string& planned, std::string final_path) {
    // Opened without blocking: a named pipe fails the test below instead of hanging the run.
    const files::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in) support::throw_errno();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) support::throw_errno();
    if (!S_ISREG(st.st_mode)) throw support::Error("the source path is neither a regular file nor a symlink to a regular file");

    // The source's permission bits once in place; flushed by flush_copies, many at once.
    files::AtomicWriter temp(final_path, {.temp = copy_temp, .mode = 0600, .exact_mode = st.st_mode & 0777, .flush = false});
    PendingCopy copy{std::move(temp), planned, std::move(final_path), 0};
    const int out = copy.temp.fd();
    copy.size = copy_bytes(in.get(), out, static_cast<uint64_t>(st.st_size));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) support::throw_errno();
    // The disk can work on it while the next file is copied; the flush then finds it done.
    (void)::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    return copy;
}

std::vector<std::optional<std::string>> flush_copies(const std::vector<PendingCopy*>& copies) {
    std::vector<std::optional<std::string>> errors(copies.size());
    // Flushes that wait at once are merged by the disk's queue: one flush serves many files.
    support::for_each_index(copies.size(), flush_threads, [&](size_t i) {
        try {
            copies[i]->temp.flush();
        } catch (const std::exception& e) {
            errors[i] = e.what();
        }
    });
    return errors;
}

Copied place_copy(PendingCopy& copy) {
    while (!copy.temp.commit_as(paths::file_name_view(copy.final_path), files::Replace::no))
        copy.final_path = free_path(copy.planned);  // taken since it was chosen
    return {copy.final_path, copy.size};
}

}  // namespace organizer
