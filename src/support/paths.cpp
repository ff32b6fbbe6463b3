#include "support/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

std::optional<std::string> file_name(std::string_view path) {
    path = strip_trailing_slashes(path);
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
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

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string read_whole_file(const std::string& path) {
    // Non-blocking open: a named pipe must not hang the command; reads block again.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) support::throw_errno();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string out;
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
    }
    ::close(fd);
    return out;
}

}  // namespace support::paths
