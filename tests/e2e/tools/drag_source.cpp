// Test helper: a small window at the top-left corner whose button drags the files given on
// the command line (as text/uri-list), to be moved with xdotool onto the application window.
#include <gtk/gtk.h>

#include <string>
#include <vector>

static std::vector<std::string> g_uris;

static void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<gchar*> uris;
    for (auto& u : g_uris) uris.push_back(u.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (uri) g_uris.emplace_back(uri);
        g_free(uri);
    }
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "vv-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(win), 200, 150);
    gtk_window_move(GTK_WINDOW(win), 0, 0);
    GtkWidget* button = gtk_button_new_with_label("drag me");
    GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(button, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(button, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    gtk_container_add(GTK_CONTAINER(win), button);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
