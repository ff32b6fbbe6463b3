#pragma once
// The running shell (GTK side). Everything here runs on the main thread except emit().
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace shell {

// The string under `key` of a plug-in command's arguments; a clear error otherwise.
std::string text_arg(const support::json::Value& args, const char* key);

class App : public support::AppHandle {
public:
    App(AppContext context, std::vector<std::unique_ptr<Module>> plugins, SetupHook setup, InvokeHandler invoke);

    // Initialises GTK, the plug-ins and the window "main", runs the setup hook, then the
    // event loop (which ends the process). Returns only with the reason it could not start.
    std::string run();

    // Thread-safe: queued and delivered on the main thread.
    void emit(const std::string& event, const support::json::Value& payload) override;
    // Thread-safe: runs `task` on the main thread, in the order posted (emits included).
    void post(std::function<void()> task);
    // Main thread: one message to the page's channel `id` (bridge.js `channel`).
    void send(std::int64_t channel, const support::json::Value& message);
    // Main thread: hands a large answer's JSON text (valid UTF-8) to the page, which keeps it
    // under the returned id until the reply naming that id arrives: as values when the text
    // reads as a JS literal (bridge.js `_answerValue`; a large array in parts), else as text
    // (`_answer`), also when the page does not take every part.
    std::uint64_t hand_over_answer(std::string text);
    void pass_answer_text(std::uint64_t id, const std::string& text);

    // Page listeners (plugin:event|listen): returns the listener id; held events for the
    // name are delivered at once.
    std::uint64_t listen(const std::string& event, std::int64_t handler);
    void unlisten(std::uint64_t id);

    // End the process the shell's way: plug-ins' on_exit, then exit with `code`.
    [[noreturn]] void exit(int code);
    // Start the installed program (the path it was started from, resolved at start, so an
    // update that replaced it is what runs) with the same arguments; once it has confirmed
    // that it started (restart::start_confirmed, within kRestartBound), run `started` and exit
    // 0. Returns only when it did not start, with the reason; this instance goes on.
    std::string restart(const std::function<void()>& started = {});
    static constexpr std::chrono::seconds kRestartBound{20};

    const AppContext& context() const { return context_; }
    const WindowConfig& window_config() const { return context_.config.windows.front(); }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    Module* module(const std::string& name) const;

    // Bridge entry (from the script-message handler).
    void on_invoke(const std::string& name, const support::json::Value& args, ResponderPtr r);
    // Drag-and-drop (from the web view's signals).
    void on_drag_data(const std::vector<std::string>& paths, int x, int y);
    void on_drag_motion(int x, int y);
    void on_drag_leave();
    void on_drag_drop(int x, int y);
    void on_page_committed();
    void flush_events();

private:
    bool create_window(std::string& error);
    void deliver(const std::string& event, const support::json::Value& payload);
    void call_deliver(std::int64_t handler, const support::json::Value& message);
    bool local_origin() const;

    AppContext context_;
    std::vector<std::unique_ptr<Module>> plugins_;
    std::vector<std::unique_ptr<Module>> builtins_;
    SetupHook setup_;
    InvokeHandler invoke_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;

    struct Listener {
        std::uint64_t id;
        std::string event;
        std::int64_t handler;
    };
    std::vector<Listener> listeners_;
    std::uint64_t next_listener_ = 1;
    std::uint64_t next_answer_ = 1;
    std::map<std::string, std::deque<support::json::Value>> held_;

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;

    // Drag state: paths cached while the drag is over the view.
    bool dragging_ = false;
    bool leave_pending_ = false;
    std::vector<std::string> drag_paths_;
    friend gboolean leave_idle(gpointer);
};

extern std::vector<std::string> g_process_args;
// The program's own file, resolved when the process started.
const std::string& program_path();

}  // namespace shell
