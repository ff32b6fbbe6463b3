#include "shell/pure/store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "support/error.hpp"

namespace shell {

namespace fs = std::filesystem;
namespace json = support::json;

std::optional<fs::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

fs::path app_data_dir(std::string_view identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / identifier;
    std::optional<fs::path> home = home_dir();
    if (!home) throw support::Error("Could not resolve the data directory: no home folder is known");
    return *home / ".local" / "share" / identifier;
}

void drop_relative_xdg_homes() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const char* v = std::getenv(name);
        if (v && !fs::path(v).is_absolute()) ::unsetenv(name);
    }
}

fs::path resolve_store_path(const fs::path& dir, std::string_view requested) {
    fs::path p(requested);
    bool ok = !requested.empty() && p.is_relative() && requested.find('\0') == std::string_view::npos;
    for (const auto& part : p)
        if (part == "..") ok = false;
    if (!ok || p.filename().empty()) throw support::Error("Invalid store path: " + std::string(requested));
    return dir / p;
}

void StoreFile::load() {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0 && errno == ENOENT) {
        data_ = json::Value::object();
        dirty_ = false;
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) support::throw_errno("Failed to read " + file_.string() + ": ");
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string why;
    try {
        json::Value v = json::parse(buf.str());
        if (v.is_object()) {
            data_ = std::move(v);
            dirty_ = false;
            return;
        }
        why = "not a JSON object";
    } catch (const std::exception& e) {
        why = e.what();
    }
    // Keep the unreadable file for the user instead of overwriting it on the next save.
    fs::path aside = file_;
    aside += ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    std::error_code ec;
    // Never overwrite an earlier set-aside copy.
    for (int n = 2; fs::exists(aside, ec); ++n) {
        aside = file_;
        aside += ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-" + std::to_string(n);
    }
    fs::rename(file_, aside, ec);
    if (ec) throw support::Error("Store file " + file_.string() + " is unreadable (" + why + ") and could not be set aside: " + support::os_error_text(ec.value()));
    std::cerr << "[Store] " << file_.string() << " is unreadable (" << why << "); set aside as " << aside.string()
              << ", starting empty\n";
    data_ = json::Value::object();
    dirty_ = false;
}

void StoreFile::save() {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) throw support::Error("Failed to create " + file_.parent_path().string() + ": " + support::os_error_text(ec.value()));
    fs::path tmp = file_;
    tmp += ".tmp-" + std::to_string(::getpid());
    std::string text = json::write_pretty(data_);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) support::throw_errno("Failed to write " + file_.string() + ": ");
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            support::throw_os_error(err);
        }
        done += static_cast<size_t>(n);
    }
    // Close whatever fsync says, so a failed flush does not leak the descriptor.
    int err = ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        support::throw_os_error(err);
    }
    if (::rename(tmp.c_str(), file_.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        support::throw_os_error(err);
    }
    dirty_ = false;
}

const json::Value* StoreFile::get(const std::string& key) const {
    auto it = data_.find(key);
    return it == data_.end() ? nullptr : &*it;
}

void StoreFile::set(const std::string& key, json::Value value) {
    data_[key] = std::move(value);
    dirty_ = true;
}

bool StoreFile::erase(const std::string& key) {
    bool had = data_.erase(key) > 0;
    dirty_ = dirty_ || had;
    return had;
}

void StoreFile::clear() {
    if (!data_.empty()) dirty_ = true;
    data_ = json::Value::object();
}

}  // namespace shell
