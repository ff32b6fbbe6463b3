/*
 * Builds the table that maps each command name to its declared arguments, its result type name and
 * its handler. Each add_* function declares rows with row(), which puts a Command into the map and
 * hands back its run slot so the lambda can be assigned in the same statement. A handler reads its
 * keys through Args in the order the row lists them, calls one subsystem, and returns either a
 * Value or JSON text it has already written. command_table builds the map once, on first use, and
 * every later call returns that same map; cloud and beam handlers reach shared services through
 * ManagedState.
 */
#include "lib/commands.hpp"

#include <sys/stat.h>

#include "engine/csv_parser.hpp"
#include "embed/embed.hpp"
#include "engine/records.hpp"
#include "lib/system.hpp"
#include "intake/cloud/token_store.hpp"
#include "intake/cloud/sync_folder.hpp"
#include "intake/zip_import.hpp"
#include "organizer/organizer.hpp"
#include "support/unicode.hpp"
#include "support/paths.hpp"

namespace lib {

using support::json::Value;

namespace {

using Table = std::unordered_map<std::string, Command>;
// Short aliases for the ArgKind enumerators so each row's argument list fits on one line.
constexpr ArgKind Text = ArgKind::Text, OptText = ArgKind::OptText, Number = ArgKind::Number, Flag = ArgKind::Flag,
                  Record = ArgKind::Record, OptRecord = ArgKind::OptRecord;

// Declares a command; its handler is assigned to what this returns.
Handler& row(Table& t, const char* name, std::vector<ArgDecl> args, const char* result) {
    // operator[] default-constructs a Command for a new name; for a name already present it
    // returns the existing Command, so a name declared twice keeps only the later row's arguments,
    // result and handler.
    Command& c = t[name];
    c.args = std::move(args);
    c.result = result;
    // References to unordered_map elements stay valid across later insertions and rehashing, so
    // the returned slot still refers to this Command when the caller assigns the handler.
    return c.run;
}

// Rows of the table. Keep one command per block so additions do not collide.
void add_engine_commands(Table& t) {
    // The parsed records go back as text written by json_text, so a long CSV never has to be built
    // as a Value tree.
    row(t, "parse_csv", {{"csvPath", Text}}, "FileMetadata[]") = [](const Args& a, ManagedState&) -> Answer {
        std::string csv_path = a.path("csvPath");
        return Answer::text(json_text(csv_parser::parse_csv(csv_path)));
    };
}

// The settings of an embed run, each of their paths given (an optional one may be none).
EmbedSettings embed_settings(const Args& a) {
    // The settings record is decoded first; only then are its path fields checked, so a malformed
    // record fails on decoding before any path check runs.
    EmbedSettings s = a.record("settings", read_embed_settings);
    // An empty path is refused with a message such as "invalid args `settings` for command
    // `embed_all`: csv_path is empty"; the optional folders pass when they are absent.
    a.require_path("settings", "csv_path", s.csv_path);
    a.require_path("settings", "wav_folder", s.wav_folder);
    a.require_path("settings", "output_folder", s.output_folder);
    a.require_path("settings", "photos_dir", s.photos_dir);
    return s;
}

void add_embed_commands(Table& t) {
    row(t, "scan_and_match",
        {{"csvPath", Text}, {"wavFolder", Text}},
        "MatchResult[]") = [](const Args& a, ManagedState&) -> Answer {
        std::string csv_path = a.path("csvPath");
        std::string wav_folder = a.path("wavFolder");
        // A NUL would cut the folder short: another folder's files, or none, as a success.
        support::paths::require_os_path(wav_folder);
        // "__cloud__": the metadata lives in the interface, there is no CSV to read.
        if (csv_path == "__cloud__") return Answer::text(embed::scan_wav_only_json(wav_folder));
        // The marker counts are passed as a callable rather than as a value, so the CSV is read
        // when scan_and_match_json calls it, not before.
        return Answer::text(embed::scan_and_match_json([&] { return csv_parser::marker_counts(csv_path); }, wav_folder));
    };
    row(t, "embed_all",
        {{"settings", Record, "EmbedSettings"}, {"records", OptRecord, "FileMetadata[]"}},
        "MatchResult[]") = [](const Args& a, ManagedState&) -> Answer {
        EmbedSettings settings = embed_settings(a);
        // The records the interface holds (edits included); absent or null: the CSV's alone.
        std::vector<FileMetadata> records = a.opt_record("records", [](const Value& v) {
            return support::json::read_vec<FileMetadata>(v, read_file_metadata);
        }).value_or(std::vector<FileMetadata>{});
        return Answer::text(json_text(embed::embed_all(settings, records)));
    };
    row(t, "embed_single",
        {{"settings", Record, "EmbedSettings"}, {"filename", Text}},
        "MatchResult") = [](const Args& a, ManagedState&) -> Value {
        EmbedSettings settings = embed_settings(a);
        // The file name is read with text rather than path, so an empty name is not refused here
        // and reaches embed_single.
        std::string filename = a.text("filename");
        return to_json(embed::embed_single(settings, filename));
    };
    row(t, "re_embed",
        {{"meta", Record, "FileMetadata"},
         {"wavPath", Text},
         {"fps", Number},
         {"photosDir", OptText},
         {"metadataStrategy", Record, "MetadataStrategy"},
         {"renameFiles", Flag}},
        "ReEmbedResult") = [](const Args& a, ManagedState&) -> Value {
        FileMetadata meta = a.record("meta", read_file_metadata);
        std::string wav_path = a.path("wavPath");
        double fps = a.number("fps");
        // Absent or null gives no photo folder; an empty string is refused as "photosDir is
        // empty".
        std::optional<std::string> photos_dir = a.opt_path("photosDir");
        // A null strategy is refused as an invalid type, with the expected form that
        // Args::expected_for gives for this key.
        MetadataStrategy strategy = a.record("metadataStrategy", read_metadata_strategy);
        bool rename_files = a.flag("renameFiles");
        return embed::to_json(embed::re_embed_single(wav_path, meta, photos_dir, fps, strategy, rename_files));
    };
    row(t, "read_photo",
        {{"photosDir", Text}, {"filename", Text}},
        "string") = [](const Args& a, ManagedState&) -> Value {
        std::string photos_dir = a.path("photosDir");
        // Only the folder gets the empty-path check; the file name is passed on as given.
        std::string filename = a.text("filename");
        return embed::read_photo(photos_dir, filename);
    };
    row(t, "get_waveform", {{"wavPath", Text}}, "WaveformData") = [](const Args& a, ManagedState&) -> Value {
        std::string wav_path = a.path("wavPath");
        return embed::to_json(embed::get_waveform(wav_path));
    };
}

// The session metadata of an organize call: none for a missing or blank path, else the CSV's
// rows (its parser's error fails the command).
csv_parser::MetadataMap organize_metadata(const std::optional<std::string>& csv_path) {
    // Whitespace alone, such as "  ", trims to empty and means no metadata. csvPath is read with
    // opt_text, not opt_path, so an empty string reaches this point and counts as no CSV instead
    // of being refused.
    if (!csv_path || support::unicode::trim(*csv_path).empty()) return {};
    return csv_parser::parse(*csv_path);
}

organizer::OrganizeSettings organize_settings(const Args& a) {
    // The expected name is given explicitly because Args::expected_for("settings") would report
    // "struct EmbedSettings" for a null value.
    organizer::OrganizeSettings s = a.record("settings", organizer::read_organize_settings, "struct OrganizeSettings");
    a.require_path("settings", "source_dir", s.source_dir);
    a.require_path("settings", "library_root", s.library_root);
    return s;
}

void add_organizer_commands(Table& t) {
    row(t, "plan_organize",
        {{"csvPath", OptText}, {"settings", Record, "OrganizeSettings"}},
        "OrganizePlan") = [](const Args& a, ManagedState&) -> Answer {
        std::optional<std::string> csv_path = a.opt_text("csvPath");
        organizer::OrganizeSettings settings = organize_settings(a);
        // The metadata map is built on each call, so the CSV is parsed again every time a plan is
        // requested.
        return Answer::text(organizer::plan_organize_json(settings, organize_metadata(csv_path)));
    };
    row(t, "execute_organize",
        {{"csvPath", OptText}, {"settings", Record, "OrganizeSettings"}},
        "OrganizeResult[]") = [](const Args& a, ManagedState&) -> Answer {
        std::optional<std::string> csv_path = a.opt_text("csvPath");
        organizer::OrganizeSettings settings = organize_settings(a);
        // Planned afresh: the files may have changed since the preview.
        return Answer::text(organizer::results_json(organizer::organize(settings, organize_metadata(csv_path))));
    };
    row(t, "get_import_history",
        {{"libraryRoot", Text}},
        "ImportRecord[]") = [](const Args& a, ManagedState&) -> Answer {
        // The library root gets the empty-path check before the history is read.
        std::string library_root = a.path("libraryRoot");
        return Answer::text(organizer::import_history_json(library_root));
    };
}

void add_zip_commands(Table& t) {
    row(t, "import_zip", {{"zipPath", Text}}, "ZipImportResult") = [](const Args& a, ManagedState&) -> Value {
        // The ZIP path must be non-empty; the extraction folder, its naming and its error cases
        // are import_zip's.
        std::string zip_path = a.path("zipPath");
        return to_json(zip_import::import_zip(zip_path));
    };
    row(t, "get_beam_status", {}, "BeamServerStatus") = [](const Args&, ManagedState& m) -> Value {
        // Beam status comes from state shared through ManagedState, not from any argument.
        return to_json(m.state.current_status());
    };
}

void add_cloud_commands(Table& t) {
    row(t, "cloud_status", {}, "CloudStatus") = [](const Args&, ManagedState& m) -> Value {
        // Every cloud handler works on the same store in ManagedState, so connecting or
        // disconnecting here changes what later status, manifest and session calls see.
        return cloud_api::to_json(cloud_api::cloud_status(m.store));
    };
    row(t, "cloud_auth_google", {}, "null") = [](const Args&, ManagedState& m) -> Value {
        // The auth and disconnect handlers return nothing of their own; nullptr becomes JSON null,
        // which matches the row's "null" result.
        cloud_api::cloud_auth_google(m.store);
        return nullptr;
    };
    row(t, "cloud_auth_dropbox", {}, "null") = [](const Args&, ManagedState& m) -> Value {
        cloud_api::cloud_auth_dropbox(m.store);
        return nullptr;
    };
    row(t, "cloud_disconnect_google", {}, "null") = [](const Args&, ManagedState& m) -> Value {
        cloud_api::cloud_disconnect_google(m.store);
        return nullptr;
    };
    row(t, "cloud_disconnect_dropbox", {}, "null") = [](const Args&, ManagedState& m) -> Value {
        cloud_api::cloud_disconnect_dropbox(m.store);
        return nullptr;
    };
    row(t, "cloud_google_manifest", {}, "CloudManifest") = [](const Args&, ManagedState& m) -> Value {
        return cloud_api::cloud_google_manifest(m.store);
    };
    row(t, "cloud_dropbox_manifest", {}, "CloudManifest") = [](const Args&, ManagedState& m) -> Value {
        return cloud_api::cloud_dropbox_manifest(m.store);
    };
    row(t, "cloud_google_session",
        {{"sessionId", Text}},
        "CloudSession") = [](const Args& a, ManagedState& m) -> Value {
        // The session id is plain text: it is not checked as a path, and an empty id is passed
        // through.
        std::string session_id = a.text("sessionId");
        return cloud_api::cloud_google_session(m.store, session_id);
    };
    row(t, "cloud_dropbox_session",
        {{"sessionId", Text}},
        "CloudSession") = [](const Args& a, ManagedState& m) -> Value {
        std::string session_id = a.text("sessionId");
        return cloud_api::cloud_dropbox_session(m.store, session_id);
    };
}

void add_cloud_sync_commands(Table& t) {
    row(t, "read_cloud_manifest", {{"folderPath", Text}}, "CloudManifest") = [](const Args& a, ManagedState&) -> Value {
        // The sync commands read from a folder given on each call; only the folder gets the
        // empty-path check, while session ids and file names are passed as text.
        std::string folder = a.path("folderPath");
        return cloud_sync::to_json(cloud_sync::read_manifest(folder));
    };
    row(t, "read_cloud_session",
        {{"folderPath", Text}, {"sessionId", Text}},
        "CloudSession") = [](const Args& a, ManagedState&) -> Value {
        std::string folder = a.path("folderPath");
        std::string session_id = a.text("sessionId");
        return cloud_sync::to_json(cloud_sync::read_session(folder, session_id));
    };
    row(t, "read_cloud_photo",
        {{"folderPath", Text}, {"sessionId", Text}, {"filename", Text}},
        "string") = [](const Args& a, ManagedState&) -> Value {
        std::string folder = a.path("folderPath");
        std::string session_id = a.text("sessionId");
        std::string filename = a.text("filename");
        return cloud_sync::read_cloud_photo(folder, session_id, filename);
    };
    row(t, "mark_as_committed",
        {{"folderPath", Text}, {"sessionId", Text}, {"recorderFilename", Text}},
        "null") = [](const Args& a, ManagedState&) -> Value {
        std::string folder = a.path("folderPath");
        std::string session_id = a.text("sessionId");
        std::string recorder_filename = a.text("recorderFilename");
        // The commit is written into the session in that folder; the command's answer is JSON
        // null.
        cloud_sync::mark_committed(folder, session_id, recorder_filename);
        return nullptr;
    };
}

// Their empty path has answers of its own: no such path to show, and no folder.
void add_system_commands(Table& t) {
    row(t, "show_in_folder", {{"path", Text}}, "null") = [](const Args& a, ManagedState&) -> Value {
        std::string path = a.text("path");
        show_in_folder(path);
        return nullptr;
    };
    row(t, "is_directory", {{"path", Text}}, "boolean") = [](const Args& a, ManagedState&) -> Value {
        std::string path = a.text("path");
        // The same NUL check as in scan_and_match runs before the folder test, so a cut-short path
        // is refused rather than answered.
        support::paths::require_os_path(path);
        return support::paths::is_directory(path);
    };
}

}  // namespace

const std::unordered_map<std::string, Command>& command_table() {
    // A function-local static is initialised once even when first calls race, so every caller gets
    // the same fully built table.
    static const Table table = [] {
        Table t;
        // The order of these calls matters only if two groups declare the same name; the later
        // group's row would replace the earlier one.
        add_engine_commands(t);
        add_embed_commands(t);
        add_organizer_commands(t);
        add_zip_commands(t);
        add_cloud_commands(t);
        add_cloud_sync_commands(t);
        add_system_commands(t);
        return t;
    }();
    return table;
}

}  // namespace lib
