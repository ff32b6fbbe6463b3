#include "lib/system.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "support/error.hpp"

extern char** environ;

namespace lib {

namespace {

// The path without its last component; none for the empty path and the root.
std::optional<std::string> parent_of(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/") return std::nullopt;
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return std::string();
    std::string parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (parent.empty()) parent = "/";
    return parent;
}

// The first executable `name` on PATH, or nothing.
std::optional<std::string> find_on_path(const std::string& name) {
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// A file URI with everything but unreserved characters and "/" percent-encoded (so a comma
// cannot split dbus-send's array argument).
std::string file_uri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        char buf[4096];
        if (::getcwd(buf, sizeof buf)) abs = std::string(buf) + "/" + abs;
    }
    std::string out = "file://";
    for (unsigned char c : abs) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

[[noreturn]] void reveal_failed(int err) { throw support::Error("Failed to reveal in Finder: " + support::os_error_text(err)); }

// Starts the child with the application's environment, working directory and streams; a
// detached thread collects it when it ends, so no zombie is left behind.
void spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string arg0 = program;
    argv.push_back(arg0.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) reveal_failed(rc);
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

void open_system_path(const std::string& path, bool reveal) {
    std::optional<std::string> opener = find_on_path("xdg-open");
    if (!opener) reveal_failed(ENOENT);
    if (!reveal) return spawn_detached(*opener, {path});

    std::string folder = parent_of(path).value_or(".");
    if (folder.empty()) folder = ".";
    std::optional<std::string> dbus = find_on_path("dbus-send");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (dbus && bus && *bus) {
        // Ask the file manager to select the item; open its folder when nobody answers.
        // The paths travel as positional parameters, never as shell text.
        static const char* script =
            "\"$1\" --session --print-reply --reply-timeout=5000 --dest=org.freedesktop.FileManager1 "
            "/org/freedesktop/FileManager1 org.freedesktop.FileManager1.ShowItems "
            "\"array:string:$2\" string: >/dev/null 2>&1 || exec \"$3\" \"$4\"";
        return spawn_detached("/bin/sh", {"-c", script, "sh", *dbus, file_uri(path), *opener, folder});
    }
    spawn_detached(*opener, {folder});
}

void show_in_folder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return open_system_path(path, S_ISREG(st.st_mode));
    if (auto parent = parent_of(path); parent && ::stat(parent->c_str(), &st) == 0) return open_system_path(*parent, false);
    throw support::Error("Path does not exist: " + path);
}

}  // namespace lib
