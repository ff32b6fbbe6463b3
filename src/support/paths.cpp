/*
 * Slash-separated path text (join, last component, parent, components) handled as strings only,
 * plus checks that open, stat and read files through system calls. The string helpers share
 * strip_trailing_slashes, so "a/b/" and "a/b" give the same answers. open_regular is the one way
 * files are opened here. FileReader uses it, measures the size once with fstat and counts bytes as
 * it reads, so a file that grows past max_bytes is still refused; read_whole_file drives a
 * FileReader to the end.
 */
#include "support/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "support/error.hpp"

namespace support::paths {

std::string join(std::string_view base, std::string_view name) {
    // join("a", "/b") is "/b".
    if (!name.empty() && name.front() == '/') return std::string(name);
    if (base.empty()) return std::string(name);
    std::string out(base);
    // Base "a/" and "a" both give "a/b".
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

static std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::string_view file_name_view(std::string_view path) {
    path = strip_trailing_slashes(path);
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "a/b/" gives "b"; "/" stays "/", so last is "" and the result is empty.
    if (last == "." || last == "..") return {};
    return last;
}

std::optional<std::string> file_name(std::string_view path) {
    std::string_view last = file_name_view(path);
    if (last.empty()) return std::nullopt;
    return std::string(last);
}

std::string parent(std::string_view path) {
    path = strip_trailing_slashes(path);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // "a" gives "", "/a" gives "/".
    if (slash == 0) return "/";
    std::string_view dir = path.substr(0, slash);
    // "a//b" cuts to "a/", which is stripped to "a".
    return std::string(strip_trailing_slashes(dir));
}

std::optional<std::string> parent_if_any(std::string_view path) {
    std::string_view p = strip_trailing_slashes(path);
    // Otherwise some parent exists, possibly "" (for "a").
    if (p.empty() || p == "/") return std::nullopt;
    return parent(p);
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // Using <= means the text after the last slash is also examined. For "a//./b/" the parts are
    // "a", "", ".", "b" and "", and only "a" and "b" are kept; start then passes the end.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") out.push_back(part);
        start = slash + 1;
    }
    return out;
}

void require_os_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw Error("Path contains a NUL character: " + path);
}

int open_regular(const std::string& path) {
    require_os_path(path);
    int fd;
    do {
        // O_NONBLOCK keeps a FIFO with no writer from hanging the open.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_errno();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved before close can overwrite it.
        const int err = errno;
        ::close(fd);
        throw_os_error(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR);
        // FIFOs, devices and sockets get this message; a directory gets the system's EISDIR text.
        throw Error("Not a regular file: " + path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

bool stat_of(const std::string& path, struct stat& st) {
    // The NUL test comes first: c_str would end the path at the NUL and stat another file.
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool exists(const std::string& path) {
    struct stat st {};
    return stat_of(path, st);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return stat_of(path, st) && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat_of(path, st) && S_ISDIR(st.st_mode);
}

namespace {

[[noreturn]] void too_large(const std::string& path, uint64_t size, uint64_t max_bytes) {
    throw Error("File too large to read: " + path + " is " + std::to_string(size) + " bytes (the limit is " +
                std::to_string(max_bytes) + ")");
}

}  // namespace

// UINT64_MAX stands for no bound.
std::string read_whole_file(const std::string& path) { return read_whole_file(path, UINT64_MAX); }

std::string read_whole_file(const std::string& path, uint64_t max_bytes) {
    FileReader file(path, max_bytes);
    std::string out;
    char buf[1 << 16];
    while (const size_t n = file.read(buf, sizeof buf)) {
        // Reserves once, on the first non-empty piece, using the size measured at open but no more
        // than the bound.
        if (out.empty()) out.reserve(static_cast<size_t>(std::min<uint64_t>(file.size_at_open(), max_bytes)));
        out.append(buf, n);
    }
    return out;
}

FileReader::FileReader(const std::string& path, uint64_t max_bytes) : path_(path), max_bytes_(max_bytes) {
    fd_ = open_regular(path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        support::throw_os_error(err);
    }
    size_ = static_cast<uint64_t>(st.st_size);
    // A file already over the bound is refused before any byte is read.
    if (size_ > max_bytes) {
        ::close(fd_);
        too_large(path, size_, max_bytes);
    }
}

FileReader::~FileReader() { ::close(fd_); }

size_t FileReader::read(char* buf, size_t n) {
    // In the pieces the bound is checked after, whatever the caller's buffer.
    size_t got = 0;
    while (got < n) {
        // Pieces of at most 64 KiB let the bound be checked often, whatever the size of the
        // caller's buffer.
        const ssize_t r = ::read(fd_, buf + got, std::min<size_t>(n - got, size_t{1} << 16));
        // End of file returns what was gathered, possibly less than `n`.
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            support::throw_os_error(errno);
        }
        got += static_cast<size_t>(r);
        read_ += static_cast<uint64_t>(r);
        if (read_ > max_bytes_) too_large(path_, read_, max_bytes_);  // grown since it was measured
    }
    return got;
}

size_t FileReader::read_at(char* buf, size_t n, uint64_t offset) const {
    for (;;) {
        // pread leaves the file offset and read_ untouched, and counts nothing against the bound.
        const ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
        if (r >= 0) return static_cast<size_t>(r);
        if (errno != EINTR) support::throw_os_error(errno);
    }
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string dir = t && *t ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace support::paths
