#pragma once
// A shared library opened when first needed, for dependencies most runs never call: every
// library linked at start costs each process its loading time (a command through `invoke`
// pays it on every call).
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
// tried again by the next. One table per type `Functions`. Once loaded, a call costs a check
// of the static's guard, no lock: text helpers ask for their table on every call.
template <typename Functions, typename Load>
const Functions& load_once(Load&& load) {
    static const Functions loaded = load();
    return loaded;
}

}  // namespace support
