#pragma once
// A shared library opened when first needed, for dependencies most runs never call: every
// library linked at start costs each process its loading time (a command through `invoke`
// pays it on every call).
#include <mutex>
#include <optional>
#include <string>

namespace support {

class SharedLibrary {
public:
    // Opens `soname`, which then stays loaded for the life of the process; throws Error
    // naming it when it cannot be loaded.
    explicit SharedLibrary(const char* soname);

    // Sets `fn` to the library's function `name`; throws Error when it has none.
    template <typename Fn>
    void get(Fn& fn, const char* name) const {
        fn = reinterpret_cast<Fn>(symbol(name));
    }

private:
    void* symbol(const char* name) const;

    void* handle_;
    std::string soname_;
};

// The table of functions `load` fills in, loaded by the first caller; a load that throws is
// tried again by the next. One table per type `Functions`.
template <typename Functions, typename Load>
const Functions& load_once(Load&& load) {
    static std::mutex lock;
    static std::optional<Functions> loaded;
    std::lock_guard<std::mutex> hold(lock);
    if (!loaded) loaded = load();
    return *loaded;
}

}  // namespace support
