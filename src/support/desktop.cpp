#include "support/desktop.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "support/error.hpp"
#include "support/gio.hpp"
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

namespace {

pid_t spawn_in(const std::string& program, const std::vector<std::string>& args, const std::string& workdir) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string arg0 = program;
    argv.push_back(arg0.data());
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) support::throw_os_error(rc);
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

}  // namespace

pid_t spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    return spawn_in(program, args, {});
}

namespace {

const gio::Functions& gio() { return gio::functions(); }

GAppInfo* app_info(GDesktopAppInfo* info) { return reinterpret_cast<GAppInfo*>(info); }

bool is_desktop_entry(GAppInfo* app) {
    return gio().g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(app), gio().g_desktop_app_info_get_type());
}

// ---- starting a desktop entry's program ourselves ----
// GIO's own launch first connects to the session bus and waits for it without a bound; the
// program of the entry needs no bus to start.

struct GFree {
    void operator()(void* p) const { gio().g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

std::string text_or(char* owned, std::string fallback = {}) {
    GText t(owned);
    return t ? std::string(t.get()) : fallback;
}

// What a field code of the Exec line stands for (none: dropped). `target` is the path for a
// local file (for %u too, as GIO gives it), else the address.
std::vector<std::string> field(char code, GDesktopAppInfo* info, const std::string& target) {
    switch (code) {
        case 'f': case 'F': case 'u': case 'U': return {target};
        case 'c': {
            const char* name = gio().g_app_info_get_name(app_info(info));
            return {name ? name : ""};
        }
        case 'k': {
            const char* file = gio().g_desktop_app_info_get_filename(info);
            return {file ? file : ""};
        }
        case 'i': {
            std::string icon = text_or(gio().g_desktop_app_info_get_string(info, "Icon"));
            if (icon.empty()) return {};
            return {"--icon", icon};
        }
        case '%': return {"%"};
        default: return {};  // deprecated codes
    }
}

// The Exec line as an argument list: quoting as the shell reads it, each field code replaced;
// without a file code the file goes last.
std::vector<std::string> command_line(GDesktopAppInfo* info, const std::string& target) {
    const char* exec = gio().g_app_info_get_commandline(app_info(info));
    int argc = 0;
    char** argv = nullptr;
    GError* err = nullptr;
    if (!exec || !gio().g_shell_parse_argv(exec, &argc, &argv, &err)) {
        std::string why = err ? err->message : "the desktop entry has no command";
        gio().g_clear_error(&err);
        throw Error(why);
    }
    std::vector<std::string> out;
    bool has_file = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.size() == 2 && word[0] == '%') {  // a code alone may stand for several words
            has_file = has_file || std::string_view("fFuU").find(word[1]) != std::string_view::npos;
            for (auto& w : field(word[1], info, target)) out.push_back(std::move(w));
            continue;
        }
        std::string expanded;
        for (size_t k = 0; k < word.size(); ++k) {
            if (word[k] != '%' || k + 1 == word.size()) {
                expanded += word[k];
                continue;
            }
            const char code = word[++k];
            has_file = has_file || std::string_view("fFuU").find(code) != std::string_view::npos;
            for (const auto& w : field(code, info, target)) expanded += w;
        }
        out.push_back(std::move(expanded));
    }
    gio().g_strfreev(argv);
    if (!has_file) out.push_back(target);
    return out;
}

// Starts the entry's program on `uri`, in its own folder when it names one and in a terminal
// when it asks for one. Never waited for.
void launch(GAppInfo* app, const std::string& uri) {
    if (!is_desktop_entry(app)) throw Error("The default application is not a desktop entry");
    GDesktopAppInfo* info = reinterpret_cast<GDesktopAppInfo*>(app);
    const std::string path = text_or(gio().g_filename_from_uri(uri.c_str(), nullptr, nullptr));
    std::vector<std::string> words = command_line(info, path.empty() ? uri : path);
    if (words.empty()) throw Error("the desktop entry has no command");
    if (gio().g_desktop_app_info_get_boolean(info, "Terminal")) {
        std::optional<std::string> terminal = find_on_path("x-terminal-emulator");
        if (!terminal) terminal = find_on_path("xterm");
        if (!terminal) throw Error("No terminal emulator found to run " + words[0]);
        words.insert(words.begin(), {*terminal, "-e"});
    }
    std::optional<std::string> program = words[0].find('/') == std::string::npos ? find_on_path(words[0]) : words[0];
    if (!program) throw Error("Failed to execute " + words[0] + ": " + os_error_text(ENOENT));
    words.erase(words.begin());
    spawn_in(*program, words, text_or(gio().g_desktop_app_info_get_string(info, "Path")));
}

// Takes ownership of a GAppInfo (none: there is no handler) and launches it.
void launch_owned(GAppInfo* app, const std::string& uri, const char* none) {
    if (!app) throw Error(none);
    try {
        launch(app, uri);
    } catch (...) {
        gio().g_object_unref(app);
        throw;
    }
    gio().g_object_unref(app);
}

// The content type GIO gives a local file, found without a file system module (which may
// itself wait on the bus).
std::string content_type_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) support::throw_errno();
    if (S_ISDIR(st.st_mode)) return "inode/directory";
    if (S_ISCHR(st.st_mode)) return "inode/chardevice";
    if (S_ISBLK(st.st_mode)) return "inode/blockdevice";
    if (S_ISFIFO(st.st_mode)) return "inode/fifo";
    if (S_ISSOCK(st.st_mode)) return "inode/socket";
    return text_or(gio().g_content_type_guess(path.c_str(), nullptr, 0, nullptr), "application/octet-stream");
}

std::string absolute(const std::string& path) { return text_or(gio().g_canonicalize_filename(path.c_str(), nullptr)); }

std::string uri_for(const std::string& path) {
    GError* err = nullptr;
    char* uri = gio().g_filename_to_uri(absolute(path).c_str(), nullptr, &err);
    if (!uri) {
        std::string why = err ? err->message : "not a file path";
        gio().g_clear_error(&err);
        throw Error(why);
    }
    return text_or(uri);
}

// ---- asking the file manager on the session bus, within a bound ----

// The session bus's address as the environment names it, or its usual socket; none when there
// is neither (a bus is never started for this).
std::optional<std::string> session_bus_address() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env && *env) return std::string(env);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::nullopt;
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    return "unix:path=" + text_or(gio().g_dbus_address_escape_value(socket.c_str()));
}

// One exchange on a main context of its own: connect, then ShowItems. Everything it waits for
// is cancelled at the deadline; the callbacks then come back at once (`pending` counts them).
struct Exchange {
    GCancellable* cancel = gio().g_cancellable_new();
    GDBusConnection* bus = nullptr;
    GVariant* reply = nullptr;
    std::chrono::steady_clock::time_point deadline;
    std::string uri;
    int pending = 0;
    bool finished = false;
    bool gave_up = false;
    ~Exchange() {
        if (reply) gio().g_variant_unref(reply);
        if (bus) gio().g_object_unref(bus);
        gio().g_object_unref(cancel);
    }
};

void on_reply(GObject* source, GAsyncResult* res, gpointer data) {
    auto* x = static_cast<Exchange*>(data);
    --x->pending;
    x->reply = gio().g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source), res, nullptr);
    x->finished = true;
}

void on_connected(GObject*, GAsyncResult* res, gpointer data) {
    auto* x = static_cast<Exchange*>(data);
    --x->pending;
    x->bus = gio().g_dbus_connection_new_for_address_finish(res, nullptr);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(x->deadline - std::chrono::steady_clock::now());
    if (!x->bus || left.count() <= 0) {
        x->finished = true;
        return;
    }
    const gchar* items[] = {x->uri.c_str(), nullptr};
    ++x->pending;
    gio().g_dbus_connection_call(x->bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1", "ShowItems", gio().g_variant_new("(^ass)", items, ""),
                                 nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(left.count()), x->cancel, on_reply,
                                 x);
}

gboolean on_deadline(gpointer data) {
    gio().g_cancellable_cancel(static_cast<Exchange*>(data)->cancel);
    return G_SOURCE_REMOVE;
}

gboolean on_grace_over(gpointer data) {
    static_cast<Exchange*>(data)->gave_up = true;
    return G_SOURCE_REMOVE;
}

GSource* timer(GMainContext* ctx, std::chrono::steady_clock::duration after, GSourceFunc fn, Exchange* x) {
    const auto ms = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(after).count());
    GSource* s = gio().g_timeout_source_new(static_cast<guint>(ms));
    gio().g_source_set_callback(s, fn, x, nullptr);
    gio().g_source_attach(s, ctx);
    return s;
}

// Runs the exchange until it ends or, past the deadline and a short grace for the cancelled
// callbacks, gives up. True when the file manager answered.
bool run_exchange(Exchange* x, const std::string& address) {
    GMainContext* ctx = gio().g_main_context_new();
    gio().g_main_context_push_thread_default(ctx);
    GSource* deadline = timer(ctx, x->deadline - std::chrono::steady_clock::now(), on_deadline, x);
    GSource* grace = timer(ctx, x->deadline - std::chrono::steady_clock::now() + std::chrono::milliseconds(250),
                           on_grace_over, x);
    ++x->pending;
    gio().g_dbus_connection_new_for_address(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, x->cancel, on_connected, x);
    while (!x->finished && !x->gave_up) gio().g_main_context_iteration(ctx, TRUE);
    gio().g_cancellable_cancel(x->cancel);
    // What was cancelled comes back at once; give it the rest of the grace.
    while (x->pending > 0 && !x->gave_up) gio().g_main_context_iteration(ctx, TRUE);
    if (x->bus) gio().g_dbus_connection_close(x->bus, nullptr, nullptr, nullptr);
    gio().g_source_destroy(deadline);
    gio().g_source_destroy(grace);
    gio().g_source_unref(deadline);
    gio().g_source_unref(grace);
    gio().g_main_context_pop_thread_default(ctx);
    gio().g_main_context_unref(ctx);
    return x->reply != nullptr;
}

// Asks the file manager on the session bus to show `uri` selected in its folder, starting it
// there when the bus knows how. False when there is no session bus, no file manager on it, or
// no answer before `deadline`. The answer is waited for: a request whose sender has gone before
// the file manager has started is dropped by the bus.
bool show_item(const std::string& uri, std::chrono::steady_clock::time_point deadline) {
    const std::optional<std::string> address = session_bus_address();
    if (!address) return false;
    auto* x = new Exchange;
    x->deadline = deadline;
    x->uri = uri;
    const bool shown = run_exchange(x, *address);
    // A callback that did not come back (GLib waits for the bus's first answer without our
    // cancellable) still holds the exchange: it is left to it, never freed under it.
    if (x->pending == 0) delete x;
    return shown;
}

}  // namespace

void open_address(const std::string& uri) {
    const std::string scheme = text_or(gio().g_uri_parse_scheme(uri.c_str()));
    if (scheme.empty()) throw Error("Not an address: " + uri);
    if (gio().g_ascii_strcasecmp(scheme.c_str(), "file") == 0) {
        const std::string path = text_or(gio().g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        if (path.empty()) throw Error("Not a local file address: " + uri);
        return open(path);
    }
    launch_owned(gio().g_app_info_get_default_for_uri_scheme(scheme.c_str()), uri,
                 ("No application is registered as handling " + scheme + " addresses").c_str());
}

void open(const std::string& path) {
    const std::string file = absolute(path);
    launch_owned(gio().g_app_info_get_default_for_type(content_type_of(file).c_str(), FALSE), uri_for(file),
                 "No application is registered as handling this file");
}

void reveal(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    if (show_item(uri_for(path), deadline)) return;
    // No file manager to ask, or none that answered in time: its folder is opened instead.
    std::string folder = support::paths::parent_if_any(absolute(path)).value_or("/");
    open(folder.empty() ? "/" : folder);
}

}  // namespace support::desktop
