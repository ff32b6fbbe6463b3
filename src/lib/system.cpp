/*
 * Shows a path in the file manager: show_in_folder checks it, picks the path or its parent by
 * stat, and a helper opens or reveals it, turning desktop errors into one message.
 */
#include "lib/system.hpp"

#include <sys/stat.h>

#include "support/desktop.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"

namespace lib {

namespace {

void open_system_path(const std::string& path, bool reveal) {
    try {
        if (reveal) support::desktop::reveal(path);
        else support::desktop::open(path);
    } catch (const support::Error& e) {
        throw support::Error(std::string("Failed to reveal in Finder: ") + e.what());
    }
}

}  // namespace

void show_in_folder(const std::string& path) {
    support::paths::require_os_path(path);  // else the folder before the NUL would be shown
    struct stat st {};
    // A regular file is revealed; a folder or any other existing object is opened.
    if (::stat(path.c_str(), &st) == 0) return open_system_path(path, S_ISREG(st.st_mode));
    if (auto parent = support::paths::parent_if_any(path); parent && ::stat(parent->c_str(), &st) == 0)
        return open_system_path(*parent, false);
    throw support::Error("Path does not exist: " + path);
}

}  // namespace lib
