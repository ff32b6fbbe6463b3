#include "support/desktop.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "support/error.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace support::desktop {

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

pid_t spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string arg0 = program;
    argv.push_back(arg0.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) support::throw_os_error(rc);
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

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

static std::string opener() {
    std::optional<std::string> p = find_on_path("xdg-open");
    if (!p) support::throw_os_error(ENOENT);
    return *p;
}

void open(const std::string& path_or_url) { spawn_detached(opener(), {path_or_url}); }

void reveal(const std::string& path) {
    std::string xdg_open = opener();
    std::string folder = support::paths::parent_if_any(path).value_or(".");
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
        spawn_detached("/bin/sh", {"-c", script, "sh", *dbus, file_uri(path), xdg_open, folder});
        return;
    }
    spawn_detached(xdg_open, {folder});
}

}  // namespace support::desktop
