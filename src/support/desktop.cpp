#include "support/desktop.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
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
        std::string_view dir = std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += name;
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

namespace {

[[noreturn]] void throw_gerror(GError* err) {
    std::string text = err && err->message ? err->message : "unknown error";
    g_clear_error(&err);
    throw support::Error(text);
}

std::string uri_for(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

// A connection of our own to the session bus, or nothing when there is none. Not the shared
// one: nothing is kept between calls, and a later call sees the bus the environment names then.
GDBusConnection* session_bus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

// Asks the file manager on the session bus to show `uri` selected in its folder, starting it
// there when the bus knows how. False when there is no session bus, no file manager on it, or
// it refuses or does not answer within five seconds. The answer is waited for: a request
// whose sender has gone before the file manager has started is dropped by the bus.
bool show_item(const std::string& uri) {
    GDBusConnection* bus = session_bus();
    if (!bus) return false;
    const gchar* items[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace

void open_address(const std::string& uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) throw_gerror(err);
}

void open(const std::string& path) { open_address(uri_for(path)); }

void reveal(const std::string& path) {
    if (show_item(uri_for(path))) return;
    // No file manager to ask: its folder is opened instead.
    std::string folder = support::paths::parent_if_any(path).value_or(".");
    open(folder.empty() ? "." : folder);
}

}  // namespace support::desktop
