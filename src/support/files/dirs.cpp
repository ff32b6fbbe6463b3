#include "support/files/dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "support/paths.hpp"

namespace support::files {

namespace {

[[noreturn]] void fail(int err, const std::string& path) { throw PathError(os_error_text(err), path); }

// The nearest of `path` and its ancestors that exists and is no folder: what ENOTDIR is about.
std::string obstacle_of(const std::string& path) {
    for (std::optional<std::string> p = paths::parent_if_any(path); p && !p->empty(); p = paths::parent_if_any(*p)) {
        struct stat st {};
        if (::stat(p->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return *p;
        if (*p == "/") break;
    }
    return path;
}

// mkdir, where a folder that is there already counts as made. False for ENOENT (a parent is
// missing). `made` gets `path` when this call made it.
bool make_one(const std::string& path, mode_t mode, std::vector<std::string>* made) {
    if (::mkdir(path.c_str(), mode) == 0) {
        if (made) made->push_back(path);
        return true;
    }
    const int err = errno;
    if (err == ENOENT) return false;
    if (paths::is_directory(path)) return true;  // links to folders count, as with `mkdir -p`
    fail(err, err == ENOTDIR ? obstacle_of(path) : path);
}

}  // namespace

void make_dirs(const std::string& path, mode_t mode, std::vector<std::string>* made) {
    paths::require_os_path(path);
    if (path.empty()) return;
    // From the path upwards to the first folder that can be made or is there; then back down.
    std::vector<std::string> missing;
    std::string at = path;
    while (!make_one(at, mode, made)) {
        std::optional<std::string> up = paths::parent_if_any(at);
        if (!up || up->empty() || *up == at) fail(ENOENT, at);
        missing.push_back(std::move(at));
        at = std::move(*up);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!make_one(*it, mode, made)) fail(ENOENT, *it);  // removed under us meanwhile
}

}  // namespace support::files
