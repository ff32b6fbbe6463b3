#include "support/gio.hpp"

#include "support/shared_library.hpp"

namespace support::gio {

const Functions& functions() {
    return load_once<Functions>([] {
        SharedLibrary lib("libgio-2.0.so.0");  // its look-ups reach GObject and GLib, which it loads
        Functions f{};
#define VV_GIO_GET(name) lib.get(f.name, #name);
        VV_GIO_FUNCTIONS(VV_GIO_GET)
#undef VV_GIO_GET
        return f;
    });
}

}  // namespace support::gio
