#include "shell/app.hpp"

#include <libsoup/soup.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/pure/acl.hpp"
#include "shell/pure/answer_parts.hpp"
#include "shell/pure/embedded.hpp"
#include "shell/pure/restart.hpp"
#include "shell/pure/store.hpp"
#include "support/desktop.hpp"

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

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://localhost";
constexpr size_t kHeldPerEvent = 16;
constexpr size_t kLargeAnswerBytes = 256 * 1024;

App* g_app = nullptr;

bool is_app_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    std::string_view o(kOrigin);
    return u.substr(0, o.size()) == o && (u.size() == o.size() || u[o.size()] == '/');
}

// A reply to the page's postMessage promise; keeps the reply and its JS context alive
// until answered (dialogs answer later).
class ScriptReply : public Responder {
public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
        : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
    ~ScriptReply() override {
        if (reply_) {
            // Never leave the page's promise hanging.
            webkit_script_message_reply_return_error_message(reply_, "The call was dropped without an answer");
            release();
        }
    }
    void resolve(const json::Value& result) override { resolve_json(json::write_compact(result)); }
    // The page gets the JSON text as one string and parses it there (bridge.js): a string
    // crosses to the web process as one block, a value made here would cross node by node.
    // JSON text holds no NUL byte, so the C string is the whole text.
    void resolve_json(std::string text) override {
        if (!reply_) return;
        JSCValue* v = nullptr;
        // A large answer reaches the page faster on its own than as the reply string
        // (hand_over_answer): the reply then only names it, and bridge.js pairs the two.
        if (text.size() >= kLargeAnswerBytes && g_app->view() && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            std::uint64_t id = g_app->hand_over_answer(std::move(text));
            std::string ref = "{\"answer\":" + std::to_string(id) + "}";
            v = jsc_value_new_from_json(ctx_, ref.c_str());
        }
        if (!v) v = jsc_value_new_string(ctx_, text.c_str());
        webkit_script_message_reply_return_value(reply_, v);
        g_object_unref(v);
        release();
    }
    void reject(const std::string& text) override {
        if (!reply_) return;
        webkit_script_message_reply_return_error_message(reply_, text.c_str());
        release();
    }

private:
    void release() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(ctx_);
        reply_ = nullptr;
        ctx_ = nullptr;
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* ctx_;
};

// --- signal handlers (named functions: G_CALLBACK and lambdas with commas do not mix) ---

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string p = path && *path ? path : "/";
    if (p == "/") p = "/index.html";
    std::optional<std::string> body;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (is_app_uri(uri)) body = g_app->context().assets->get(p);
    int status = body ? 200 : 404;
    std::string type = body ? mime_type(p) : "text/plain";
    if (!body) body = "Not Found";
    gsize size = body->size();
    GBytes* bytes = g_bytes_new(body->data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Replacing the header set drops Content-Type unless it is added here too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // A link the user clicks that opens a new window (target="_blank", the download page)
    // goes to the desktop's default browser when it is an HTTPS address; the view stays.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri && std::strncmp(uri, "https://", 8) == 0 &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action)) {
        try {
            support::desktop::open_address(uri);
        } catch (const std::exception& e) {
            std::cerr << "[Shell] Cannot open " << uri << ": " << e.what() << "\n";
        }
    }
    // The view shows the application's own pages and nothing else.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0))) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// The page's call. The application's commands read their arguments as strictly as files (a key
// given twice is kept, to be refused); the plug-ins take the values as the library reads them.
json::Value parse_message(std::string_view text) {
    json::Value msg = json::parse_strict(text);
    auto cmd = msg.is_object() ? msg.find("cmd") : msg.end();
    if (cmd != msg.end() && cmd->is_string() && split_command_key(cmd->get<std::string>())) return json::parse(text);
    return msg;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    auto r = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
    json::Value msg;
    // The page sends its call as JSON text; an object is taken too.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    try {
        msg = parse_message(text ? text : "null");
    } catch (const std::exception& e) {
        g_free(text);
        r->reject(std::string("invalid message: ") + e.what());
        return TRUE;
    }
    g_free(text);
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
        r->reject("invalid message: expected {cmd, args}");
        return TRUE;
    }
    json::Value args = msg.contains("args") ? msg["args"] : json::Value::object();
    g_app->on_invoke(msg["cmd"].get<std::string>(), args, r);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) g_app->on_page_committed();
}

void on_destroy(GtkWidget*, gpointer) { g_app->exit(0); }

gboolean on_close_request(WebKitWebView*, gpointer) {
    gtk_widget_destroy(GTK_WIDGET(g_app->window()));
    return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u && *u; ++u) {
        gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
        if (file) {
            paths.emplace_back(file);
            g_free(file);
        }
    }
    g_strfreev(uris);
    if (!paths.empty()) g_app->on_drag_data(paths, x, y);
}

gboolean sig_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer) {
    g_app->on_drag_motion(x, y);
    return FALSE;  // WebKit's own handler still runs
}

void sig_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer) { g_app->on_drag_leave(); }

gboolean sig_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer) {
    g_app->on_drag_drop(x, y);
    return FALSE;  // WebKit still delivers the DOM drop
}

gboolean flush_idle(gpointer) {
    g_app->flush_events();
    return G_SOURCE_REMOVE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_app->view(); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    const auto& pkg = g_app->context().package;
    webkit_application_info_set_name(info, pkg.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(pkg.version.major), static_cast<guint64>(pkg.version.minor),
                                        static_cast<guint64>(pkg.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace

gboolean leave_idle(gpointer) {
    if (g_app->leave_pending_) {
        g_app->leave_pending_ = false;
        g_app->dragging_ = false;
        g_app->drag_paths_.clear();
        g_app->deliver("drag-leave", nullptr);
    }
    return G_SOURCE_REMOVE;
}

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

bool App::create_window(std::string& error) {
    if (context_.config.windows.empty()) {
        error = "no window is configured";
        return false;
    }
    const WindowConfig& w = window_config();
    // The web view keeps its own data (storage, caches) inside the application's one data
    // folder, never in a folder of its own beside it.
    WebKitWebContext* web = nullptr;
    try {
        const std::filesystem::path dir = app_data_dir(context_.config.identifier) / "webview";
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", (dir / "data").c_str(), "base-cache-directory", (dir / "cache").c_str(), nullptr);
        web = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    webkit_web_context_register_uri_scheme(web, kScheme, on_scheme_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), kScheme);
    if (g_test_switches.automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-with-reply-received::invoke", G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "invoke", nullptr);
    std::string bridge(data::embedded_file("bridge.js"));
    const gchar* allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !w.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (g_test_switches.automation) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                         "settings", settings, "is-controlled-by-automation", g_test_switches.automation ? TRUE : FALSE,
                                         nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view_, "close", G_CALLBACK(on_close_request), nullptr);
    if (w.drag_drop) {
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
        g_signal_connect(view_, "drag-motion", G_CALLBACK(sig_drag_motion), nullptr);
        g_signal_connect(view_, "drag-leave", G_CALLBACK(sig_drag_leave), nullptr);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(sig_drag_drop), nullptr);
    } else {
        gtk_drag_dest_unset(GTK_WIDGET(view_));
    }

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, w.title.c_str());
    gtk_window_set_default_size(window_, static_cast<gint>(w.width), static_cast<gint>(w.height));
    if (w.min_width || w.min_height || w.max_width || w.max_height) {
        GdkGeometry geo{};
        int mask = 0;
        if (w.min_width || w.min_height) {
            geo.min_width = static_cast<gint>(w.min_width.value_or(0));
            geo.min_height = static_cast<gint>(w.min_height.value_or(0));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (w.max_width || w.max_height) {
            geo.max_width = static_cast<gint>(w.max_width.value_or(G_MAXSHORT));
            geo.max_height = static_cast<gint>(w.max_height.value_or(G_MAXSHORT));
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window_, nullptr, &geo, static_cast<GdkWindowHints>(mask));
    }
    if (w.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, w.resizable);
    gtk_window_set_deletable(window_, w.closable);
    gtk_window_set_decorated(window_, w.decorations);
    gtk_window_set_keep_above(window_, w.always_on_top);
    gtk_window_set_keep_below(window_, w.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window_, w.skip_taskbar);
    gtk_window_set_accept_focus(window_, TRUE);
    gtk_window_set_focus_on_map(window_, w.focus);

    // Every window without an icon of its own carries the default icon; the pixbuf refers to
    // the constant bytes, it does not copy them.
    const Icon& icon = context_.default_window_icon;
    GdkPixbuf* pix = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    GList* icons = g_list_append(nullptr, pix);
    gtk_window_set_default_icon_list(icons);
    g_list_free(icons);
    g_object_unref(pix);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), nullptr);
    std::string url = std::string(kOrigin) + "/" + w.url;
    webkit_web_view_load_uri(view_, url.c_str());
    if (w.maximized) gtk_window_maximize(window_);
    if (w.fullscreen) gtk_window_fullscreen(window_);
    if (w.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    if (w.focus && w.visible) gtk_window_present(window_);
    return true;
}

bool App::local_origin() const { return view_ && is_app_uri(webkit_web_view_get_uri(view_)); }

void App::on_invoke(const std::string& name, const json::Value& args, ResponderPtr r) {
    // Only the application's own pages speak to the back end.
    if (!local_origin()) {
        r->reject(not_allowed_message(name));
        return;
    }
    auto key = split_command_key(name);
    if (!key) {
        Reply reply = invoke_(name, args);
        if (reply.resolved) {
            r->resolve_json(std::move(reply.json));
        } else {
            json::Value text = json::parse(reply.json);
            r->reject(text.is_string() ? text.get<std::string>() : reply.json);
        }
        return;
    }
    Origin origin{true, webkit_web_view_get_uri(view_)};
    if (!context_.authority->resolve_access(name, window_config().label, window_config().label, origin)) {
        r->reject(not_allowed_message(name));
        return;
    }
    Module* m = module(key->first);
    if (!m) {
        r->reject(plugin_not_found_message(key->first));
        return;
    }
    try {
        m->handle(*this, key->second, args, r);
    } catch (const std::exception& e) {
        r->reject(e.what());
    }
}

void App::emit(const std::string& event, const json::Value& payload) {
    post([this, event, payload] { deliver(event, payload); });
}

void App::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_.push_back(std::move(task));
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, flush_idle, nullptr, nullptr);
}

void App::flush_events() {
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        pending.swap(queue_);
    }
    for (auto& task : pending) task();
}

void App::send(std::int64_t channel, const json::Value& message) { call_deliver(channel, message); }

void App::call_deliver(std::int64_t handler, const json::Value& message) {
    std::string text = json::write_compact(message);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "handler", "x", static_cast<gint64>(handler));
    g_variant_dict_insert(&dict, "message", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, "if (window.__VV__) window.__VV__._deliver(handler, JSON.parse(message));", -1, g_variant_dict_end(&dict),
        nullptr, kOrigin, nullptr, nullptr, nullptr);
}

namespace {

// The page gets a large array in parts of about this size: each crosses and is read while
// the next is on its way, and the engine's buffers for one part are used again for the next
// (fresh memory costs a page fault every 4 KiB).
constexpr size_t kAnswerPartBytes = 256 * 1024;

// A large answer on its way as values; its text is kept until the page has taken every part,
// in case it does not.
struct PendingAnswer {
    std::uint64_t id;
    std::string text;
    size_t waiting = 0;
    bool missed = false;
};

void on_answer_part_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<PendingAnswer*>(data);
    GError* error = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (v) g_object_unref(v);
    if (error) {
        p->missed = true;
        g_error_free(error);
    }
    if (--p->waiting) return;
    std::unique_ptr<PendingAnswer> done(p);
    // The page did not take every part: the text goes the other way, so the call is answered.
    if (done->missed) g_app->pass_answer_text(done->id, done->text);
}

}  // namespace

std::uint64_t App::hand_over_answer(std::string text) {
    std::uint64_t id = next_answer_++;
    if (!local_origin() || !reads_as_literal(text)) {
        pass_answer_text(id, text);
        return id;
    }
    // JSON text is a JS expression. A script that calls a dotted name with one JSON literal
    // is read by the engine's JSON parser (the JSONP path), so the page gets the value at the
    // cost of one parse, without the conversions a string argument goes through. Each script
    // is copied by the call, so one buffer serves every part.
    auto* p = new PendingAnswer{id, std::move(text)};
    const std::vector<std::string_view> runs = array_runs(p->text, kAnswerPartBytes);
    const bool whole = runs.size() == 1;
    const std::string tail = ",\"parts\":" + std::to_string(runs.size()) + ",\"value\":";
    const char* head = g_test_switches.answer_values_fail ? "window.__VV__._noSuchAnswer({\"id\":"
                                                          : "window.__VV__._answerValue({\"id\":";
    p->waiting = runs.size();
    std::string script;
    for (size_t k = 0; k < runs.size(); ++k) {
        script.assign(head).append(std::to_string(id)).append(",\"part\":").append(std::to_string(k)).append(tail);
        if (whole) script.append(runs[k]);
        else script.append("[").append(runs[k]).append("]");
        script.append("})");
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, kOrigin,
                                            nullptr, on_answer_part_evaluated, p);
    }
    return id;
}

void App::pass_answer_text(std::uint64_t id, const std::string& text) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "id", "t", static_cast<guint64>(id));
    g_variant_dict_insert(&dict, "text", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(view_, "if (window.__VV__) window.__VV__._answer(id, text);", -1,
                                                   g_variant_dict_end(&dict), nullptr, kOrigin, nullptr, nullptr, nullptr);
}

void App::deliver(const std::string& event, const json::Value& payload) {
    bool any = false;
    for (const Listener& l : listeners_) {
        if (l.event != event) continue;
        any = true;
        call_deliver(l.handler, {{"event", event}, {"id", l.id}, {"payload", payload}});
    }
    if (!any) {
        // Nobody listens yet: keep the last few for the first listener.
        auto& held = held_[event];
        held.push_back(payload);
        while (held.size() > kHeldPerEvent) held.pop_front();
    }
}

std::uint64_t App::listen(const std::string& event, std::int64_t handler) {
    std::uint64_t id = next_listener_++;
    listeners_.push_back({id, event, handler});
    auto it = held_.find(event);
    if (it != held_.end()) {
        std::deque<json::Value> held = std::move(it->second);
        held_.erase(it);
        for (auto& p : held) deliver(event, p);
    }
    return id;
}

void App::unlisten(std::uint64_t id) {
    std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void App::on_page_committed() { listeners_.clear(); }

void App::on_drag_data(const std::vector<std::string>& paths, int x, int y) {
    leave_pending_ = false;
    if (dragging_ && paths == drag_paths_) return;
    dragging_ = true;
    drag_paths_ = paths;
    deliver("drag-enter", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

void App::on_drag_motion(int x, int y) {
    leave_pending_ = false;
    if (dragging_) deliver("drag-over", {{"position", {{"x", x}, {"y", y}}}});
}

void App::on_drag_leave() {
    if (!dragging_) return;
    // GTK sends a leave just before a drop: decide once the drop had its chance.
    leave_pending_ = true;
    g_idle_add(leave_idle, nullptr);
}

void App::on_drag_drop(int x, int y) {
    leave_pending_ = false;
    std::vector<std::string> paths = std::move(drag_paths_);
    drag_paths_.clear();
    dragging_ = false;
    deliver("drag-drop", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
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
