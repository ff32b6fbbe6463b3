/*
 * Loads a shared library with dlopen, resolving every symbol at once, and looks symbols up by
 * name, throwing Error on failure.
 */
#include "support/shared_library.hpp"

#include <dlfcn.h>

#include "support/error.hpp"

namespace support {

SharedLibrary::SharedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)), soname_(soname) {
    if (!handle_) {
        const char* why = ::dlerror();
        // dlerror() may return null, so a fixed reason fills the message.
        throw Error("cannot load " + soname_ + ": " + (why ? why : "not found"));
    }
}

void* SharedLibrary::symbol(const char* name) const {
    ::dlerror();
    void* at = ::dlsym(handle_, name);
    if (!at) throw Error(soname_ + " has no " + name);
    return at;
}

}  // namespace support
