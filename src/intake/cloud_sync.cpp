#include "intake/cloud_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "support/base64.hpp"
#include "support/error.hpp"
#include "support/files/temp_file.hpp"
#include "support/paths.hpp"
#include "support/record_visitor.hpp"
#include "support/unicode.hpp"

namespace cloud_sync {

namespace json = support::json;
namespace paths = support::paths;
namespace files = support::files;
using json::Value;
using support::Error;

// ---- the records' fields, listed once and visited by the writer and the reader ----
// The reader refuses a key given twice.

using support::RecordOf;

static const char* record_name(const CloudManifest&) { return "CloudManifest"; }
static const char* record_name(const CloudManifestSession&) { return "CloudManifestSession"; }
static const char* record_name(const CloudSession&) { return "CloudSession"; }
static const char* record_name(const CloudSessionMeta&) { return "CloudSessionMeta"; }
static const char* record_name(const CloudEntry&) { return "CloudEntry"; }
static const char* record_name(const CloudMarker&) { return "CloudMarker"; }

static void fields(auto& w, RecordOf<CloudManifestSession> auto& m) {
    w.field("id", m.id);
    w.field("name", m.name);
    w.field("project", m.project);
    w.field("file_count", m.file_count, "fileCount");
    w.field("last_modified_at", m.last_modified_at, "lastModifiedAt");
    w.defaulted("is_general", m.is_general, "isGeneral");
}

static void fields(auto& w, RecordOf<CloudManifest> auto& m) {
    w.field("version", m.version);
    w.field("app_version", m.app_version, "appVersion");
    w.field("device_name", m.device_name, "deviceName");
    w.field("last_synced_at", m.last_synced_at, "lastSyncedAt");
    w.field("sessions", m.sessions);
}

static void fields(auto& w, RecordOf<CloudSessionMeta> auto& m) {
    w.field("id", m.id);
    w.field("name", m.name);
    w.field("project", m.project);
}

static void fields(auto& w, RecordOf<CloudMarker> auto& m) {
    w.field("id", m.id);
    w.field("name", m.name);
    w.field("comment", m.comment);
    w.field("timestamp", m.timestamp);
    w.defaulted("color", m.color);
    w.defaulted("sampleOffset", m.sample_offset);
}

static void fields(auto& w, RecordOf<CloudEntry> auto& m) {
    w.field("id", m.id);
    w.field("recorderFilename", m.recorder_filename);
    w.defaulted("take", m.take);
    w.defaulted("isWild", m.is_wild);
    w.defaulted("timecodeStart", m.timecode_start);
    w.defaulted("createdAt", m.created_at);
    w.field("category", m.category);
    w.field("subCategory", m.sub_category);
    w.field("catID", m.cat_id);
    w.field("fxName", m.fx_name);
    w.field("location", m.location);
    w.field("fullLocation", m.full_location);
    w.field("latitude", m.latitude);
    w.field("longitude", m.longitude);
    w.field("altitude", m.altitude);
    w.field("creatorID", m.creator_id);
    w.field("sourceID", m.source_id);
    w.field("userCategory", m.user_category);
    w.field("vendorCategory", m.vendor_category);
    w.field("userData", m.user_data);
    w.field("uid", m.uid);
    w.field("microphone", m.microphone);
    w.field("micPerspective", m.mic_perspective);
    w.field("descriptionText", m.description_text);
    w.field("photoPath", m.photo_path);
    w.field("scene", m.scene);
    w.field("project", m.project);
    w.field("notes", m.notes);
    w.defaulted("markers", m.markers);
}

static void fields(auto& w, RecordOf<CloudSession> auto& m) {
    w.field("version", m.version);
    w.field("session", m.session);
    w.field("entries", m.entries);
}

namespace {

template <typename R>
R read_record(const Value& v) {
    return json::read_record<R>(v);
}

// ---- the folder ----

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

std::string session_dir(const std::string& folder, const std::string& id) {
    return paths::join(paths::join(folder, "sessions"), id);
}

// ---- writing files whole: a fresh temporary file, then a rename ----

constexpr const char* temp_prefix = ".velquora-";

// Writes `text` to a new file of our own in `dir` (never an existing file, never through a
// link), flushed to the disk, with permission bits `mode` (or the default for new files). The
// temporary files that a killed commit left in `dir` are removed first.
void write_temp(std::optional<files::TempFile>& tmp, const std::string& dir, const std::string& text,
                std::optional<mode_t> mode) {
    files::remove_stale_temps(dir, temp_prefix);
    tmp.emplace(dir, temp_prefix, 0666);
    if (mode) tmp->set_mode(*mode);
    tmp->write_all(text);
    tmp->sync();
}

// Renames `tmp` to `target` unless something is there already (false then).
bool publish_new(files::TempFile& tmp, const std::string& target) {
    const int err = tmp.move_if_free(target);
    if (err == EEXIST) return false;
    if (err != 0) support::throw_os_error(err);
    return true;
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
    std::optional<files::TempFile> tmp;
    for (unsigned n = 1;; ++n) {
        char suffix[24];
        if (n == 1)
            std::snprintf(suffix, sizeof suffix, ".json");
        else
            std::snprintf(suffix, sizeof suffix, "_%03u.json", n);
        const std::string target = paths::join(committed, recorder_filename + suffix);
        if (holds(target, text)) return;
        if (!tmp) write_temp(tmp, committed, text, std::nullopt);
        if (publish_new(*tmp, target)) break;
        if (n >= 100000) throw Error("no free committed file name for " + recorder_filename);
    }
    (void)files::sync_folder(committed);  // best effort: the rename itself is done
}

bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// ---- JSON forms ----

CloudManifest parse_manifest(std::string_view text) { return json::read_text(text, read_record<CloudManifest>); }
CloudSession parse_session(std::string_view text) { return json::read_text(text, read_record<CloudSession>); }
CloudEntry parse_entry(std::string_view text) { return json::read_text(text, read_record<CloudEntry>); }

Value to_json(const CloudManifest& m) { return json::value_of(m); }
Value to_json(const CloudSession& s) { return json::value_of(s); }
Value to_json(const CloudEntry& e) { return json::value_of(e); }

std::string pretty_text(const CloudSession& s) { return json::write_pretty(json::value_of(s)); }
std::string pretty_text(const CloudEntry& e) { return json::write_pretty(json::value_of(e)); }

// ---- the local sync folder ----

CloudManifest read_manifest(const std::string& folder) {
    check_folder(folder);
    const std::string path = paths::join(folder, "sync_manifest.json");
    if (!paths::exists(path)) throw Error("No sync_manifest.json found in " + folder);
    const std::string text = read_utf8_file(path, "Failed to read manifest: ");
    try {
        return parse_manifest(text);
    } catch (const json::DecodeError& e) {
        throw Error(std::string("Failed to parse manifest: ") + e.what());
    }
}

CloudSession read_session(const std::string& folder, const std::string& session_id) {
    check_folder(folder);
    check_session_id(session_id);
    const std::string path = paths::join(session_dir(folder, session_id), "session.json");
    if (!paths::exists(path)) throw Error("Session file not found: " + path);
    const std::string text = read_utf8_file(path, "Failed to read session: ");
    try {
        return parse_session(text);
    } catch (const json::DecodeError& e) {
        throw Error(std::string("Failed to parse session: ") + e.what());
    }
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
    CloudSession session;
    try {
        session = parse_session(text);
    } catch (const json::DecodeError& e) {
        throw Error(std::string("Failed to parse session: ") + e.what());
    }

    auto it = session.entries.begin();
    while (it != session.entries.end() && it->recorder_filename != recorder_filename) ++it;
    if (it == session.entries.end()) return;
    const std::string entry_text = pretty_text(*it);
    session.entries.erase(it);
    const std::string session_text = pretty_text(session);

    // The new session file is written first, beside the old one, so that a folder we cannot
    // write to fails before anything has changed; it replaces the old one last.
    std::optional<files::TempFile> session_tmp;
    try {
        write_temp(session_tmp, dir, session_text,
                   stat_ok ? std::optional<mode_t>(before.st_mode & 07777) : std::nullopt);
    } catch (const Error& e) {
        throw Error(std::string("Failed to write updated session: ") + e.what());
    }

    std::error_code ec;
    std::filesystem::create_directories(committed, ec);
    if (ec) throw Error("Failed to create committed dir: " + support::os_error_text(ec.value()));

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
        session_tmp->replace(path);
    } catch (const Error& e) {
        throw Error(std::string("Failed to write updated session: ") + e.what());
    }
    (void)files::sync_folder(dir);
}

}  // namespace cloud_sync
