// The shell's built-in modules: app, event, image, menu, path, resources, webview, window.
// What GTK can answer is answered; the rest refuses with a clear error.
#include <filesystem>
#include <optional>

#include "shell/app.hpp"
#include "support/error.hpp"

namespace shell {

// Forwards resources|close to the store plug-in. It is false when there is no "store" module or
// that module has no store under the id, and ResourcesModule turns false into an error.
bool close_store_resource(App& app, std::int64_t rid);

namespace json = support::json;
using json::Value;

namespace {


// Each answer is read from the package and config held in the App's context at the time of the
// call; a command matching none of the names falls through to the rejection at the end.
class AppModule : public Module {
public:
    std::string name() const override { return "app"; }
    void handle(App& app, const std::string& cmd, const Value&, ResponderPtr r) override {
        const AppContext& c = app.context();
        if (cmd == "name") return r->resolve(c.package.name);
        if (cmd == "version") return r->resolve(c.package.version.to_string());
        if (cmd == "identifier") return r->resolve(c.config.identifier);
        // The version is the running WebKit library's, read at run time: the fixed prefix, then
        // the major, minor and micro numbers joined by dots.
        if (cmd == "shell_version")
            return r->resolve("webkit2gtk-4.1 " + std::to_string(webkit_get_major_version()) + "." +
                              std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()));
        if (cmd == "bundle_type") return r->resolve(nullptr);  // not run from an installer package
        r->reject(unsupported_message("app", cmd));
    }
};

// listen returns the id made by App::listen, and unlisten takes that same id back; emit and
// emit_to do the same thing here.
class EventModule : public Module {
public:
    std::string name() const override { return "event"; }
    void handle(App& app, const std::string& cmd, const Value& args, ResponderPtr r) override {
        if (cmd == "listen") {
            // The handler is checked before the event name is read. A support::Error thrown here
            // reaches the page as a rejection, because on_invoke wraps handle in a try block.
            if (!args.contains("handler") || !args["handler"].is_number_integer())
                throw support::Error("invalid args: expected an integer `handler`");
            return r->resolve(app.listen(text_arg(args, "event"), args["handler"].get<std::int64_t>()));
        }
        if (cmd == "unlisten") {
            // Only an unsigned integer passes, so a negative or fractional eventId is refused;
            // listener ids come from an unsigned counter.
            if (!args.contains("eventId") || !args["eventId"].is_number_unsigned())
                throw support::Error("invalid args: expected an integer `eventId`");
            app.unlisten(args["eventId"].get<std::uint64_t>());
            return r->resolve(nullptr);
        }
        if (cmd == "emit" || cmd == "emit_to") {
            // One window, one web view: every target is the page itself.
            app.emit(text_arg(args, "event"), args.contains("payload") ? args["payload"] : Value(nullptr));
            // A missing payload is sent as null, so the page always gets a payload field.
            return r->resolve(nullptr);
        }
        r->reject(unsupported_message("event", cmd));
    }
};

// One class serves every module whose commands are all refused; the name given at construction is
// both what it answers to and what the error message names.
class UnsupportedModule : public Module {
public:
    explicit UnsupportedModule(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void handle(App&, const std::string& cmd, const Value&, ResponderPtr r) override { r->reject(unsupported_message(name_, cmd)); }

private:
    std::string name_;
};

class ResourcesModule : public Module {
public:
    std::string name() const override { return "resources"; }
    void handle(App& app, const std::string& cmd, const Value& args, ResponderPtr r) override {
        if (cmd == "close") {
            // The rid must be an integer; a string or fractional id is refused before any store is
            // looked up.
            if (!args.contains("rid") || !args["rid"].is_number_integer()) throw support::Error("invalid args: expected an integer `rid`");
            // The store plug-in writes unsaved changes before dropping the store; an unknown rid
            // comes back false and becomes this error.
            if (!close_store_resource(app, args["rid"].get<std::int64_t>()))
                throw support::Error("resource id " + std::to_string(args["rid"].get<std::int64_t>()) + " is invalid");
            return r->resolve(nullptr);
        }
        r->reject(unsupported_message("resources", cmd));
    }
};

// Except for resolve, which reads the working directory, every command is string work on paths;
// nothing checks that a path exists.
class PathModule : public Module {
public:
    std::string name() const override { return "path"; }
    void handle(App&, const std::string& cmd, const Value& args, ResponderPtr r) override {
        namespace fs = std::filesystem;
        if (cmd == "basename") {
            std::string base = fs::path(text_arg(args, "path")).filename().string();
            if (args.contains("ext") && args["ext"].is_string()) {
                std::string ext = args["ext"].get<std::string>();
                // The suffix is cut only when the name is longer than it: "a.txt" with ext ".txt"
                // gives "a", but ".txt" with ext ".txt" stays ".txt".
                if (base.size() > ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
                    base.resize(base.size() - ext.size());
            }
            return r->resolve(base);
        }
        if (cmd == "dirname") return r->resolve(fs::path(text_arg(args, "path")).parent_path().string());
        if (cmd == "extname") {
            // extension() keeps the leading dot, and substr(1) drops it: "b.tar.gz" gives ".gz"
            // and then "gz". A name with no dot, or a dot-file such as ".bashrc", has no extension
            // and is an error.
            std::string ext = fs::path(text_arg(args, "path")).extension().string();
            if (ext.empty()) throw support::Error("Failed to get path extension");
            return r->resolve(ext.substr(1));
        }
        if (cmd == "is_absolute") return r->resolve(fs::path(text_arg(args, "path")).is_absolute());
        // Lexical only: "a/./b/../c" gives "a/c" without looking at the disk, and symbolic links
        // are not followed.
        if (cmd == "normalize") return r->resolve(fs::path(text_arg(args, "path")).lexically_normal().string());
        if (cmd == "join" || cmd == "resolve") {
            if (!args.contains("paths") || !args["paths"].is_array()) throw support::Error("invalid args: expected a list `paths`");
            // resolve starts from the process's working directory and join from an empty path. An
            // empty list gives "" for join and the working directory for resolve.
            fs::path p = cmd == "resolve" ? fs::current_path() : fs::path();
            for (const auto& part : args["paths"]) {
                if (!part.is_string()) throw support::Error("invalid args: `paths` must hold strings");
                // Appending an absolute part replaces everything before it: ["a", "/b", "c"] gives
                // "/b/c".
                p /= part.get<std::string>();
            }
            return r->resolve(p.lexically_normal().string());
        }
        r->reject(unsupported_message("path", cmd));
    }
};

// GDK sizes and positions are in logical units, and the answers are in device pixels: 800 by 600
// at scale 2 gives 1600 by 3200 / 2, that is 1600 by 1200.
Value size_of(int w, int h, int scale) { return {{"width", w * scale}, {"height", h * scale}}; }
Value position_of(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// A missing monitor gives null, and so does a missing model name. The work area is the part of the
// monitor that panels leave free, and it is scaled like the full geometry.
Value monitor_json(GdkMonitor* m) {
    if (!m) return nullptr;
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    int s = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    return {{"name", model ? Value(model) : Value(nullptr)},
            {"size", size_of(g.width, g.height, s)},
            {"position", position_of(g.x, g.y, s)},
            {"workArea", {{"position", position_of(wa.x, wa.y, s)}, {"size", size_of(wa.width, wa.height, s)}}},
            {"scaleFactor", s}};
}

// What the window commands read, taken once per call.
struct WindowFacts {
    GtkWindow* w;
    GtkWidget* widget;
    GdkWindow* gw;
    GdkDisplay* display;
    int scale;
    GdkWindowState state;
    // A reference into the App's window config, so a WindowFacts must not outlive the App.
    const WindowConfig& cfg;
};

// Before the window is realized there is no GdkWindow. The state is then zero, so every state flag
// reads false and the frame and origin queries give zeros.
WindowFacts window_facts(App& app) {
    GtkWindow* w = app.window();
    GtkWidget* widget = GTK_WIDGET(w);
    GdkWindow* gw = gtk_widget_get_window(widget);
    GdkWindowState state = gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
    return {w, widget, gw, gdk_display_get_default(), gtk_widget_get_scale_factor(widget), state, app.window_config()};
}

// The window's name, title, scale, sizes and positions; nothing for another command.
std::optional<Value> window_geometry(App& app, const WindowFacts& f, const std::string& cmd) {
    // A single window, so the list holds only this window's label.
    if (cmd == "get_all_windows") return Value::array({f.cfg.label});
    // A window with no title answers an empty string, not null.
    if (cmd == "title") return gtk_window_get_title(f.w) ? gtk_window_get_title(f.w) : "";
    if (cmd == "scale_factor") return f.scale;
    if (cmd == "inner_size") {
        GtkAllocation a;
        // Measured from the web view's allocation, so the window's title bar and borders are left
        // out.
        gtk_widget_get_allocation(GTK_WIDGET(app.view()), &a);
        return size_of(a.width, a.height, f.scale);
    }
    if (cmd == "outer_size") {
        GdkRectangle r{};
        // The frame extents include the window manager's decorations. Without a GdkWindow the
        // rectangle stays zeroed, so the answer is 0 by 0.
        if (f.gw) gdk_window_get_frame_extents(f.gw, &r);
        return size_of(r.width, r.height, f.scale);
    }
    if (cmd == "inner_position") {
        int x = 0, y = 0;
        // The origin of the window's client area in root-window coordinates, so it excludes the
        // frame that outer_position includes.
        if (f.gw) gdk_window_get_origin(f.gw, &x, &y);
        return position_of(x, y, f.scale);
    }
    if (cmd == "outer_position") {
        GdkRectangle r{};
        if (f.gw) gdk_window_get_frame_extents(f.gw, &r);
        return position_of(r.x, r.y, f.scale);
    }
    return std::nullopt;
}

// The window's state and abilities, and the theme; nothing for another command.
std::optional<Value> window_flags(const WindowFacts& f, const std::string& cmd) {
    if (cmd == "is_fullscreen") return (f.state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (cmd == "is_minimized") return (f.state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (cmd == "is_maximized") return (f.state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (cmd == "is_focused") return gtk_window_is_active(f.w) != FALSE;
    if (cmd == "is_decorated") return gtk_window_get_decorated(f.w) != FALSE;
    if (cmd == "is_resizable") return gtk_window_get_resizable(f.w) != FALSE;
    // Maximizable needs both the config flag and a resizable window, the same test that
    // internal_toggle_maximize uses.
    if (cmd == "is_maximizable") return f.cfg.maximizable && gtk_window_get_resizable(f.w);
    if (cmd == "is_minimizable") return f.cfg.minimizable;
    if (cmd == "is_closable") return gtk_window_get_deletable(f.w) != FALSE;
    if (cmd == "is_visible") return gtk_widget_get_visible(f.widget) != FALSE;
    if (cmd == "is_enabled") return gtk_widget_is_sensitive(f.widget) != FALSE;
    // True if the window manager reports the window as above others, or if the config asks for it
    // even when it has not been applied.
    if (cmd == "is_always_on_top") return (f.state & GDK_WINDOW_STATE_ABOVE) != 0 || f.cfg.always_on_top;
    if (cmd == "theme") {
        gboolean dark = FALSE;
        // Reads GTK's prefer-dark setting rather than any desktop-wide colour scheme.
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark ? "dark" : "light";
    }
    return std::nullopt;
}

// The monitors and the pointer; nothing for another command.
std::optional<Value> window_surroundings(const WindowFacts& f, const std::string& cmd, const Value& args) {
    if (cmd == "current_monitor") return f.gw ? monitor_json(gdk_display_get_monitor_at_window(f.display, f.gw)) : Value(nullptr);
    if (cmd == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(f.display));
    if (cmd == "available_monitors") {
        Value out = Value::array();
        for (int i = 0; i < gdk_display_get_n_monitors(f.display); ++i) out.push_back(monitor_json(gdk_display_get_monitor(f.display, i)));
        return out;
    }
    if (cmd == "monitor_from_point") {
        // The point is taken in device pixels, the same units the answers use, and divided back to
        // logical units: x 3000 at scale 2 looks up 1500. A missing coordinate counts as 0.
        double x = args.value("x", 0.0), y = args.value("y", 0.0);
        return monitor_json(gdk_display_get_monitor_at_point(f.display, static_cast<int>(x / f.scale), static_cast<int>(y / f.scale)));
    }
    if (cmd == "cursor_position") {
        int x = 0, y = 0;
        GdkSeat* seat = gdk_display_get_default_seat(f.display);
        // Without a seat the position stays 0,0, which is then reported as 0,0.
        if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        return position_of(x, y, f.scale);
    }
    return std::nullopt;
}

// The three query groups are tried in turn, and the first that knows the command answers; only the
// toggle and unknown commands reach the code after them.
class WindowModule : public Module {
public:
    std::string name() const override { return "window"; }
    void handle(App& app, const std::string& cmd, const Value& args, ResponderPtr r) override {
        // The facts are read once, before the command is known, so every query in the call sees
        // the same state and scale.
        const WindowFacts f = window_facts(app);
        std::optional<Value> answer = window_geometry(app, f, cmd);
        if (!answer) answer = window_flags(f, cmd);
        if (!answer) answer = window_surroundings(f, cmd, args);
        if (answer) return r->resolve(*answer);
        if (cmd == "internal_toggle_maximize") {
            // When the window cannot be maximized the toggle does nothing, but the call still
            // resolves.
            if (f.cfg.maximizable && gtk_window_get_resizable(f.w)) {
                if (f.state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(f.w);
                else gtk_window_maximize(f.w);
            }
            return r->resolve(nullptr);
        }
        r->reject(unsupported_message("window", cmd));
    }
};

// One web view, so its label also serves as its window's label, and its position is always
// reported as the origin.
class WebviewModule : public Module {
public:
    std::string name() const override { return "webview"; }
    void handle(App& app, const std::string& cmd, const Value&, ResponderPtr r) override {
        const std::string& label = app.window_config().label;
        GtkWidget* view = GTK_WIDGET(app.view());
        int scale = gtk_widget_get_scale_factor(view);
        if (cmd == "get_all_webviews") return r->resolve(Value::array({{{"label", label}, {"windowLabel", label}}}));
        if (cmd == "webview_position") return r->resolve(position_of(0, 0, scale));
        if (cmd == "webview_size") {
            GtkAllocation a;
            gtk_widget_get_allocation(view, &a);
            return r->resolve(size_of(a.width, a.height, scale));
        }
        r->reject(unsupported_message("webview", cmd));
    }
};

}  // namespace

// App::module finds a module by the part of the command key before the separator, compared with
// each module's name().
std::vector<std::unique_ptr<Module>> builtin_modules() {
    std::vector<std::unique_ptr<Module>> m;
    m.push_back(std::make_unique<AppModule>());
    m.push_back(std::make_unique<EventModule>());
    m.push_back(std::make_unique<UnsupportedModule>("image"));
    m.push_back(std::make_unique<UnsupportedModule>("menu"));
    m.push_back(std::make_unique<PathModule>());
    m.push_back(std::make_unique<ResourcesModule>());
    m.push_back(std::make_unique<WebviewModule>());
    m.push_back(std::make_unique<WindowModule>());
    return m;
}

}  // namespace shell
