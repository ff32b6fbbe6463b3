/*
 * Finds the folder the settings store lives in and reads and writes each store file as one JSON
 * object. home_dir and app_data_dir choose the folder from the environment, falling back to the
 * password database, and resolve_store_path keeps a page-given name inside that folder. StoreFile
 * holds the entries in memory with a dirty flag: load replaces them from disk, the mutators change
 * them and set the flag, and save writes the whole object and clears the flag.
 */
#include "shell/pure/store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "support/error.hpp"
#include "support/files/atomic_write.hpp"
#include "support/files/dirs.hpp"

namespace shell {

namespace fs = std::filesystem;
namespace json = support::json;
namespace files = support::files;

std::optional<fs::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home);
    // sysconf returns -1 when the system sets no fixed bound, so the buffer then falls back to
    // 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 with found left null when the uid has no entry, and an empty home
    // field is treated the same as none.
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

fs::path app_data_dir(std::string_view identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and the home-based default is used instead.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / identifier;
    std::optional<fs::path> home = home_dir();
    if (!home) throw support::Error("Could not resolve the data directory: no home folder is known");
    return *home / ".local" / "share" / identifier;
}

void drop_relative_xdg_homes() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const char* v = std::getenv(name);
        if (v && !fs::path(v).is_absolute()) ::unsetenv(name);
    }
}

fs::path resolve_store_path(const fs::path& dir, std::string_view requested) {
    fs::path p(requested);
    // Refuses empty, absolute and NUL-holding names, and the loop below refuses any ".." part, so
    // "a/../b" is rejected even though it would stay inside dir.
    bool ok = !requested.empty() && p.is_relative() && requested.find('\0') == std::string_view::npos;
    for (const auto& part : p)
        if (part == "..") ok = false;
    // filename() is empty for a name ending in a separator, such as "prefs/", which names a folder
    // and not a file.
    if (!ok || p.filename().empty()) throw support::Error("Invalid store path: " + std::string(requested));
    return dir / p;
}

void StoreFile::load() {
    struct stat st {};
    // Only a missing file gives an empty store; any other stat failure falls through, so the open
    // below reports it.
    if (::stat(file_.c_str(), &st) != 0 && errno == ENOENT) {
        data_ = json::Value::object();
        dirty_ = false;
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) support::throw_errno("Failed to read " + file_.string() + ": ");
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string why;
    try {
        json::Value v = json::parse(buf.str());
        if (v.is_object()) {
            data_ = std::move(v);
            dirty_ = false;
            return;
        }
        why = "not a JSON object";
    } catch (const std::exception& e) {
        why = e.what();
    }
    // Keep the unreadable file for the user instead of overwriting it on the next save, and
    // never over an earlier set-aside copy: the first free "-{n}" from 2 is claimed.
    const std::string stamp = file_.string() + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    std::string aside = stamp;
    int err;
    // rename_no_replace returns an errno value, and EEXIST means the name is taken:
    // "{file}.corrupt-{seconds}" is tried first, then the same name with "-2", "-3" and so on,
    // until one is free or another error ends the loop.
    for (unsigned n = 2; (err = files::rename_no_replace(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str())) == EEXIST; ++n)
        aside = stamp + "-" + std::to_string(n);
    if (err != 0)
        throw support::Error("Store file " + file_.string() + " is unreadable (" + why +
                             ") and could not be set aside: " + support::os_error_text(err));
    std::cerr << "[Store] " << file_.string() << " is unreadable (" << why << "); set aside as " << aside
              << ", starting empty\n";
    // With the bad file moved aside, the store starts empty and clean, so nothing is written back
    // until a change is made.
    data_ = json::Value::object();
    dirty_ = false;
}

void StoreFile::save() {
    const std::string folder = file_.parent_path().string();
    try {
        files::make_dirs(folder);
    } catch (const support::Error& e) {
        throw support::Error("Failed to create " + folder + ": " + e.what());
    }
    const std::string text = json::write_pretty(data_);
    std::optional<files::AtomicWriter> writer;
    try {
        // The temporary file is made in the target's own folder, with the prefix "{name}.tmp-", so
        // the commit replaces the target within one folder.
        writer.emplace(file_.string(), files::WriterOptions{.temp = {file_.filename().string() + ".tmp-", ""}, .mode = 0644});
    } catch (const support::Error& e) {
        throw support::Error("Failed to write " + file_.string() + ": " + e.what());
    }
    writer->write(text);
    writer->commit(files::Replace::yes);
    // The flag is cleared only after commit returns, so a throw from write or commit leaves the
    // change pending.
    dirty_ = false;
}

const json::Value* StoreFile::get(const std::string& key) const {
    auto it = data_.find(key);
    return it == data_.end() ? nullptr : &*it;
}

void StoreFile::set(const std::string& key, json::Value value) {
    data_[key] = std::move(value);
    dirty_ = true;
}

bool StoreFile::erase(const std::string& key) {
    bool had = data_.erase(key) > 0;
    // Erasing a key that is absent leaves the flag as it was.
    dirty_ = dirty_ || had;
    return had;
}

void StoreFile::clear() {
    // Clearing a store that is already empty does not mark it dirty.
    if (!data_.empty()) dirty_ = true;
    data_ = json::Value::object();
}

}  // namespace shell
