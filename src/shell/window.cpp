// The window "main" and its web view: the web context with the app:// scheme serving the
// assets, the navigation lock, the window's configured geometry and flags, and automation.
#include <libsoup/soup.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "shell/app.hpp"
#include "shell/parts.hpp"
#include "shell/pure/store.hpp"
#include "support/desktop.hpp"

namespace shell {

// True only when the URI starts with the origin and the origin ends there or continues with '/'. A
// longer host that merely begins with the origin's text is refused, and so is a null URI.
bool is_app_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    std::string_view o(kOrigin);
    return u.substr(0, o.size()) == o && (u.size() == o.size() || u[o.size()] == '/');
}

namespace {

// --- signal handlers (named functions: G_CALLBACK and lambdas with commas do not mix) ---

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    // A missing or empty path is taken as "/", which serves "/index.html".
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string p = path && *path ? path : "/";
    if (p == "/") p = "/index.html";
    std::optional<std::string> body;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Assets are looked up only when the whole request URI lies under the app origin. Any other
    // request, and any path the assets lack, gets a 404 with the text "Not Found" as text/plain.
    if (is_app_uri(uri)) body = g_app->context().assets->get(p);
    int status = body ? 200 : 404;
    std::string type = body ? mime_type(p) : "text/plain";
    if (!body) body = "Not Found";
    gsize size = body->size();
    // g_bytes_new copies the body, so the local string may go. The stream and the response hold
    // their own references, which is why all three local references are dropped only after the
    // request is finished.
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
    // FALSE leaves response decisions to WebKit's default. Navigation and new-window decisions are
    // settled below, and TRUE reports that the decision was taken.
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
            // A failure to hand the link over is only logged; the request is still ignored below.
            std::cerr << "[Shell] Cannot open " << uri << ": " << e.what() << "\n";
        }
    }
    // The view shows the application's own pages and nothing else.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0))) {
        webkit_policy_decision_use(decision);
    } else {
        // Everything else is ignored. That includes every new-window request, even one just given
        // to the browser, and any navigation outside the app origin.
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // Only the commit is forwarded, the moment the new page's document takes the view's place.
    if (event == WEBKIT_LOAD_COMMITTED) g_app->on_page_committed();
}

// Destroying the window, by any route, ends the application with status 0.
void on_destroy(GtkWidget*, gpointer) { g_app->exit(0); }

gboolean on_close_request(WebKitWebView*, gpointer) {
    // A close request from the page destroys the whole window, which leads to on_destroy and so to
    // exit.
    gtk_widget_destroy(GTK_WIDGET(g_app->window()));
    return TRUE;
}

// Automation sessions drive the one existing view; no second view is ever created.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_app->view(); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    // The session reports the package's name and its major.minor.patch version; the local
    // reference is released once it is set.
    WebKitApplicationInfo* info = webkit_application_info_new();
    const auto& pkg = g_app->context().package;
    webkit_application_info_set_name(info, pkg.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(pkg.version.major), static_cast<guint64>(pkg.version.minor),
                                        static_cast<guint64>(pkg.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// --- the parts of the window ---

// The web context with the app:// scheme; nullptr with `error` when the data folder is not there.
WebKitWebContext* new_web_context(const AppContext& context, std::string& error) {
    // The web view keeps its own data (storage, caches) inside the application's one data
    // folder, never in a folder of its own beside it.
    WebKitWebContext* web = nullptr;
    try {
        // app_data_dir may throw; the catch turns that into `error` and a null context. Storage
        // goes under "webview/data", caches under "webview/cache".
        const std::filesystem::path dir = app_data_dir(context.config.identifier) / "webview";
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", (dir / "data").c_str(), "base-cache-directory", (dir / "cache").c_str(), nullptr);
        web = webkit_web_context_new_with_website_data_manager(data);
        // The context keeps the data manager, so the local reference is dropped here.
        g_object_unref(data);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    webkit_web_context_register_uri_scheme(web, kScheme, on_scheme_request, nullptr, nullptr);
    // Marking the scheme secure keeps the app's own pages from being treated as an insecure
    // origin.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), kScheme);
    // Automation is allowed only under the test switch, and each session it starts is set up by
    // on_automation_started.
    if (test_switches().automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    return web;
}

WebKitWebView* new_view(WebKitWebContext* web, const WindowConfig& w) {
    // The content manager carries the page bridge. Developer extras stay off. Under automation,
    // hardware acceleration is turned off.
    WebKitUserContentManager* ucm = new_bridge_content_manager();
    const bool automation = test_switches().automation;
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !w.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (automation) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                              "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                              nullptr));
    // The view holds the content manager and settings from construction, so the local references
    // are released.
    g_object_unref(ucm);
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_close_request), nullptr);
    // Without drag-and-drop the view's own drop target is removed, so dropped files neither reach
    // the page nor load as a navigation.
    if (w.drag_drop) {
        connect_drops(view);
    } else {
        gtk_drag_dest_unset(GTK_WIDGET(view));
    }
    return view;
}

void set_size_limits(GtkWindow* window, const WindowConfig& w) {
    // With none of the four limits set, no geometry hints are applied at all.
    if (!(w.min_width || w.min_height || w.max_width || w.max_height)) return;
    GdkGeometry geo{};
    int mask = 0;
    if (w.min_width || w.min_height) {
        // A limit left out of a set pair falls back: minimums to 0, maximums to G_MAXSHORT. E.g.
        // max_width 800 alone gives a maximum of 800 by 32767.
        geo.min_width = static_cast<gint>(w.min_width.value_or(0));
        geo.min_height = static_cast<gint>(w.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (w.max_width || w.max_height) {
        geo.max_width = static_cast<gint>(w.max_width.value_or(G_MAXSHORT));
        geo.max_height = static_cast<gint>(w.max_height.value_or(G_MAXSHORT));
        mask |= GDK_HINT_MAX_SIZE;
    }
    // A null widget applies the hints to the window itself, and the mask names only the pairs that
    // were filled.
    gtk_window_set_geometry_hints(window, nullptr, &geo, static_cast<GdkWindowHints>(mask));
}

GtkWindow* new_window(const WindowConfig& w) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, w.title.c_str());
    // Only the default size is set; whether the user may change it depends on `resizable`.
    gtk_window_set_default_size(window, static_cast<gint>(w.width), static_cast<gint>(w.height));
    set_size_limits(window, w);
    if (w.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, w.resizable);
    gtk_window_set_deletable(window, w.closable);
    gtk_window_set_decorated(window, w.decorations);
    gtk_window_set_keep_above(window, w.always_on_top);
    gtk_window_set_keep_below(window, w.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, w.focus);
    return window;
}

// Every window without an icon of its own carries the default icon; the pixbuf refers to
// the constant bytes, it does not copy them.
void set_default_icon(const Icon& icon) {
    // RGBA at 8 bits per channel with alpha, four bytes per pixel, so a 32-pixel-wide icon has
    // 128-byte rows. No destroy function is given.
    GdkPixbuf* pix = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    // The list lives only for the call. GTK keeps what it needs, so the list and the local pixbuf
    // reference are freed at once.
    GList* icons = g_list_append(nullptr, pix);
    gtk_window_set_default_icon_list(icons);
    g_list_free(icons);
    g_object_unref(pix);
}

}  // namespace

bool App::create_window(std::string& error) {
    // An empty window list fails before any GTK or WebKit object is made; otherwise
    // window_config() chooses which configured window is built.
    if (context_.config.windows.empty()) {
        error = "no window is configured";
        return false;
    }
    const WindowConfig& w = window_config();
    // The web context comes first, so when it fails there is no view or window yet to release.
    WebKitWebContext* web = new_web_context(context_, error);
    if (!web) return false;
    view_ = new_view(web, w);
    window_ = new_window(w);
    set_default_icon(context_.default_window_icon);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), nullptr);
    // The first page is the origin plus "/" plus the configured URL, e.g. "index.html" gives the
    // origin's "/index.html".
    std::string url = std::string(kOrigin) + "/" + w.url;
    webkit_web_view_load_uri(view_, url.c_str());
    // Maximise and fullscreen are requested before the window is shown. An invisible window is not
    // shown, and it is presented only when both `focus` and `visible` are set.
    if (w.maximized) gtk_window_maximize(window_);
    if (w.fullscreen) gtk_window_fullscreen(window_);
    if (w.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    if (w.focus && w.visible) gtk_window_present(window_);
    return true;
}

}  // namespace shell
