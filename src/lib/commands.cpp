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

// Rows of the table. Keep one command per block so additions do not collide.
void add_engine_commands(std::unordered_map<std::string, Handler>& t) {
    t["parse_csv"] = [](const Args& a, ManagedState&) -> Answer {
        std::string csv_path = a.text("csvPath");
        return Answer::text(json_text(csv_parser::parse_csv(csv_path)));
    };
}

void add_embed_commands(std::unordered_map<std::string, Handler>& t) {
    t["scan_and_match"] = [](const Args& a, ManagedState&) -> Answer {
        std::string csv_path = a.text("csvPath");
        std::string wav_folder = a.text("wavFolder");
        // A NUL would cut the folder short: another folder's files, or none, as a success.
        support::paths::require_os_path(wav_folder);
        // "__cloud__": the metadata lives in the interface, there is no CSV to read.
        if (csv_path == "__cloud__") return Answer::text(embed::scan_wav_only_json(wav_folder));
        return Answer::text(embed::scan_and_match_json([&] { return csv_parser::marker_counts(csv_path); }, wav_folder));
    };
    t["embed_all"] = [](const Args& a, ManagedState&) -> Answer {
        EmbedSettings settings = a.record("settings", read_embed_settings);
        // The records the interface holds (edits included); absent or null: the CSV's alone.
        std::vector<FileMetadata> records = a.opt_record("records", [](const Value& v) {
            return support::json::read_vec<FileMetadata>(v, read_file_metadata);
        }).value_or(std::vector<FileMetadata>{});
        return Answer::text(json_text(embed::embed_all(settings, records)));
    };
    t["embed_single"] = [](const Args& a, ManagedState&) -> Value {
        EmbedSettings settings = a.record("settings", read_embed_settings);
        std::string filename = a.text("filename");
        return to_json(embed::embed_single(settings, filename));
    };
    t["re_embed"] = [](const Args& a, ManagedState&) -> Value {
        FileMetadata meta = a.record("meta", read_file_metadata);
        std::string wav_path = a.text("wavPath");
        double fps = a.number("fps");
        std::optional<std::string> photos_dir = a.opt_text("photosDir");
        MetadataStrategy strategy = a.record("metadataStrategy", read_metadata_strategy);
        bool rename_files = a.flag("renameFiles");
        return embed::to_json(embed::re_embed_single(wav_path, meta, photos_dir, fps, strategy, rename_files));
    };
    t["read_photo"] = [](const Args& a, ManagedState&) -> Value {
        std::string photos_dir = a.text("photosDir");
        std::string filename = a.text("filename");
        return embed::read_photo(photos_dir, filename);
    };
    t["get_waveform"] = [](const Args& a, ManagedState&) -> Value {
        std::string wav_path = a.text("wavPath");
        return embed::to_json(embed::get_waveform(wav_path));
    };
}

// The session metadata of an organize call: none for a missing or blank path, else the CSV's
// rows (its parser's error fails the command).
csv_parser::MetadataMap organize_metadata(const std::optional<std::string>& csv_path) {
    if (!csv_path || support::unicode::trim(*csv_path).empty()) return {};
    return csv_parser::parse(*csv_path);
}

organizer::OrganizeSettings organize_settings(const Args& a) {
    return a.record("settings", organizer::read_organize_settings, "struct OrganizeSettings");
}

void add_organizer_commands(std::unordered_map<std::string, Handler>& t) {
    t["plan_organize"] = [](const Args& a, ManagedState&) -> Value {
        std::optional<std::string> csv_path = a.opt_text("csvPath");
        organizer::OrganizeSettings settings = organize_settings(a);
        return organizer::to_json(organizer::plan_organize(settings, organize_metadata(csv_path)));
    };
    t["execute_organize"] = [](const Args& a, ManagedState&) -> Value {
        std::optional<std::string> csv_path = a.opt_text("csvPath");
        organizer::OrganizeSettings settings = organize_settings(a);
        // Planned afresh: the files may have changed since the preview.
        organizer::OrganizePlan plan = organizer::plan_organize(settings, organize_metadata(csv_path));
        return to_json_array(organizer::execute_organize(plan, settings));
    };
    t["get_import_history"] = [](const Args& a, ManagedState&) -> Value {
        std::string library_root = a.text("libraryRoot");
        return to_json_array(organizer::read_import_history(library_root));
    };
}

void add_zip_commands(std::unordered_map<std::string, Handler>& t) {
    t["import_zip"] = [](const Args& a, ManagedState&) -> Value {
        std::string zip_path = a.text("zipPath");
        return to_json(zip_import::import_zip(zip_path));
    };
    t["get_beam_status"] = [](const Args&, ManagedState& m) -> Value { return to_json(m.state.current_status()); };
}

void add_cloud_commands(std::unordered_map<std::string, Handler>& t) {
    t["cloud_status"] = [](const Args&, ManagedState& m) -> Value {
        return cloud_api::to_json(cloud_api::cloud_status(m.store));
    };
    t["cloud_auth_google"] = [](const Args&, ManagedState& m) -> Value {
        cloud_api::cloud_auth_google(m.store);
        return nullptr;
    };
    t["cloud_auth_dropbox"] = [](const Args&, ManagedState& m) -> Value {
        cloud_api::cloud_auth_dropbox(m.store);
        return nullptr;
    };
    t["cloud_disconnect_google"] = [](const Args&, ManagedState& m) -> Value {
        cloud_api::cloud_disconnect_google(m.store);
        return nullptr;
    };
    t["cloud_disconnect_dropbox"] = [](const Args&, ManagedState& m) -> Value {
        cloud_api::cloud_disconnect_dropbox(m.store);
        return nullptr;
    };
    t["cloud_google_manifest"] = [](const Args&, ManagedState& m) -> Value {
        return cloud_api::cloud_google_manifest(m.store);
    };
    t["cloud_dropbox_manifest"] = [](const Args&, ManagedState& m) -> Value {
        return cloud_api::cloud_dropbox_manifest(m.store);
    };
    t["cloud_google_session"] = [](const Args& a, ManagedState& m) -> Value {
        std::string session_id = a.text("sessionId");
        return cloud_api::cloud_google_session(m.store, session_id);
    };
    t["cloud_dropbox_session"] = [](const Args& a, ManagedState& m) -> Value {
        std::string session_id = a.text("sessionId");
        return cloud_api::cloud_dropbox_session(m.store, session_id);
    };
}

void add_cloud_sync_commands(std::unordered_map<std::string, Handler>& t) {
    t["read_cloud_manifest"] = [](const Args& a, ManagedState&) -> Value {
        std::string folder = a.text("folderPath");
        return cloud_sync::to_json(cloud_sync::read_manifest(folder));
    };
    t["read_cloud_session"] = [](const Args& a, ManagedState&) -> Value {
        std::string folder = a.text("folderPath");
        std::string session_id = a.text("sessionId");
        return cloud_sync::to_json(cloud_sync::read_session(folder, session_id));
    };
    t["read_cloud_photo"] = [](const Args& a, ManagedState&) -> Value {
        std::string folder = a.text("folderPath");
        std::string session_id = a.text("sessionId");
        std::string filename = a.text("filename");
        return cloud_sync::read_cloud_photo(folder, session_id, filename);
    };
    t["mark_as_committed"] = [](const Args& a, ManagedState&) -> Value {
        std::string folder = a.text("folderPath");
        std::string session_id = a.text("sessionId");
        std::string recorder_filename = a.text("recorderFilename");
        cloud_sync::mark_committed(folder, session_id, recorder_filename);
        return nullptr;
    };
}

void add_system_commands(std::unordered_map<std::string, Handler>& t) {
    t["show_in_folder"] = [](const Args& a, ManagedState&) -> Value {
        std::string path = a.text("path");
        show_in_folder(path);
        return nullptr;
    };
    t["is_directory"] = [](const Args& a, ManagedState&) -> Value {
        std::string path = a.text("path");
        support::paths::require_os_path(path);
        return support::paths::is_directory(path);
    };
}

}  // namespace

const std::unordered_map<std::string, Handler>& command_table() {
    static const std::unordered_map<std::string, Handler> table = [] {
        std::unordered_map<std::string, Handler> t;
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
