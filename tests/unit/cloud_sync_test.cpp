// The sync files' records through the one typed reader, and the local sync folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "intake/cloud/sync_folder.hpp"
#include "test_env.hpp"

using namespace cloud_sync;
using support::json::DecodeError;
using support::json::Value;
using testsupport::error_of;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

namespace {

// A snake_case manifest with one session, id s1. SetUp writes it as the folder's
// sync_manifest.json. ManifestAlternativeKeys edits copies of it by find and replace, so each key
// it swaps, and the text "\"file_count\":3", must appear here exactly once.
const char* const kManifest =
    R"({"version":1,"app_version":"2.0","device_name":"iPhone","last_synced_at":"2026-05-01T10:00:00Z",)"
    R"("sessions":[{"id":"s1","name":"Dawn","project":"","file_count":3,"last_modified_at":"2026-05-01T09:00:00Z"}]})";

// Runs f and returns the DecodeError's message, or "(no error)" when f returns normally. Any other
// exception type is not caught here and reaches gtest as a test failure.
std::string decode_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "(no error)";
}

// The smallest entry the reader accepts: only the two fields it requires. The values are pasted in
// unescaped, so callers pass names without quotes or backslashes.
std::string entry_text(const std::string& id, const std::string& name) {
    return R"({"id":")" + id + R"(","recorderFilename":")" + name + R"("})";
}

// A session text whose entries are given as JSON texts.
std::string session_text(const std::vector<std::string>& entries) {
    // The header is fixed to session s1, so an entry's error column depends only on what comes
    // before it in this prefix.
    std::string s = R"({"version":1,"session":{"id":"s1","name":"Dawn","project":"P"},"entries":[)";
    // A comma goes before every entry but the first, so {a, b} gives [a,b] and an empty list gives
    // [].
    for (size_t i = 0; i < entries.size(); ++i) s += (i ? "," : "") + entries[i];
    return s + "]}";
}

// ---- the reader ----

struct ReadCase {
    // Shown through SCOPED_TRACE, so a failing case names itself in the output.
    const char* what;
    std::string text;
    std::string error;  // empty: reads
};

// Exact messages are compared, including line and column, so the error positions are part of what
// the reader must keep.
TEST(CloudSyncRecords, ReaderRulesOnSmallTexts) {
    // This prefix is 69 characters, so an entry opened by in_entry has its "{" at column 70 and
    // its body from column 71.
    const std::string head = R"({"version":1,"session":{"id":"s","name":"n","project":""},"entries":[)";
    // Worked position: for the body "take":1, the eight characters sit at columns 71 to 78. The
    // missing `id` is reported at the closing brace, column 79. A value error is reported at the
    // value's last character, so -1 after "id":"a","recorderFilename":"b","take": ends at column
    // 111.
    auto in_entry = [&](const std::string& body) { return head + "{" + body + "}]}"; };
    // With the top-level object counted as level one, 126 brackets make 127 levels, which is
    // accepted. 127 brackets make 128 levels, and the error lands on the 127th "[", at column 8 +
    // 127 = 135.
    std::string deep_ok = std::string(126, '[') + std::string(126, ']');
    std::string deep_bad = std::string(127, '[') + std::string(127, ']');
    // The cases establish the following. Session and header take an object or a positional array.
    // A repeated known key is refused, while a repeated unknown key is skipped along with its
    // nested value. Keys match case-sensitively. Null is accepted only for optional fields, not
    // for defaulted ones. Integers refuse any float form, including 1.0 and 1e2. Trailing text,
    // even after a NUL, and a byte order mark are refused.
    const std::vector<ReadCase> cases = {
        {"object form", session_text({entry_text("e", "T01.WAV")}), ""},
        {"array form of the session", R"([1,{"id":"s","name":"n","project":""},[]])", ""},
        {"array form of the header", R"({"version":1,"session":["s","n",""],"entries":[]})", ""},
        {"duplicate key", R"({"version":1,"version":2,"session":{"id":"s","name":"n","project":""},"entries":[]})",
         "duplicate field `version` at line 1 column 22"},
        {"duplicate inside an entry", in_entry(R"("id":"a","recorderFilename":"b","take":1,"take":2)"),
         "duplicate field `take` at line 1 column 117"},
        {"unknown key repeated, nested values", in_entry(R"("id":"a","x":{"y":[1,{}]},"x":[[]],"recorderFilename":"b")"), ""},
        {"missing field in field order", in_entry(R"("take":1)"), "missing field `id` at line 1 column 79"},
        {"key differing in case is unknown", in_entry(R"("id":"a","RecorderFilename":"b")"),
         "missing field `recorderFilename` at line 1 column 102"},
        {"null for a defaulted field", in_entry(R"("id":"a","recorderFilename":"b","take":null)"),
         "invalid type: null, expected u32 at line 1 column 113"},
        {"null for an optional field", in_entry(R"("id":"a","recorderFilename":"b","category":null)"), ""},
        {"null for a text", in_entry(R"("id":null,"recorderFilename":"b")"),
         "invalid type: null, expected a string at line 1 column 79"},
        {"whole float for an integer", in_entry(R"("id":"a","recorderFilename":"b","take":1.0)"),
         "invalid type: floating point `1.0`, expected u32 at line 1 column 112"},
        {"exponent for an integer", in_entry(R"("id":"a","recorderFilename":"b","take":1e2)"),
         "invalid type: floating point `100.0`, expected u32 at line 1 column 112"},
        {"negative unsigned", in_entry(R"("id":"a","recorderFilename":"b","take":-1)"),
         "invalid value: integer `-1`, expected u32 at line 1 column 111"},
        {"u32 overflow", in_entry(R"("id":"a","recorderFilename":"b","take":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 119"},
        {"i32 version overflow", R"({"version":2147483648,"session":["s","n",""],"entries":[]})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 21"},
        {"float beyond range", in_entry(R"("id":"a","recorderFilename":"b","latitude":1e400)"),
         "number out of range at line 1 column 118"},
        {"entries null", R"({"version":1,"session":["s","n",""],"entries":null})",
         "invalid type: null, expected a sequence at line 1 column 50"},
        {"header as text", R"({"version":1,"session":"s","entries":[]})",
         "invalid type: string \"s\", expected struct CloudSessionMeta at line 1 column 26"},
        {"second value after it", session_text({}) + " {}", "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 78"},
        {"junk after a NUL", session_text({}) + std::string("\0 junk", 6),
         "syntax error while parsing value - unexpected NUL character; expected end of input at line 1 column 77"},
        {"u32 beyond 64 bits", in_entry(R"("id":"a","recorderFilename":"b","take":18446744073709551616)"),
         "invalid value: integer `18446744073709551616`, expected u32 at line 1 column 129"},
        {"i32 version beyond 64 bits", R"({"version":99999999999999999999999,"session":["s","n",""],"entries":[]})",
         "invalid value: integer `99999999999999999999999`, expected i32 at line 1 column 34"},
        {"float field beyond 64 bits", in_entry(R"("id":"a","recorderFilename":"b","latitude":100000000000000000000)"), ""},
        {"byte order mark", "\xEF\xBB\xBF" + session_text({}), "expected value at line 1 column 1"},
        {"blanks around", " \t\r\n" + session_text({}) + "\n ", ""},
        // The top-level object is the first level.
        {"nesting at the limit", R"({"deep":)" + deep_ok + R"(,"version":1,"session":["s","n",""],"entries":[]})", ""},
        {"nesting past the limit", R"({"deep":)" + deep_bad + R"(,"version":1,"session":["s","n",""],"entries":[]})",
         "recursion limit exceeded at line 1 column 135"},
        {"position on a later line", "{\n  \"version\": 1,\n  \"session\": {\"id\": 7}\n}",
         "invalid type: integer `7`, expected a string at line 3 column 21"},
        {"entry array too short", head + R"(["a","b"]]})", "invalid length 6, expected struct CloudEntry with 29 elements at line 1 column 78"},
    };
    // Each case parses the whole text as a session; only whether it throws, and with which
    // message, is checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err = decode_error([&] { parse_session(c.text); });
        // An empty expected error means the text must read without throwing.
        EXPECT_EQ(err, c.error.empty() ? "(no error)" : c.error);
    }
}

TEST(CloudSyncRecords, ManifestAlternativeKeys) {
    // The parsed manifest, written back through to_json, is the reference value that every
    // alternative spelling must equal.
    const Value snake = to_json(parse_manifest(kManifest));
    const std::string camel =
        R"({"version":1,"appVersion":"2.0","deviceName":"iPhone","lastSyncedAt":"2026-05-01T10:00:00Z",)"
        R"("sessions":[{"id":"s1","name":"Dawn","project":"","fileCount":3,"lastModifiedAt":"2026-05-01T09:00:00Z","isGeneral":false}]})";
    // The camelCase keys, plus isGeneral:false, give the same value. The reader therefore takes
    // either spelling, and to_json writes only snake_case.
    EXPECT_EQ(to_json(parse_manifest(camel)), snake);
    // A byte order mark is no JSON value: the records refuse it.
    EXPECT_EQ(decode_error([&] { parse_manifest("\xEF\xBB\xBF" + camel); }), "expected value at line 1 column 1");
    // is_general appears as false although kManifest never states it, so the field defaults to
    // false and is always written.
    EXPECT_EQ(support::json::write_compact(snake),
              R"({"version":1,"app_version":"2.0","device_name":"iPhone","last_synced_at":"2026-05-01T10:00:00Z",)"
              R"("sessions":[{"id":"s1","name":"Dawn","project":"","file_count":3,"last_modified_at":"2026-05-01T09:00:00Z","is_general":false}]})");

    // Each alternative key alone, beside the rest in snake_case.
    const std::vector<std::pair<std::string, std::string>> alternatives = {
        {"\"app_version\"", "\"appVersion\""},       {"\"device_name\"", "\"deviceName\""},
        {"\"last_synced_at\"", "\"lastSyncedAt\""}, {"\"file_count\"", "\"fileCount\""},
        {"\"last_modified_at\"", "\"lastModifiedAt\""},
    };
    // Each alternative is tried alone, with the other keys left in snake_case, to show that every
    // alias works independently.
    for (const auto& [name, other] : alternatives) {
        SCOPED_TRACE(other);
        std::string text = kManifest;
        // The snake key is replaced by its camel alias in place, so the value and the rest of the
        // text are untouched.
        text.replace(text.find(name), name.size(), other);
        EXPECT_EQ(to_json(parse_manifest(text)), snake);
        // Both keys: the field is given twice.
        std::string both = kManifest;
        // The alias is inserted before the snake key, with a value of the right type (a number for
        // file_count, text otherwise). Duplication is then the only fault, and the error names the
        // snake_case field.
        both.insert(both.find(name), other + ":" + (name == "\"file_count\"" ? "3" : "\"x\"") + ",");
        // rfind(prefix, 0) == 0 is a prefix test. The column differs per key, so only the text
        // before it is pinned. substr strips the quotes from the key.
        EXPECT_EQ(decode_error([&] { parse_manifest(both); }).rfind("duplicate field `" + name.substr(1, name.size() - 2) + "` at line 1 column ", 0), 0u)
            << decode_error([&] { parse_manifest(both); });
    }
    std::string general = kManifest;
    // size() - 3 is just before the closing "}]}", so the key lands inside the session object
    // after its last field.
    general.insert(general.size() - 3, R"(,"isGeneral":true)");
    EXPECT_TRUE(parse_manifest(general).sessions.at(0).is_general);
    EXPECT_FALSE(parse_manifest(kManifest).sessions.at(0).is_general);
    std::string big = kManifest;
    // 14 is the length of "\"file_count\":3". file_count is read as u64, so this overflow names
    // u64, where an entry's take names u32.
    big.replace(big.find("\"file_count\":3"), 14, "\"file_count\":18446744073709551616");
    EXPECT_EQ(decode_error([&] { parse_manifest(big); }).rfind("invalid value: integer `18446744073709551616`, expected u64 at line 1 column ", 0), 0u)
        << decode_error([&] { parse_manifest(big); });
    // The std::string with an explicit length keeps the NUL. The reader sees the NUL as text after
    // the value rather than as the end of input.
    EXPECT_EQ(decode_error([&] { parse_manifest(kManifest + std::string("\0{}", 3)); }).rfind("syntax error while parsing value - unexpected NUL character", 0), 0u);
    std::string whole = kManifest;
    // A whole float is still a float: 3.0 is refused for the integer count, as 1.0 is for take.
    whole.replace(whole.find("\"file_count\":3"), 14, "\"file_count\":3.0");
    EXPECT_EQ(decode_error([&] { parse_manifest(whole); }).rfind("invalid type: floating point `3.0`, expected u64", 0), 0u);
}

TEST(CloudSyncRecords, EntryDefaultsAndItsWrittenForms) {
    // Only id and recorderFilename are given; the checks below pin every default.
    CloudEntry e = parse_entry(entry_text("e1", "T01.WAV"));
    EXPECT_EQ(e.take, 0u);
    EXPECT_FALSE(e.is_wild);
    EXPECT_TRUE(e.timecode_start.empty() && e.created_at.empty() && e.markers.empty());
    EXPECT_FALSE(e.category || e.latitude || e.notes);

    // to_json writes every field, even unset ones, so the minimal entry gives all 29 keys.
    const Value v = to_json(e);
    std::vector<std::string> keys;
    int nulls = 0;
    // The iteration is expected to follow the written order, not alphabetical order, since the
    // indexes below are fixed positions.
    for (auto it = v.begin(); it != v.end(); ++it) {
        keys.push_back(it.key());
        nulls += it.value().is_null();
    }
    ASSERT_EQ(keys.size(), 29u);
    EXPECT_EQ(keys[2], "take");
    EXPECT_EQ(keys[12], "latitude");
    EXPECT_EQ(keys[28], "markers");
    // 22 of the 29 fields are optional and unset here, so exactly that many are written as null.
    EXPECT_EQ(nulls, 22);
    // Markers are written as an empty array, never null, even though the input had none.
    EXPECT_EQ(v["markers"], Value::array());

    // Latitude given as an integer reads as a float; a marker with only its required keys.
    CloudEntry f = parse_entry(
        R"({"id":"a","recorderFilename":"b","latitude":48,"longitude":2.3522,"markers":[{"id":"m","name":"Hit","comment":"","timestamp":"00:00:01:00"},)"
        R"({"id":"n","name":"x","comment":"","timestamp":"t","color":"red","sampleOffset":-5}]})");
    // An integer is accepted for a float field and held as 48.0.
    EXPECT_EQ(f.latitude, 48.0);
    ASSERT_EQ(f.markers.size(), 2u);
    // The first marker has only its required keys, so color defaults to "" and sampleOffset to 0.
    EXPECT_EQ(f.markers[0].color, "");
    EXPECT_EQ(f.markers[0].sample_offset, 0);
    EXPECT_EQ(f.markers[1].sample_offset, -5);
    // The defaulted color and sampleOffset are written out, so a marker's written form always
    // carries all six keys.
    EXPECT_EQ(support::json::write_compact(to_json(f)["markers"][0]),
              R"({"id":"m","name":"Hit","comment":"","timestamp":"00:00:01:00","color":"","sampleOffset":0})");
    // A float field keeps its float form when written: 48.0, not 48.
    EXPECT_EQ(support::json::write_compact(to_json(f)["latitude"]), "48.0");
    // sampleOffset is a signed 64-bit integer, so a fraction is refused with i64 in the message.
    EXPECT_EQ(decode_error([] {
                  parse_entry(R"({"id":"a","recorderFilename":"b","markers":[{"id":"m","name":"","comment":"","timestamp":"","sampleOffset":1.5}]})");
              }).rfind("invalid type: floating point `1.5`, expected i64", 0),
              0u);

    // Array form: 28 elements (markers defaulted) or 29; 27 falls short at `notes`.
    Value arr = Value::array();
    // The values are pushed in key order, which gives the positional array form of the same entry.
    for (auto it = v.begin(); it != v.end(); ++it) arr.push_back(it.value());
    EXPECT_EQ(parse_entry(support::json::write_compact(arr)), e);
    // Dropping index 28 (markers) still reads as e, because markers defaults to empty.
    arr.erase(28);
    EXPECT_EQ(parse_entry(support::json::write_compact(arr)), e);
    // Dropping index 27 (notes) as well leaves 27 elements. Notes is not defaulted in the array
    // form, so the length is refused.
    arr.erase(27);
    EXPECT_EQ(decode_error([&] { parse_entry(support::json::write_compact(arr)); }).rfind(
                  "invalid length 27, expected struct CloudEntry with 29 elements at line 1 column ", 0),
              0u);
}

TEST(CloudSyncRecords, PrettyForm) {
    // The name holds a quote and a newline, fxName holds non-ASCII letters, and latitude has
    // decimals, so escaping, encoding and number form are all exercised.
    CloudSession s = parse_session(session_text({R"({"id":"e","recorderFilename":"T\"01\n.WAV","fxName":"Ünï ✓","latitude":48.8566})"}));
    const std::string text = pretty_text(s);
    // The pretty form uses two-space indentation, with version first and then session.
    EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"session\": {\n    \"id\": \"s1\",", 0), 0u) << text;
    // The text ends with "\n}" and no trailing newline.
    EXPECT_EQ(text.substr(text.size() - 2), "\n}");
    // The quote and the newline are escaped. An entry's fields sit six spaces in: session level,
    // entries array, then the entry object.
    EXPECT_NE(text.find("\n      \"recorderFilename\": \"T\\\"01\\n.WAV\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"fxName\": \"Ünï ✓\""), std::string::npos);
    EXPECT_NE(text.find("\"latitude\": 48.8566,"), std::string::npos);
    EXPECT_NE(text.find("\"markers\": []\n"), std::string::npos);
    // The pretty text reads back to an equal session, so the reader accepts its own pretty output.
    EXPECT_EQ(parse_session(text), s);
}

// ---- the folder ----

class SyncFolder : public ::testing::Test {
protected:
    // tmp must be declared first: the paths below are initialised in declaration order from
    // tmp.path().
    TempDir tmp;
    std::string folder = (tmp.path() / "sync").string();
    fs::path session_dir = tmp.path() / "sync" / "sessions" / "s1";
    fs::path session_file = session_dir / "session.json";
    fs::path committed = session_dir / "committed";

    // Only the manifest is written here. Each test writes session.json itself, so a missing
    // session file stays a case that can be tested.
    void SetUp() override {
        fs::create_directories(session_dir / "photos");
        write_file(tmp.path() / "sync" / "sync_manifest.json", kManifest);
    }
    void write_session(const std::vector<std::string>& entries) { write_file(session_file, session_text(entries)); }
    // The file is read through parse_session, so a half-written or malformed session fails the
    // test here.
    std::vector<std::string> names_in_session() {
        std::vector<std::string> out;
        for (const auto& e : parse_session(read_file(session_file)).entries) out.push_back(e.recorder_filename);
        return out;
    }
    std::set<std::string> committed_files() {
        std::set<std::string> out;
        // Returns an empty set when committed does not exist, so tests can call this before any
        // commit. Temporary files are listed too.
        if (!fs::exists(committed)) return out;
        for (const auto& f : fs::directory_iterator(committed)) out.insert(f.path().filename().string());
        return out;
    }
};

TEST_F(SyncFolder, ReadsManifestSessionAndPhoto) {
    EXPECT_EQ(read_manifest(folder).sessions.at(0).id, "s1");
    // The message repeats the folder exactly as given, trailing slash included.
    EXPECT_EQ(error_of([&] { read_manifest(folder + "/sessions/"); }),
              "No sync_manifest.json found in " + folder + "/sessions/");
    // A directory under the manifest's name gets past the existence check but fails the read,
    // which reports the operating system's text.
    fs::create_directories(session_dir / "sync_manifest.json");
    EXPECT_EQ(error_of([&] { read_manifest(session_dir.string()); }),
              "Failed to read manifest: Is a directory (os error 21)");
    fs::remove_all(session_dir / "sync_manifest.json");
    write_file(session_dir / "sync_manifest.json", "{\"version\":1}");
    // Missing fields are reported in field order at the closing brace: column 13 is the end of
    // {"version":1}.
    EXPECT_EQ(error_of([&] { read_manifest(session_dir.string()); }),
              "Failed to parse manifest: missing field `app_version` at line 1 column 13");
    fs::remove(session_dir / "sync_manifest.json");

    write_session({entry_text("e1", "T01.WAV")});
    EXPECT_EQ(read_session(folder, "s1").entries.at(0).recorder_filename, "T01.WAV");
    EXPECT_EQ(error_of([&] { read_session(folder, "nope"); }),
              "Session file not found: " + folder + "/sessions/nope/session.json");
    // An invalid UTF-8 byte is a read error, raised before any parsing, so the message carries no
    // position.
    write_file(session_file, "{\"version\":1,\xff}");
    EXPECT_EQ(error_of([&] { read_session(folder, "s1"); }),
              "Failed to read session: stream did not contain valid UTF-8");
    // The truncated array is a parse error; only its prefix is pinned.
    write_file(session_file, "[1,");
    EXPECT_EQ(error_of([&] { read_session(folder, "s1"); }).rfind("Failed to parse session: ", 0), 0u);

    write_file(session_dir / "photos" / "A12.png", "\x89PNG");
    // The data URI always says image/jpeg, whatever the file's extension. The 4 bytes encode to 8
    // base64 characters, the last two being "=" padding.
    EXPECT_EQ(read_cloud_photo(folder, "s1", "A12.png"), "data:image/jpeg;base64,iVBORw==");
    write_file(session_dir / "photos" / "empty.jpg", "");
    // An empty photo still gives the prefix, with no data after the comma.
    EXPECT_EQ(read_cloud_photo(folder, "s1", "empty.jpg"), "data:image/jpeg;base64,");
    EXPECT_EQ(error_of([&] { read_cloud_photo(folder, "s1", "none.jpg"); }),
              "Photo not found: " + folder + "/sessions/s1/photos/none.jpg");
}

// A manifest or session file above 64 MiB is refused by name and size, before it is read.
TEST_F(SyncFolder, OversizedFilesAreRefusedUnread) {
    // 64 << 20 is 67108864 bytes.
    const uint64_t limit = uint64_t(64) << 20;
    const std::string manifest = folder + "/sync_manifest.json";
    // truncate grows the file without writing data blocks, so a file past the limit costs almost
    // no disk. The bytes added read as zeros.
    auto sparse = [](const std::string& path, uint64_t size) {
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    };
    sparse(manifest, limit + 1);
    const std::string too_large = " is " + std::to_string(limit + 1) + " bytes (the limit is " + std::to_string(limit) + ")";
    // The size check names the path and both sizes, and happens before any read.
    EXPECT_EQ(error_of([&] { read_manifest(folder); }), "Failed to read manifest: File too large to read: " + manifest + too_large);
    write_session({entry_text("e1", "T01.WAV")});
    sparse(session_file.string(), limit + 1);
    EXPECT_EQ(error_of([&] { read_session(folder, "s1"); }),
              "Failed to read session: File too large to read: " + session_file.string() + too_large);
    // mark_committed reads the session file through the same size check, so it fails before
    // anything is written: the size stays and no committed folder appears.
    EXPECT_EQ(error_of([&] { mark_committed(folder, "s1", "T01.WAV"); }),
              "Failed to read session: File too large to read: " + session_file.string() + too_large);
    EXPECT_EQ(fs::file_size(session_file), limit + 1);
    EXPECT_FALSE(fs::exists(committed));
    // At the bound, the file is read (and here refused for what it holds).
    sparse(manifest, limit);
    EXPECT_EQ(error_of([&] { read_manifest(folder); }).rfind("Failed to parse manifest: ", 0), 0u);
}

TEST_F(SyncFolder, HostileNamesAreRefusedBeforeAnyFileIsTouched) {
    write_session({entry_text("e1", "T01.WAV")});
    // A session beside the sync folder that "../" would reach.
    fs::create_directories(tmp.path() / "sync" / "other");
    // sessions/../other reaches this folder, so a traversing id would find a real session to read
    // or change.
    write_file(tmp.path() / "sync" / "other" / "session.json", session_text({entry_text("x", "T01.WAV")}));
    // The session file must be byte-for-byte unchanged after every refused call below.
    const std::string before = read_file(session_file);
    // These are empty, dot, dot-dot, a traversal, a nested path and an absolute path. Each
    // function must refuse all of them by their id.
    const std::vector<std::string> ids = {"", ".", "..", "../other", "a/b", (tmp.path() / "sync" / "other").string()};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(error_of([&] { read_session(folder, id); }).rfind("Invalid session id \"", 0), 0u);
        EXPECT_EQ(error_of([&] { read_cloud_photo(folder, id, "a.jpg"); }).rfind("Invalid session id", 0), 0u);
        EXPECT_EQ(error_of([&] { mark_committed(folder, id, "T01.WAV"); }).rfind("Invalid session id", 0), 0u);
    }
    // Photo names are checked in the same way, and separately from the id.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../session.json", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error_of([&] { read_cloud_photo(folder, "s1", name); }).rfind("Invalid photo file name \"", 0), 0u);
    }
    // Recorder names with a separator or a traversal are refused before the session file is read.
    EXPECT_EQ(error_of([&] { mark_committed(folder, "s1", "../T01.WAV"); }).rfind("Invalid recorder file name \"", 0), 0u);
    EXPECT_EQ(error_of([&] { mark_committed(folder, "s1", "a/b"); }).rfind("Invalid recorder file name", 0), 0u);
    // A NUL would cut the name short: refused as every path holding one, shown whole.
    const std::string nul_id("s1\0x", 4);
    // The message shows the NUL as \0 and prints the whole name, including what follows the NUL.
    EXPECT_EQ(error_of([&] { read_session(folder, nul_id); }), "Path contains a NUL character: s1\\0x");
    EXPECT_EQ(error_of([&] { read_cloud_photo(folder, nul_id, "a.jpg"); }), "Path contains a NUL character: s1\\0x");
    EXPECT_EQ(error_of([&] { read_cloud_photo(folder, "s1", std::string("a\0.jpg", 6)); }), "Path contains a NUL character: a\\0.jpg");
    EXPECT_EQ(error_of([&] { mark_committed(folder, "s1", std::string("T01.WAV\0x", 9)); }),
              "Path contains a NUL character: T01.WAV\\0x");
    // Even the folder argument is checked for a NUL.
    EXPECT_EQ(error_of([&] { read_manifest(folder + std::string("\0/x", 3)); }),
              "Path contains a NUL character: " + folder + "\\0/x");
    EXPECT_EQ(read_file(session_file), before);
    EXPECT_FALSE(fs::exists(committed));
    // No committed folder was created in either session, so the refusals came before any write.
    EXPECT_FALSE(fs::exists(tmp.path() / "sync" / "other" / "committed"));
    // "" and ".." are safe recorder names: with ".json" they stay one name.
    EXPECT_EQ(error_of([&] { mark_committed(folder, "s1", ".."); }), "(no error)");
    EXPECT_EQ(read_file(session_file), before);
}

TEST_F(SyncFolder, MarkCommittedMovesTheFirstMatchingEntry) {
    // Compact, with an unknown key; two entries share a name; one differs only in case.
    write_file(session_file,
               session_text({R"({"id":"1","recorderFilename":"T01.WAV","extra":{"x":1}})", entry_text("2", "t02.wav"),
                             entry_text("3", "T01.WAV"), entry_text("4", "T04.WAV")}));
    // The session text is compact and holds an unknown key. Matching, rewriting and dropping are
    // all checked against it.
    const std::string before = read_file(session_file);
    // When nothing matches, no file is written: the compact text survives and no committed folder
    // is made.
    mark_committed(folder, "s1", "nothing.wav");
    mark_committed(folder, "s1", "T02.WAV");  // case counts
    EXPECT_EQ(read_file(session_file), before);
    EXPECT_FALSE(fs::exists(committed));

    // Only the first entry named T01.WAV moves. The later one with the same name stays in its
    // place.
    mark_committed(folder, "s1", "T01.WAV");
    EXPECT_EQ(names_in_session(), (std::vector<std::string>{"t02.wav", "T01.WAV", "T04.WAV"}));
    const std::string now = read_file(session_file);
    // After a move, the session file is rewritten in the pretty form.
    EXPECT_EQ(now.rfind("{\n  \"version\": 1,\n", 0), 0u);
    EXPECT_EQ(now.back(), '}');
    // The unknown key is not carried through a rewrite, and every optional field is now written
    // out as null.
    EXPECT_EQ(now.find("extra"), std::string::npos);
    EXPECT_NE(now.find("\"catID\": null"), std::string::npos);
    // The committed file is named after the recorder file plus ".json" and holds that entry alone.
    EXPECT_EQ(parse_entry(read_file(committed / "T01.WAV.json")).id, "1");
    EXPECT_EQ(read_file(committed / "T01.WAV.json"), pretty_text(parse_entry(entry_text("1", "T01.WAV"))));

    // The second entry of that name keeps the first committed one: a numbered name.
    mark_committed(folder, "s1", "T01.WAV");
    EXPECT_EQ(parse_entry(read_file(committed / "T01.WAV.json")).id, "1");
    EXPECT_EQ(parse_entry(read_file(committed / "T01.WAV_002.json")).id, "3");
    EXPECT_EQ(names_in_session(), (std::vector<std::string>{"t02.wav", "T04.WAV"}));
    EXPECT_EQ(committed_files(), (std::set<std::string>{"T01.WAV.json", "T01.WAV_002.json"}));

    // An entry committed already with the same content (an interrupted commit) is not doubled.
    write_file(session_file, session_text({entry_text("4", "T04.WAV")}));
    // This is the state a commit leaves when the entry was written out but not yet removed from
    // the session.
    write_file(committed / "T04.WAV.json", pretty_text(parse_entry(entry_text("4", "T04.WAV"))));
    // The identical committed file is taken as done. The entry leaves the session and no numbered
    // copy is written.
    mark_committed(folder, "s1", "T04.WAV");
    EXPECT_TRUE(names_in_session().empty());
    EXPECT_EQ(committed_files().count("T04.WAV_002.json"), 0u);

    fs::remove(session_file);
    // This message shows the operating system's text without the path, unlike read_session's
    // "Session file not found".
    EXPECT_EQ(error_of([&] { mark_committed(folder, "s1", "T01.WAV"); }),
              "Failed to read session: No such file or directory (os error 2)");
}

// Runs `f` in a child process without root's right to write anywhere; answers its error text.
std::string error_as_unprivileged(const std::function<void()>& f) {
    // The pipe carries the child's error text back, since the child's memory is lost when it
    // exits.
    int pipefd[2];
    if (::pipe(pipefd) != 0) return "(pipe failed)";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        // Root ignores permission bits, so the child drops to an unprivileged id. The group is set
        // first, because after setuid the process may no longer change it. If dropping fails, exit
        // 3 sends no text and the comparison fails.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        // The child ends with _exit, so no gtest teardown or atexit handler runs twice.
        std::string err = error_of(f);
        (void)!::write(pipefd[1], err.data(), err.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST_F(SyncFolder, ReadOnlyOrVanishedFolderChangesNothing) {
    write_session({entry_text("1", "T01.WAV"), entry_text("2", "T02.WAV")});
    const std::string before = read_file(session_file);
    // The whole tree must be searchable by others, or the unprivileged child could not reach the
    // session file at all.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // others_read lets the child read the session; it owns nothing here and cannot write it.
    fs::permissions(session_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec;

    fs::permissions(session_dir, read_only);
    // With the session folder read-only, no file can be created there. The call fails, leaving the
    // session unchanged and no committed folder.
    EXPECT_EQ(error_as_unprivileged([&] { mark_committed(folder, "s1", "T01.WAV"); }),
              "Failed to write updated session: Permission denied (os error 13)");
    EXPECT_EQ(read_file(session_file), before);
    EXPECT_FALSE(fs::exists(committed));

    // The committed folder alone is read-only: the session file keeps the entry, no leftovers.
    fs::permissions(session_dir, fs::perms::owner_all | fs::perms::others_all);
    // Now the session folder is writable, and only committed is read-only.
    fs::create_directories(committed);
    fs::permissions(committed, read_only);
    // The committed entry cannot be written. The session is not rewritten, and no temporary file
    // stays in either folder.
    EXPECT_EQ(error_as_unprivileged([&] { mark_committed(folder, "s1", "T01.WAV"); }),
              "Failed to write committed entry: Permission denied (os error 13)");
    EXPECT_EQ(read_file(session_file), before);
    EXPECT_TRUE(committed_files().empty());
    std::set<std::string> left;
    for (const auto& f : fs::directory_iterator(session_dir)) left.insert(f.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"committed", "photos", "session.json"}));

    // Owner rights on committed are restored so that remove_all can clear the tree.
    fs::permissions(committed, fs::perms::owner_all);
    fs::remove_all(tmp.path() / "sync");
    // When the whole folder is gone, the call fails on its read and does not recreate any path.
    EXPECT_EQ(error_of([&] { mark_committed(folder, "s1", "T01.WAV"); }),
              "Failed to read session: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(tmp.path() / "sync"));
}

TEST_F(SyncFolder, KillDuringMarkCommittedNeverLosesAnEntry) {
    constexpr int n = 8;
    std::vector<std::string> entries;
    // The padding makes each rewrite long enough that a kill can land in the middle of it.
    std::string padding(2000, 'x');  // entries of some size, so writes take a moment
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "T%02d.WAV", i);
        entries.push_back(R"({"id":")" + std::to_string(i) + R"(","recorderFilename":")" + name +
                          R"(","notes":")" + padding + R"("})");
    }
    // Commits every entry in order; each call rewrites the whole session file.
    auto commit_all = [&] {
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "T%02d.WAV", i);
            mark_committed(folder, "s1", name);
        }
    };

    write_session(entries);
    auto t0 = std::chrono::steady_clock::now();
    // One full, uninterrupted run is timed; the trials below spread their kills across that time.
    commit_all();
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

    // Trial t kills after (t + 1) / 9 of the measured time, so eight points from about 11% to 89%
    // of the run are hit.
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        fs::remove_all(committed);
        write_session(entries);
        // A SIGKILL gives the child no chance to clean up, as with a crash or power loss.
        pid_t pid = ::fork();
        if (pid == 0) {
            commit_all();
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(full.count() * (trial + 1) / 9));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        // Every entry is in the (whole, readable) session file or committed; both only for the
        // one that was in flight, and committing it again settles it.
        std::map<std::string, int> places;
        // A session entry adds 1 and a committed file adds 2, so 3 means an entry is in both
        // places and 0 means it is lost.
        for (const auto& e : parse_session(read_file(session_file)).entries) places[e.id] += 1;
        for (const auto& f : committed_files()) {
            // A temporary file cut short by the kill need not parse, so it is skipped.
            if (f.rfind(".velquora-", 0) == 0) continue;  // an unfinished temporary file
            places[parse_entry(read_file(committed / f)).id] += 2;
        }
        int both = 0;
        for (int i = 0; i < n; ++i) {
            int p = places[std::to_string(i)];
            EXPECT_NE(p, 0) << "entry " << i << " lost";
            both += p == 3;
        }
        // Only the entry whose commit was in flight may be in both places.
        EXPECT_LE(both, 1);
        // Entries already committed match nothing and are left as they are. The entry in both
        // places has identical content, so it is removed without a numbered copy.
        commit_all();
        EXPECT_TRUE(parse_session(read_file(session_file)).entries.empty());
        std::set<std::string> ids;
        int files = 0;
        for (const auto& f : committed_files()) {
            if (f.rfind(".velquora-", 0) == 0) continue;
            ids.insert(parse_entry(read_file(committed / f)).id);
            ++files;
        }
        // Exactly n files with n distinct ids means nothing was doubled or lost.
        EXPECT_EQ(files, n);
        EXPECT_EQ(ids.size(), static_cast<size_t>(n));
        // What the killed commit left behind went with the next commit into the same folders.
        for (const fs::path& d : {session_dir, committed})
            for (const auto& f : fs::directory_iterator(d))
                EXPECT_NE(f.path().filename().string().rfind(".velquora-", 0), 0u) << f.path();
    }
}

TEST_F(SyncFolder, MarkCommittedRemovesOnlyStaleTemporaryFilesOfItsOwn) {
    write_session({entry_text("1", "T01.WAV")});
    fs::create_directories(committed);
    // Stale temporaries are the dot-prefixed name with 16 hex digits, in the session folder or in
    // committed.
    const std::vector<fs::path> stale = {session_dir / ".velquora-0123456789abcdef.tmp",
                                         committed / ".velquora-fedcba9876543210.tmp"};
    // Kept are a temporary under lock, a name without 16 hex digits, a file named another way, and
    // a matching name in photos, a folder mark_committed does not clear.
    const std::vector<fs::path> kept = {session_dir / ".velquora-00000000000000aa.tmp",  // another writer's, in use
                                        session_dir / ".velquora-notes.tmp", committed / "T00.WAV.json.tmp",
                                        session_dir / "photos" / ".velquora-0123456789abcdef.tmp"};
    for (const auto& p : stale) write_file(p, "{\"half");
    for (const auto& p : kept) write_file(p, "x");
    // The exclusive lock marks the file as in use, and the commit must leave it alone. Closing the
    // descriptor afterwards releases the lock.
    const int held = ::open(kept[0].c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    mark_committed(folder, "s1", "T01.WAV");
    ::close(held);
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    // The stale committed temporary is gone. The differently named file stays, next to the new
    // entry.
    EXPECT_EQ(committed_files(), (std::set<std::string>{"T00.WAV.json.tmp", "T01.WAV.json"}));
}

}  // namespace
