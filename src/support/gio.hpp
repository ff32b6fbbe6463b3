#pragma once
// GIO's functions (with the GLib and GObject ones they need) that the desktop layer calls,
// loaded by the first caller rather than at start: only opening and revealing use them, and
// the three libraries with theirs cost every start.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace support::gio {

#define VV_GIO_FUNCTIONS(X)                                                                           \
    X(g_app_info_get_commandline) X(g_app_info_get_default_for_type)                                 \
    X(g_app_info_get_default_for_uri_scheme) X(g_app_info_get_name) X(g_ascii_strcasecmp)            \
    X(g_cancellable_cancel) X(g_cancellable_new) X(g_canonicalize_filename) X(g_clear_error)          \
    X(g_content_type_guess) X(g_dbus_address_escape_value) X(g_dbus_connection_call)                 \
    X(g_dbus_connection_call_finish) X(g_dbus_connection_close) X(g_dbus_connection_new_for_address) \
    X(g_dbus_connection_new_for_address_finish) X(g_desktop_app_info_get_boolean)                    \
    X(g_desktop_app_info_get_filename) X(g_desktop_app_info_get_string)                              \
    X(g_desktop_app_info_get_type) X(g_filename_from_uri) X(g_filename_to_uri) X(g_free)             \
    X(g_main_context_iteration) X(g_main_context_new) X(g_main_context_pop_thread_default)           \
    X(g_main_context_push_thread_default) X(g_main_context_unref) X(g_object_unref)                  \
    X(g_shell_parse_argv) X(g_source_attach) X(g_source_destroy) X(g_source_set_callback)            \
    X(g_source_unref) X(g_strfreev) X(g_timeout_source_new) X(g_type_check_instance_is_a)            \
    X(g_uri_parse_scheme) X(g_variant_new) X(g_variant_unref)

// One pointer per function, named as the function.
struct Functions {
#define VV_GIO_FIELD(name) decltype(&::name) name;
    VV_GIO_FUNCTIONS(VV_GIO_FIELD)
#undef VV_GIO_FIELD
};

// Loads libgio (and through it GObject and GLib) once; throws support::Error when it cannot.
const Functions& functions();

}  // namespace support::gio
