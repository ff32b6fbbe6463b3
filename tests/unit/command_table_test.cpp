// Pins the command table as the interface sees it: every command name, and every argument key
// in the order it is read. A renamed, dropped or reordered key fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/commands.hpp"
#include "lib/dispatcher.hpp"
#include "engine/records.hpp"

using support::json::Value;

namespace {

enum class Kind { Text, OptText, Number, Flag, Record, OptRecord };

struct Key {
    const char* name;
    Kind kind;
    Value sample = nullptr;  // a valid value for a Record key
};

struct Row {
    const char* command;
    std::vector<Key> keys;
};

Value embed_settings() { return Value::parse(R"({"csv_path":"","wav_folder":"","fps":0})"); }
Value organize_settings() { return Value::parse(R"({"source_dir":"","library_root":""})"); }

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"parse_csv", {{"csvPath", Kind::Text}}},
        {"scan_and_match", {{"csvPath", Kind::Text}, {"wavFolder", Kind::Text}}},
        {"embed_all", {{"settings", Kind::Record, embed_settings()}, {"records", Kind::OptRecord, Value::array()}}},
        {"embed_single", {{"settings", Kind::Record, embed_settings()}, {"filename", Kind::Text}}},
        {"re_embed",
         {{"meta", Kind::Record, to_json(FileMetadata{})},
          {"wavPath", Kind::Text},
          {"fps", Kind::Number},
          {"photosDir", Kind::OptText},
          {"metadataStrategy", Kind::Record, Value("Merge")},
          {"renameFiles", Kind::Flag}}},
        {"read_photo", {{"photosDir", Kind::Text}, {"filename", Kind::Text}}},
        {"get_waveform", {{"wavPath", Kind::Text}}},
        {"plan_organize", {{"csvPath", Kind::OptText}, {"settings", Kind::Record, organize_settings()}}},
        {"execute_organize", {{"csvPath", Kind::OptText}, {"settings", Kind::Record, organize_settings()}}},
        {"get_import_history", {{"libraryRoot", Kind::Text}}},
        {"import_zip", {{"zipPath", Kind::Text}}},
        {"cloud_status", {}},
        {"cloud_auth_google", {}},
        {"cloud_auth_dropbox", {}},
        {"cloud_disconnect_google", {}},
        {"cloud_disconnect_dropbox", {}},
        {"cloud_google_manifest", {}},
        {"cloud_dropbox_manifest", {}},
        {"cloud_google_session", {{"sessionId", Kind::Text}}},
        {"cloud_dropbox_session", {{"sessionId", Kind::Text}}},
        {"read_cloud_manifest", {{"folderPath", Kind::Text}}},
        {"read_cloud_session", {{"folderPath", Kind::Text}, {"sessionId", Kind::Text}}},
        {"read_cloud_photo", {{"folderPath", Kind::Text}, {"sessionId", Kind::Text}, {"filename", Kind::Text}}},
        {"mark_as_committed", {{"folderPath", Kind::Text}, {"sessionId", Kind::Text}, {"recorderFilename", Kind::Text}}},
        {"get_beam_status", {}},
        {"show_in_folder", {{"path", Kind::Text}}},
        {"is_directory", {{"path", Kind::Text}}},
    };
    return table;
}

Value valid(const Key& k) {
    switch (k.kind) {
        case Kind::Text:
        case Kind::OptText: return "";
        case Kind::Number: return 0;
        case Kind::Flag: return false;
        case Kind::Record:
        case Kind::OptRecord: return k.sample;
    }
    return nullptr;
}

// A value of the wrong type for the key's kind.
Value wrong(const Key& k) { return k.kind == Kind::Text || k.kind == Kind::OptText ? Value(5) : Value("x"); }

std::string rejection(const std::string& command, const Value& args) {
    static lib::ManagedState managed;
    std::optional<lib::Reply> r = lib::dispatch(command, args, managed);
    if (!r) return "(not found)";
    if (r->resolved) return "(resolved)";
    return Value::parse(r->json).get<std::string>();
}

}  // namespace

TEST(CommandTable, NamesAreExactlyTheInterfacesCommands) {
    std::set<std::string> want, have;
    for (const auto& row : rows()) want.insert(row.command);
    for (const auto& [name, handler] : lib::command_table()) have.insert(name);
    EXPECT_EQ(have, want);
}

TEST(CommandTable, ArgumentKeysInReadingOrder) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.command);
        Value args = Value::object();
        for (const auto& key : row.keys) {
            const std::string prefix = std::string("invalid args `") + key.name + "` for command `" + row.command + "`: ";
            if (key.kind != Kind::OptText && key.kind != Kind::OptRecord) {
                EXPECT_EQ(rejection(row.command, args),
                          prefix + "command " + row.command + " missing required key " + key.name);
            }
            Value bad = args;
            bad[key.name] = wrong(key);
            EXPECT_EQ(rejection(row.command, bad).rfind(prefix, 0), 0u) << rejection(row.command, bad);
            args[key.name] = valid(key);
        }
    }
}
