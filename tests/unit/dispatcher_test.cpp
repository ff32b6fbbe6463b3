#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"
#include "test_env.hpp"

using support::json::Value;

namespace {
std::optional<lib::Reply> call(const std::string& name, const std::string& args) {
    static lib::ManagedState managed;
    return lib::dispatch(name, Value::parse(args), managed);
}
}  // namespace

TEST(Dispatcher, NamesMatchExactly) {
    for (std::string name : {"Parse_csv", "parse_csv ", " parse_csv", "parse_csvx", "plugin:dialog|open"})
        EXPECT_FALSE(call(name, "{}")) << name;
    EXPECT_EQ(lib::not_found_message("Parse_csv"), "Command Parse_csv not found");
}

TEST(Dispatcher, ArgumentFailures) {
    auto r = call("parse_csv", "{}");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->resolved);
    EXPECT_EQ(r->json, "\"invalid args `csvPath` for command `parse_csv`: command parse_csv missing required key csvPath\"");
    r = call("parse_csv", R"({"csvPath":null})");
    EXPECT_EQ(r->json, "\"invalid args `csvPath` for command `parse_csv`: invalid type: null, expected a string\"");
    r = call("is_directory", R"({"path":3})");
    EXPECT_EQ(r->json, "\"invalid args `path` for command `is_directory`: invalid type: integer `3`, expected a string\"");
}

TEST(Dispatcher, IsDirectory) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "f", "x");
    auto json_path = [](const std::filesystem::path& p) { return support::json::write_compact(Value(p.string())); };
    EXPECT_EQ(call("is_directory", "{\"path\":" + json_path(dir.path()) + ",\"store\":1}")->json, "true");
    EXPECT_EQ(call("is_directory", "{\"path\":" + json_path(dir / "f") + "}")->json, "false");
    EXPECT_EQ(call("is_directory", "{\"path\":" + json_path(dir / "missing") + "}")->json, "false");
}

namespace {
// Arguments parsed as the window's calls are.
std::optional<lib::Reply> call_strict(const std::string& name, const std::string& args) {
    static lib::ManagedState managed;
    return lib::dispatch(name, support::json::parse_strict(args), managed);
}
std::string q(const std::string& text) { return support::json::write_compact(Value(text)); }
}  // namespace

// A key given twice inside a record argument is refused as the records' readers refuse it in
// files; so is an argument key given twice.
TEST(Dispatcher, RepeatedKeysAreRefused) {
    testsupport::TempDir dir;
    const std::string a = q((dir / "a").string()), b = q((dir / "b").string()), lib_root = q(dir.path().string());
    const std::string meta = R"({"recorder_filename":"t.wav","take":1,"scene":"","project":"","category":"","sub_category":"",)"
                             R"("cat_id":"","fx_name":"","description":"","recordist":"","source":"","library":"","location":"",)"
                             R"("full_location":"","latitude":"","longitude":"","user_category":"","vendor_category":"","notes":"",)"
                             R"("open_tier":"","microphone":"","mic_perspective":"","session_notes":"","wild_track":false,)"
                             R"("timecode_start":"","markers":[{"name":"m","timecode":"t","comment":"","name":"n"}],)"
                             R"("photo_filename":"","altitude":"","creation_date":""})";
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"plan_organize", R"({"settings":{"source_dir":)" + a + R"(,"library_root":)" + lib_root + R"(,"source_dir":)" + b + "}}",
         "invalid args `settings` for command `plan_organize`: duplicate field `source_dir`"},
        {"execute_organize", R"({"settings":{"source_dir":)" + a + R"(,"library_root":)" + lib_root + R"(,"library_root":)" + b + "}}",
         "invalid args `settings` for command `execute_organize`: duplicate field `library_root`"},
        {"embed_all", R"({"settings":{"csv_path":"c","wav_folder":"w","fps":25,"fps":30}})",
         "invalid args `settings` for command `embed_all`: duplicate field `fps`"},
        {"re_embed", R"({"meta":)" + meta + R"(,"wavPath":"w","fps":25,"metadataStrategy":"Merge","renameFiles":false})",
         "invalid args `meta` for command `re_embed`: duplicate field `name`"},
        {"is_directory", R"({"path":)" + a + R"(,"path":)" + b + "}", "invalid args `path` for command `is_directory`: duplicate field `path`"},
        {"plan_organize", R"({"csvPath":null,"csvPath":"x.csv","settings":{}})",
         "invalid args `csvPath` for command `plan_organize`: duplicate field `csvPath`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = call_strict(c.command, c.args);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->resolved);
        EXPECT_EQ(r->json, q(c.error));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "UNSORTED"));
}

// A NUL inside a path refuses the command, with the whole path in the message (the NUL shown
// as \0): never the path before the NUL, never an empty answer as a success.
TEST(Dispatcher, PathsWithANulAreRefused) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "sessions" / "s1");
    const std::string root = dir.path().string();
    const std::string nul = "\\u0000";
    struct Case {
        const char* command;
        std::string args;
        std::string shown;  // the path as the message shows it
    };
    const std::vector<Case> cases = {
        {"read_cloud_session", R"({"folderPath":)" + q(root) + R"(,"sessionId":"s1)" + nul + R"(x"})", "s1\\0x"},
        {"read_cloud_manifest", R"({"folderPath":")" + root + nul + R"(/x"})", root + "\\0/x"},
        {"plan_organize", R"({"settings":{"source_dir":")" + root + nul + R"(/x","library_root":)" + q(root) + "}}", root + "\\0/x"},
        {"plan_organize", R"({"settings":{"source_dir":)" + q(root) + R"(,"library_root":")" + root + nul + R"(/x"}})", root + "\\0/x"},
        {"execute_organize", R"({"settings":{"source_dir":")" + root + nul + R"(/x","library_root":)" + q(root) + "}}", root + "\\0/x"},
        {"get_import_history", R"({"libraryRoot":")" + root + nul + R"(/x"})", root + "\\0/x"},
        {"scan_and_match", R"({"csvPath":"__cloud__","wavFolder":")" + root + nul + R"(/x"})", root + "\\0/x"},
        {"show_in_folder", R"({"path":")" + root + nul + R"(/x.wav"})", root + "\\0/x.wav"},
        {"mark_as_committed", R"({"folderPath":)" + q(root) + R"(,"sessionId":"s1","recorderFilename":"a)" + nul + R"(.wav"})", "a\\0.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = call_strict(c.command, c.args);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->resolved) << r->json;
        EXPECT_EQ(r->json, q("Path contains a NUL character: " + c.shown));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sessions" / "s1"));
}
