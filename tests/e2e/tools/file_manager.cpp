// A stand-in for the desktop's file manager on the session bus, for tests: owns
// org.freedesktop.FileManager1 and appends "{method} {uri}" for each URI of every ShowItems,
// ShowFolders or ShowItemProperties call to the file named by its one argument. It ends when
// the bus goes away.
#include <gio/gio.h>

#include <cstdio>

namespace {

const char* g_log_file = nullptr;

constexpr char kInterface[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowItemProperties'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(params, "(as&s)", &uris, &startup);
    if (FILE* f = std::fopen(g_log_file, "a")) {
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) std::fprintf(f, "%s %s\n", method, uri);
        std::fclose(f);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
        return 2;
    }
    g_log_file = argv[1];
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);  // ends the process when the bus does
    if (!bus) {
        std::fprintf(stderr, "%s\n", err->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {nullptr}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, on_name_lost,
                                 loop, nullptr);
    g_main_loop_run(loop);
    g_dbus_node_info_unref(info);
    return 0;
}
