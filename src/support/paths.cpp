#include "support/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/error.hpp"

namespace support::paths {

std::string join(std::string_view base, std::string_view name) {
    if (!name.empty() && name.front() == '/') return std::string(name);
    if (base.empty()) return std::string(name);
    std::string out(base);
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
    if (slash == 0) return "/";
    std::string_view dir = path.substr(0, slash);
    return std::string(strip_trailing_slashes(dir));
}

std::optional<std::string> parent_if_any(std::string_view path) {
    std::string_view p = strip_trailing_slashes(path);
    if (p.empty() || p == "/") return std::nullopt;
    return parent(p);
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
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
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_errno();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw_os_error(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR);
        throw Error("Not a regular file: " + path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

bool stat_of(const std::string& path, struct stat& st) {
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

std::string read_whole_file(const std::string& path) { return read_whole_file(path, UINT64_MAX); }

std::string read_whole_file(const std::string& path, uint64_t max_bytes) {
    int fd = open_regular(path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        support::throw_os_error(err);
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > max_bytes) {
        ::close(fd);
        too_large(path, size, max_bytes);
    }
    std::string out;
    out.reserve(size);
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            support::throw_os_error(err);
        }
        out.append(buf, size_t(n));
        if (out.size() > max_bytes) {  // grown since it was measured
            ::close(fd);
            too_large(path, out.size(), max_bytes);
        }
    }
    ::close(fd);
    return out;
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace support::paths
