#pragma once
// The settings store's file handling: one JSON object per file, read whole, written whole.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.hpp"

namespace shell {

// The application's own folder: $XDG_DATA_HOME (when absolute) else ~/.local/share, then
// `identifier`. Throws support::Error when neither that variable nor a home folder is known.
std::filesystem::path app_data_dir(std::string_view identifier);

// The user's home: $HOME when set, else the password database's entry (as GLib does).
std::optional<std::filesystem::path> home_dir();

// Unsets each XDG_*_HOME variable that holds a relative path, so that no library of the
// process (GLib, GTK, the web view) and no child uses it: such a value is to be ignored.
void drop_relative_xdg_homes();

// The file a page-given store path names under `dir`. Only relative paths without ".." are
// accepted, so a page cannot make the store write elsewhere; throws support::Error otherwise.
std::filesystem::path resolve_store_path(const std::filesystem::path& dir, std::string_view requested);

class StoreFile {
public:
    explicit StoreFile(std::filesystem::path file) : file_(std::move(file)) {}

    // Replaces the entries with the file's. A missing file gives an empty store; a file that is
    // not a JSON object is renamed to "{name}.corrupt-{unix seconds}", reported on standard error,
    // and the store starts empty. Throws support::Error when the file cannot be read or set aside.
    void load();
    // Writes the entries, pretty-printed, through a temporary file beside the target.
    void save();

    bool has(const std::string& key) const { return data_.contains(key); }
    const support::json::Value* get(const std::string& key) const;
    void set(const std::string& key, support::json::Value value);
    bool erase(const std::string& key);
    void clear();
    const support::json::Value& entries() const { return data_; }
    bool dirty() const { return dirty_; }
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    support::json::Value data_ = support::json::Value::object();
    bool dirty_ = false;
};

}  // namespace shell
