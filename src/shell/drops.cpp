// File drops: WebKitGTK gives the page no paths, so the view's drag signals take them from the
// native side and the page gets them as the drag-enter/over/leave/drop events.
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/parts.hpp"

namespace shell {

namespace {

// Named functions: G_CALLBACK and lambdas with commas do not mix.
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

}  // namespace

void connect_drops(WebKitWebView* view) {
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
    g_signal_connect(view, "drag-motion", G_CALLBACK(sig_drag_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(sig_drag_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(sig_drag_drop), nullptr);
}

gboolean leave_idle(gpointer) {
    if (g_app->leave_pending_) {
        g_app->leave_pending_ = false;
        g_app->dragging_ = false;
        g_app->drag_paths_.clear();
        g_app->deliver("drag-leave", nullptr);
    }
    return G_SOURCE_REMOVE;
}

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

}  // namespace shell
