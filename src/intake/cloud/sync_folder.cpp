// The local sync folder: the manifest, a session and a photo read, and an entry committed.
#include "intake/cloud/sync_folder.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "support/base64.hpp"
#include "support/error.hpp"
#include "support/files/atomic_write.hpp"
#include "support/files/dirs.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace cloud_sync {

namespace json = support::json;
namespace paths = support::paths;
namespace files = support::files;
using support::Error;

namespace {

// A session id, photo file name or recorder file name must stay one name inside the folder.
void check_name(const std::string& value, const char* what, bool may_be_dot) {
    paths::require_os_path(value);
    const bool dots = value.empty() || value == "." || value == "..";
    if ((dots && !may_be_dot) || value.find('/') != std::string::npos)
        throw Error(std::string("Invalid ") + what + " \"" + support::unicode::lossy_utf8(value) +
                    "\": it must be a single name inside the sync folder");
}
void check_session_id(const std::string& id) { check_name(id, "session id", false); }

void check_folder(const std::string& folder) { paths::require_os_path(folder); }

// The largest manifest or session file read: far beyond any real one (a session of 10,000 takes
// with two markers each is about 13 MB in pretty form), small enough to read whole.
constexpr uint64_t sync_file_limit = uint64_t(64) << 20;

// The whole file as UTF-8 text; failures read `prefix` and the system's text.
std::string read_utf8_file(const std::string& path, const std::string& prefix) {
    std::string text;
    try {
        text = paths::read_whole_file(path, sync_file_limit);
    } catch (const Error& e) {
        throw Error(prefix + e.what());
    }
    if (!support::unicode::is_valid_utf8(text)) throw Error(prefix + "stream did not contain valid UTF-8");
    return text;
}

// `text` read by `parse`; a text that is no such record fails with "Failed to parse {what}: {}".
template <typename R>
R parse_or_fail(const std::string& text, R (*parse)(std::string_view), const char* what) {
    try {
        return parse(text);
    } catch (const json::DecodeError& e) {
        throw Error(std::string("Failed to parse ") + what + ": " + e.what());
    }
}

std::string session_dir(const std::string& folder, const std::string& id) {
    return paths::join(paths::join(folder, "sessions"), id);
}

// ---- writing files whole: a fresh temporary file, then a rename ----

// Our temporary files: ".velquora-{six letters or digits}.tmp" (earlier versions' forms are
// swept too).
const files::TempName kTemp{".velquora-", ".tmp"};

// A writer holding `text` for `dir`/`name`: a new file of our own beside it (never an existing
// file, never through a link), flushed before it is renamed, with permission bits `mode` (or
// the default for new files). The temporary files that a killed commit left in `dir` are
// removed first.
files::AtomicWriter write_temp(const std::string& dir, const std::string& name, const std::string& text,
                               std::optional<mode_t> mode) {
    files::sweep_temporaries(dir, kTemp);
    files::AtomicWriter writer(paths::join(dir, name), {.temp = kTemp, .exact_mode = mode});
    writer.write(text);
    return writer;
}

// True when `path` is a regular file holding exactly `text`.
bool holds(const std::string& path, const std::string& text) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != text.size())
        return false;
    try {
        return paths::read_whole_file(path) == text;
    } catch (const Error&) {
        return false;
    }
}

// Stores the entry's text in the committed folder under "{name}.json", or "{name}_002.json"
// and on when that is taken: an earlier committed entry is never replaced. The same text
// committed before (a retry after an interrupted commit) is kept as it is.
void store_committed(const std::string& committed, const std::string& recorder_filename, const std::string& text) {
    std::optional<files::AtomicWriter> tmp;
    for (unsigned n = 1;; ++n) {
        char suffix[24];
        if (n == 1)
            std::snprintf(suffix, sizeof suffix, ".json");
        else
            std::snprintf(suffix, sizeof suffix, "_%03u.json", n);
        const std::string name = recorder_filename + suffix;
        if (holds(paths::join(committed, name), text)) return;
        if (!tmp) tmp.emplace(write_temp(committed, name, text, std::nullopt));
        if (tmp->commit_as(name, files::Replace::no)) return;
        if (n >= 100000) throw Error("no free committed file name for " + recorder_filename);
    }
}

bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// ---- the local sync folder ----

CloudManifest read_manifest(const std::string& folder) {
    check_folder(folder);
    const std::string path = paths::join(folder, "sync_manifest.json");
    if (!paths::exists(path)) throw Error("No sync_manifest.json found in " + folder);
    const std::string text = read_utf8_file(path, "Failed to read manifest: ");
    return parse_or_fail(text, parse_manifest, "manifest");
}

CloudSession read_session(const std::string& folder, const std::string& session_id) {
    check_folder(folder);
    check_session_id(session_id);
    const std::string path = paths::join(session_dir(folder, session_id), "session.json");
    if (!paths::exists(path)) throw Error("Session file not found: " + path);
    const std::string text = read_utf8_file(path, "Failed to read session: ");
    return parse_or_fail(text, parse_session, "session");
}

std::string read_cloud_photo(const std::string& folder, const std::string& session_id, const std::string& filename) {
    check_folder(folder);
    check_session_id(session_id);
    check_name(filename, "photo file name", false);
    const std::string path = paths::join(paths::join(session_dir(folder, session_id), "photos"), filename);
    if (!paths::exists(path)) throw Error("Photo not found: " + path);
    std::string bytes;
    try {
        bytes = paths::read_whole_file(path);
    } catch (const Error& e) {
        throw Error(std::string("Failed to read photo: ") + e.what());
    }
    return "data:image/jpeg;base64," + support::base64_encode(bytes);
}

void mark_committed(const std::string& folder, const std::string& session_id, const std::string& recorder_filename) {
    check_folder(folder);
    check_session_id(session_id);
    check_name(recorder_filename, "recorder file name", true);
    const std::string dir = session_dir(folder, session_id);
    const std::string path = paths::join(dir, "session.json");
    const std::string committed = paths::join(dir, "committed");

    struct stat before {};
    const bool stat_ok = ::stat(path.c_str(), &before) == 0;
    const std::string text = read_utf8_file(path, "Failed to read session: ");
    CloudSession session = parse_or_fail(text, parse_session, "session");

    auto it = session.entries.begin();
    while (it != session.entries.end() && it->recorder_filename != recorder_filename) ++it;
    if (it == session.entries.end()) return;
    const std::string entry_text = pretty_text(*it);
    session.entries.erase(it);
    const std::string session_text = pretty_text(session);

    // The new session file is written first, beside the old one, so that a folder we cannot
    // write to fails before anything has changed; it replaces the old one last.
    std::optional<files::AtomicWriter> session_tmp;
    try {
        session_tmp.emplace(write_temp(dir, "session.json", session_text,
                                       stat_ok ? std::optional<mode_t>(before.st_mode & 07777) : std::nullopt));
    } catch (const Error& e) {
        throw Error(std::string("Failed to write updated session: ") + e.what());
    }

    try {
        files::make_dirs(committed);
    } catch (const Error& e) {
        throw Error(std::string("Failed to create committed dir: ") + e.what());
    }

    try {
        store_committed(committed, recorder_filename, entry_text);
    } catch (const Error& e) {
        throw Error(std::string("Failed to write committed entry: ") + e.what());
    }

    // Another writer of the folder (a sync client) may have changed the file since it was read:
    // replacing it now would lose that change. The entry is committed; it stays in the session
    // too, and committing it again finishes the job.
    struct stat now {};
    if (stat_ok && (::stat(path.c_str(), &now) != 0 || !same_file_state(before, now)))
        throw Error("Failed to write updated session: session.json changed while the entry was being committed");
    try {
        session_tmp->commit(files::Replace::yes);
    } catch (const Error& e) {
        throw Error(std::string("Failed to write updated session: ") + e.what());
    }
}

}  // namespace cloud_sync
