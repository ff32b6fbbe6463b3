/*
 * Drives `lib::dispatch` the way the window does: a command name, JSON arguments and a
 * `ManagedState` go in, and an optional `Reply` comes back. No reply means the name is unknown;
 * `resolved` tells success from refusal, and `json` holds either the result or a JSON-quoted error
 * text. `call` parses arguments with `Value::parse`, while `call_strict` uses `parse_strict`,
 * which the repeated-key test needs. The tests check the exact error texts and also that refused
 * commands left files and folders untouched.
 */
#include <gtest/gtest.h>

#include "engine/records.hpp"
#include "lib/dispatcher.hpp"
#include "test_env.hpp"
#include "wav_builder.hpp"

using support::json::Value;

namespace {
// The static state lives for the whole test run and is shared by every test that uses `call`;
// nothing resets it between tests.
std::optional<lib::Reply> call(const std::string& name, const std::string& args) {
    static lib::ManagedState managed;
    return lib::dispatch(name, Value::parse(args), managed);
}
}  // namespace

// Names must match exactly: case, a leading or trailing blank, an extra suffix or a plugin-style
// name all give no reply at all rather than a refusal.
TEST(Dispatcher, NamesMatchExactly) {
    for (std::string name : {"Parse_csv", "parse_csv ", " parse_csv", "parse_csvx", "plugin:dialog|open"})
        EXPECT_FALSE(call(name, "{}")) << name;
    EXPECT_EQ(lib::not_found_message("Parse_csv"), "Command Parse_csv not found");
}

// Refusals read "invalid args `key` for command `name`: reason". A missing key and a key of the
// wrong type give different reasons.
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

// The unknown "store" key is ignored, and a path that does not exist answers false instead of
// failing.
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
    // This state is kept apart from the one in `call`, so strict calls never see state left behind
    // by lenient ones.
    static lib::ManagedState managed;
    return lib::dispatch(name, support::json::parse_strict(args), managed);
}
// Quotes a text as a JSON string, so an expected error can be compared with `reply->json`
// directly.
std::string q(const std::string& text) { return support::json::write_compact(Value(text)); }
}  // namespace

// A key given twice inside a record argument is refused as the records' readers refuse it in
// files; so is an argument key given twice.
TEST(Dispatcher, RepeatedKeysAreRefused) {
    testsupport::TempDir dir;
    const std::string a = q((dir / "a").string()), b = q((dir / "b").string()), lib_root = q(dir.path().string());
    // A complete record whose only flaw is the repeated "name" key inside its marker object, so
    // the duplicate check must also reach objects nested in arrays.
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
    // The last case repeats `csvPath` after a null first value: the repeat is refused even though
    // the first value carried nothing.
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
    // No organize command got as far as writing into the library root, so nothing was created
    // there.
    EXPECT_FALSE(std::filesystem::exists(dir / "UNSORTED"));
}

// A NUL inside a path refuses the command, with the whole path in the message (the NUL shown
// as \0): never the path before the NUL, never an empty answer as a success.
TEST(Dispatcher, PathsWithANulAreRefused) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "sessions" / "s1");
    const std::string root = dir.path().string();
    // This is the JSON escape written as text, so after parsing each path holds a real NUL byte;
    // the message shows it as backslash and zero.
    const std::string nul = "\\u0000";
    struct Case {
        const char* command;
        std::string args;
        std::string shown;  // the path as the message shows it
    };
    // Some paths are assembled from several arguments (`sessionId`, `recorderFilename`). For
    // those, the message shows only the piece that holds the NUL.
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
    // The session folder is still empty, so neither session command wrote anything before it
    // refused.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sessions" / "s1"));
}

// A path argument that is empty names no file or folder: refused by name, before anything is
// read or written, never taken for the working folder (which here holds a session, a history
// and a sync manifest as bait) or the root. Empty texts that have a meaning keep it.
TEST(Dispatcher, EmptyPathsAreRefusedByName) {
    // `cwd` becomes the working folder during the calls and holds the bait files that an empty
    // path must never reach.
    testsupport::TempDir dir, cwd;
    const std::string csv_text = "filename,category\ntake1.wav,AMBIENCE\n";
    testsupport::write_file(dir / "session.csv", csv_text);
    std::filesystem::create_directories(dir / "wavs");
    testsupport::write_wav(dir / "wavs" / "take1.wav", testsupport::pcm_chunks(8000, 1, 16));
    std::filesystem::create_directories(dir / "empty");
    std::filesystem::create_directories(dir / "lib");
    const std::string history = R"({"version":1,"imports":[]})", manifest = R"({"version":1,"sessions":[]})";
    testsupport::write_file(cwd / "session.csv", csv_text);
    testsupport::write_file(cwd / ".velquora_imports.json", history);
    testsupport::write_file(cwd / "sync_manifest.json", manifest);

    // Each value is already JSON-quoted, so it can be spliced straight into the argument texts.
    const std::string csv = q((dir / "session.csv").string()), wavs = q((dir / "wavs").string()),
                      empty = q((dir / "empty").string()), lib = q((dir / "lib").string()),
                      take = q((dir / "wavs" / "take1.wav").string());
    // `more` is added just before the closing brace, so it must start with a comma.
    auto embed = [&](const std::string& csv_path, const std::string& wav_folder, const std::string& more = "") {
        return R"({"csv_path":)" + csv_path + R"(,"wav_folder":)" + wav_folder + R"(,"fps":25)" + more + "}";
    };
    // A default record serialized once serves as a well-formed `meta` for every `re_embed` case.
    const std::string meta = support::json::write_compact(to_json(FileMetadata{}));
    // `photos` is spliced as raw JSON, so callers pass either "null" or a quoted string.
    auto re_embed = [&](const std::string& wav_path, const std::string& photos) {
        return R"({"meta":)" + meta + R"(,"wavPath":)" + wav_path + R"(,"fps":25,"photosDir":)" + photos +
               R"(,"metadataStrategy":"Merge","renameFiles":false})";
    };
    auto organize = [&](const std::string& csv_path, const std::string& source, const std::string& root) {
        return R"({"csvPath":)" + csv_path + R"(,"settings":{"source_dir":)" + source + R"(,"library_root":)" + root + "}}";
    };
    struct Case {
        const char* command;
        std::string args;
        // Holds "key: reason"; an empty text means the call must resolve.
        std::string refused;  // the rejection, "key: reason"; empty: the call resolves
    };
    const std::vector<Case> cases = {
        {"parse_csv", R"({"csvPath":""})", "csvPath: csvPath is empty"},
        {"scan_and_match", R"({"csvPath":"","wavFolder":)" + wavs + "}", "csvPath: csvPath is empty"},
        {"scan_and_match", R"({"csvPath":"__cloud__","wavFolder":""})", "wavFolder: wavFolder is empty"},
        {"scan_and_match", R"({"csvPath":)" + csv + R"(,"wavFolder":""})", "wavFolder: wavFolder is empty"},
        {"embed_all", R"({"settings":)" + embed(R"("")", empty) + "}", "settings: csv_path is empty"},
        {"embed_all", R"({"settings":)" + embed(csv, R"("")") + "}", "settings: wav_folder is empty"},
        {"embed_all", R"({"settings":)" + embed(csv, empty, R"(,"output_folder":"")") + "}", "settings: output_folder is empty"},
        {"embed_all", R"({"settings":)" + embed(csv, empty, R"(,"photos_dir":"")") + "}", "settings: photos_dir is empty"},
        {"embed_single", R"({"settings":)" + embed(csv, empty, R"(,"output_folder":"")") + R"(,"filename":"take1.wav"})",
         "settings: output_folder is empty"},
        {"re_embed", re_embed(R"("")", "null"), "wavPath: wavPath is empty"},
        {"re_embed", re_embed(take, R"("")"), "photosDir: photosDir is empty"},
        {"read_photo", R"({"photosDir":"","filename":"p1.jpg"})", "photosDir: photosDir is empty"},
        {"get_waveform", R"({"wavPath":""})", "wavPath: wavPath is empty"},
        {"plan_organize", organize("null", R"("")", lib), "settings: source_dir is empty"},
        {"execute_organize", organize("null", wavs, R"("")"), "settings: library_root is empty"},
        {"get_import_history", R"({"libraryRoot":""})", "libraryRoot: libraryRoot is empty"},
        {"import_zip", R"({"zipPath":""})", "zipPath: zipPath is empty"},
        {"read_cloud_manifest", R"({"folderPath":""})", "folderPath: folderPath is empty"},
        {"read_cloud_session", R"({"folderPath":"","sessionId":"s1"})", "folderPath: folderPath is empty"},
        {"read_cloud_photo", R"({"folderPath":"","sessionId":"s1","filename":"p.jpg"})", "folderPath: folderPath is empty"},
        {"mark_as_committed", R"({"folderPath":"","sessionId":"s1","recorderFilename":"t.wav"})",
         "folderPath: folderPath is empty"},
        // Kept: an empty CSV path of the organizer means none; null folders mean none.
        {"plan_organize", organize(R"("")", wavs, lib), ""},
        {"embed_all", R"({"settings":)" + embed(csv, empty, R"(,"output_folder":null,"photos_dir":null)") + "}", ""},
        {"is_directory", R"({"path":""})", ""},
    };
    // The destructor restores the working folder even when an `ASSERT_TRUE` leaves the test early,
    // so later tests do not run inside `cwd`.
    struct InFolder {
        std::filesystem::path before = std::filesystem::current_path();
        explicit InFolder(const std::filesystem::path& p) { std::filesystem::current_path(p); }
        ~InFolder() { std::filesystem::current_path(before); }
    };
    {
        InFolder in(cwd.path());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.command) + " " + c.args);
            auto r = call_strict(c.command, c.args);
            ASSERT_TRUE(r);
            if (c.refused.empty()) {
                EXPECT_TRUE(r->resolved) << r->json;
                continue;
            }
            // The text is split at the first colon. The reason keeps its leading space, which
            // produces the "`: reason" spacing of the real message.
            const size_t colon = c.refused.find(':');
            EXPECT_EQ(r->json, q("invalid args `" + c.refused.substr(0, colon) + "` for command `" + c.command +
                                 "`:" + c.refused.substr(colon + 1)));
        }
        // An empty path is simply not a directory; unlike the other commands, `is_directory` does
        // not refuse it.
        EXPECT_EQ(call_strict("is_directory", R"({"path":""})")->json, "false");
        // The empty path has no folder above it to show.
        EXPECT_EQ(call_strict("show_in_folder", R"({"path":""})")->json, q("Path does not exist: "));
    }
    // `cwd` still holds exactly the three bait files, and the two checked below still have their
    // original contents.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cwd.path()), std::filesystem::directory_iterator()), 3);
    EXPECT_EQ(testsupport::read_file(cwd / ".velquora_imports.json"), history);
    EXPECT_EQ(testsupport::read_file(cwd / "sync_manifest.json"), manifest);
    // The source WAV was neither moved nor deleted, and the output folder got nothing.
    EXPECT_TRUE(std::filesystem::exists(dir / "wavs" / "take1.wav"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
}
