// The shell's life: process start, the plug-ins and modules, run, exit and restart. The
// window is built in window.cpp, calls arrive in bridge.cpp, events leave in events.cpp,
// file drops come in through drops.cpp.
#include "shell/app.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/parts.hpp"
#include "shell/pure/restart.hpp"
#include "shell/pure/store.hpp"

namespace shell {

namespace json = support::json;

std::string text_arg(const json::Value& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        throw support::Error(std::string("invalid args: expected a string `") + key + "`");
    return args[key].get<std::string>();
}

std::vector<std::string> g_process_args;

namespace {
std::string g_program_path;
TestSwitches g_test_switches;
}

void set_test_switches(TestSwitches switches) { g_test_switches = std::move(switches); }
const TestSwitches& test_switches() { return g_test_switches; }

const std::string& program_path() { return g_program_path; }

App* g_app = nullptr;

void init_process(int argc, char** argv) {
    drop_relative_xdg_homes();  // before any thread or library reads the environment
    restart::take_channel();
    g_process_args.assign(argv, argv + argc);
    // Resolved now: once an update has replaced the file, /proc/self/exe names the deleted one.
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        g_program_path.assign(buf, static_cast<size_t>(n));
    } else if (argc > 0) {
        char* real = ::realpath(argv[0], nullptr);
        g_program_path = real ? real : argv[0];
        std::free(real);
    }
}

std::string unsupported_message(std::string_view module, std::string_view command) {
    return "plugin:" + std::string(module) + "|" + std::string(command) + " is not available in this shell";
}

App::App(AppContext context, std::vector<std::unique_ptr<Module>> plugins, SetupHook setup, InvokeHandler invoke)
    : context_(std::move(context)), plugins_(std::move(plugins)), builtins_(builtin_modules()), setup_(std::move(setup)),
      invoke_(std::move(invoke)) {}

Module* App::module(const std::string& name) const {
    for (const auto& m : plugins_)
        if (m->name() == name) return m.get();
    for (const auto& m : builtins_)
        if (m->name() == name) return m.get();
    return nullptr;
}

std::string App::run() {
    g_app = this;
    int argc = 1;
    char arg0[] = "redavide-vevav";
    char* argv_storage[] = {arg0, nullptr};
    char** argv = argv_storage;
    if (!gtk_init_check(&argc, &argv)) return "cannot open the display (is DISPLAY set?)";
    g_set_prgname(context_.package.package_name.c_str());
    g_set_application_name(context_.package.name.c_str());

    for (auto& p : plugins_) p->setup(*this);
    for (auto& m : builtins_) m->setup(*this);

    std::string error;
    if (!create_window(error)) return error;
    // Started by a restart: the one before may end now (and free what it held, such as the
    // Beam port) before the setup hook runs.
    restart::confirm_started();
    if (setup_) setup_(*this);
    flush_events();
    gtk_main();
    exit(0);
}

void App::exit(int code) {
    for (auto& p : plugins_) p->on_exit(*this);
    std::fflush(stdout);
    std::fflush(stderr);
    // The web engine's threads do not survive static destruction: leave at once.
    ::_exit(code);
}

std::string App::restart(const std::function<void()>& started) {
    for (auto& p : plugins_) p->on_exit(*this);
    std::string why = restart::start_confirmed(g_program_path, g_process_args, kRestartBound);
    if (!why.empty()) return "Cannot restart " + g_program_path + ": " + why;
    if (started) started();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

std::string Builder::run(AppContext context) {
    // The App lives until the process ends inside it.
    static std::unique_ptr<App> app;
    if (!invoke_) return "no command handler was installed";
    app = std::make_unique<App>(std::move(context), std::move(plugins_), std::move(setup_), std::move(invoke_));
    return app->run();
}

}  // namespace shell
