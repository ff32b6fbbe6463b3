#pragma once
// The desktop shell on GTK 3 + WebKitGTK 4.1: one window, the embedded assets behind the
// app:// scheme, the bridge from the page to plug-ins, built-in modules and the dispatcher.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/app_handle.hpp"
#include "shell/pure/context.hpp"
#include "support/json/json.hpp"

namespace shell {

class App;

// Answers one call, now or later (a dialog); exactly one of resolve/reject, on the main thread.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(const support::json::Value& result) = 0;
    // Resolves with a result that is already compact JSON text (large command answers).
    virtual void resolve_json(std::string text) { resolve(support::json::parse(text)); }
    virtual void reject(const std::string& text) = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;

// A plug-in or built-in module: the commands of one "plugin:{name}|…" module.
class Module {
public:
    virtual ~Module() = default;
    virtual std::string name() const = 0;
    virtual void setup(App&) {}
    // Called on the main thread after the permission check; answers through `r`.
    virtual void handle(App& app, const std::string& command, const support::json::Value& args, ResponderPtr r) = 0;
    // Called once before the process ends through the shell.
    virtual void on_exit(App&) {}
};

// The answer of an application command: the result, or the rejection as a JSON string.
struct Reply {
    bool resolved;
    std::string json;  // compact JSON text
};

using SetupHook = std::function<bool(support::AppHandle&)>;
// Answers every application command (names without "plugin:"), unknown names included.
using InvokeHandler = std::function<Reply(std::string_view, const support::json::Value&)>;

// Process arguments, kept for a restart after an update.
void init_process(int argc, char** argv);

// Switches only the test program sets, before run (see app/main.cpp): the application that is
// built to be run and shipped never calls this.
struct TestSwitches {
    bool automation = false;                // WebKitWebDriver may drive the window
    std::vector<std::string> package_tool;  // stands in for pkexec + the package tool
    bool debian_package = false;            // treat the program as installed from a package
    bool answer_values_fail = false;        // large answers' values miss the page (their text follows)
};
void set_test_switches(TestSwitches switches);
const TestSwitches& test_switches();

class Builder {
public:
    Builder& plugin(std::unique_ptr<Module> m) { plugins_.push_back(std::move(m)); return *this; }
    Builder& setup(SetupHook hook) { setup_ = std::move(hook); return *this; }
    Builder& invoke_handler(InvokeHandler h) { invoke_ = std::move(h); return *this; }
    // Starts the shell with the context; returns only with the reason it could not start.
    std::string run(AppContext context);

private:
    std::vector<std::unique_ptr<Module>> plugins_;
    SetupHook setup_;
    InvokeHandler invoke_;
};

// The four plug-ins, in registration order.
std::unique_ptr<Module> store_plugin();
std::unique_ptr<Module> dialog_plugin();
std::unique_ptr<Module> updater_plugin();
std::unique_ptr<Module> process_plugin();

// The built-in modules: app, event, image, menu, path, resources, webview, window.
std::vector<std::unique_ptr<Module>> builtin_modules();

// A granted command this shell cannot provide.
std::string unsupported_message(std::string_view module, std::string_view command);

}  // namespace shell
