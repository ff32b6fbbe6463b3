/*
 * Tests importing a session from a ZIP archive: the session name taken from the archive path, the
 * check that an entry name stays inside the extraction folder, and import_zip, which extracts into
 * a new folder under TMPDIR and reports the CSV, the WAV and photo folders and their counts. The
 * ZipImport fixture points TMPDIR at a per-test directory, so import_folders sees only the folders
 * one test's imports made. Tests then check which failures leave a folder, what it holds, and that
 * links, escaping names, oversized, overlapping, encrypted or corrupt entries write nothing
 * outside it. The import_zip command is also driven through lib::dispatch, whose reply carries the
 * result as JSON.
 */
#include "intake/zip_import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "intake/zip/archive.hpp"
#include "lib/dispatcher.hpp"
#include "test_env.hpp"
#include "support/error.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using testsupport::build_zip;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::ZipEntrySpec;

namespace {

using testsupport::error_of;

// Every import of a test lands in a temporary directory of its own.
class ZipImport : public ::testing::Test {
protected:
    // TMPDIR is saved before being overwritten so TearDown can restore it, or unset it when it was
    // absent; had_ tells those cases apart, which an empty saved_ cannot.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old) saved_ = old;
        had_ = old != nullptr;
        fs::create_directories(tmp());
        // The directory must exist before the import is pointed at it; overwrite 1 replaces any
        // TMPDIR already set.
        setenv("TMPDIR", tmp().c_str(), 1);
    }
    void TearDown() override {
        if (had_) setenv("TMPDIR", saved_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    fs::path tmp() const { return work_ / "tmp"; }
    fs::path zip_at(const std::string& name, const std::vector<ZipEntrySpec>& entries,
                    const testsupport::ZipOptions& options = {}) const {
        fs::path p = work_ / name;
        write_file(p, build_zip(entries, options));
        return p;
    }
    // Lists the import folders under tmp() by their name prefix; rfind at position 0 is a
    // starts-with test.
    std::vector<fs::path> import_folders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmp()))
            if (e.path().filename().string().rfind("velquora_import_", 0) == 0) out.push_back(e.path());
        return out;
    }
    // Every file below `root`, relative, with its content.
    static std::map<std::string, std::string> tree(const fs::path& root) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
        return out;
    }

    TempDir work_;

private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace

// The cases imply the rule: underscores become spaces, and a trailing date is cut when the stem is
// longer than 11 bytes, its byte 11 from the end is an underscore and its last 10 bytes hold 8
// digits. Take_20240131AB qualifies and leaves Take; Take_2024-01-3x has 7 digits. Only the last
// extension goes, a dot name stays whole, and an invalid byte is replaced by the three-byte
// sequence the last case expects.
TEST(ZipImportNames, SessionNameFromTheFileStem) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/in/Forest_Walk_2024-01-31.zip", "Forest Walk"},
        {"Forest_Walk.zip", "Forest Walk"},
        {"Walk_2024_01_31.zip", "Walk"},
        {"Take_20240131AB.zip", "Take"},            // 8 digits among the last 10 bytes
        {"Walk_Jan-31-2024.zip", "Walk Jan-31-2024"},  // no "_" 11 bytes from the end
        {"_2024-01-31.zip", " 2024-01-31"},         // 11 bytes: never cut
        {"X_2024-01-31.zip", "X"},                  // 12 bytes: cut
        {"Take_2024-01-3x.zip", "Take 2024-01-3x"},  // 7 digits
        {"\xc3\xa9_2024-01-31.zip", "\xc3\xa9"},
        {"Walk\xe2\x82\xac" "2024-01-31.zip", "Walk\xe2\x82\xac" "2024-01-31"},  // a multi-byte character there
        {"/a/b/session.tar.zip", "session.tar"},
        {"Night_Rain", "Night Rain"},
        {".hidden", ".hidden"},
        {"\xff_x.zip", "\xef\xbf\xbd x"},
    };
    for (const auto& c : cases) EXPECT_EQ(zip_import::session_name(c.path), c.name) << c.path;
}

TEST(ZipImportNames, EnclosedNames) {
    // Dots inside a component (a..b, ..a) and a drive-letter prefix pass; a backslash counts as a
    // separator as well as a slash.
    for (const char* ok : {"a.csv", "dir/a.wav", "./a.csv", "a..b/c", "..a/b", "C:/x.csv", "dir\\a.wav"})
        EXPECT_TRUE(zip_import::is_enclosed_name(ok)) << ok;
    // Refused: names that climb out through .. components, names starting with a slash or
    // backslash, a name ending in .. even when it only returns to the start, and the empty name.
    for (const char* bad : {"../evil.csv", "/tmp/x.csv", "a/../../evil.csv", "..\\evil.csv", "ok\\..\\..\\evil.csv",
                            "\\abs.csv", "a/..", ""})
        EXPECT_FALSE(zip_import::is_enclosed_name(bad)) << bad;
    // The explicit length 7 keeps the embedded NUL in the string, and such a name is refused.
    EXPECT_FALSE(zip_import::is_enclosed_name(std::string("a\0b.csv", 7)));
}

TEST_F(ZipImport, SessionMadeByTheZipTool) {
    if (!testsupport::have_tool("zip")) GTEST_SKIP() << "zip not installed";
    fs::path src = work_ / "src";
    fs::create_directories(src / "Session/audio/day2");
    fs::create_directories(src / "Session/photos");
    fs::create_directories(src / "__MACOSX/Session");
    write_file(src / "Session/session.csv", "Filename,Category\ntake1.wav,RAIN\n");
    write_file(src / "Session/audio/take1.wav", std::string(5000, 'a'));
    write_file(src / "Session/audio/day2/take2.WAV", std::string(7000, 'b'));
    write_file(src / "Session/photos/IMG_1.JPEG", "jpeg");
    write_file(src / "Session/photos/two.png", "png");
    write_file(src / "Session/photos/three.heic", "heic");
    write_file(src / "Session/notes.txt", "notes");
    write_file(src / "Session/.DS_Store", "junk");
    write_file(src / "__MACOSX/Session/._take1.wav", "resource fork");
    int st = -1;
    testsupport::run("cd " + src.string() + " && zip -q -r ../Forest_Walk_2024-01-31.zip Session __MACOSX", &st);
    ASSERT_EQ(st, 0);

    ZipImportResult r = zip_import::import_zip((work_ / "Forest_Walk_2024-01-31.zip").string());
    auto folders = import_folders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string dir = folders[0].string();
    // The part after the folder name's last underscore must be lowercase hexadecimal.
    EXPECT_TRUE(std::all_of(dir.begin() + dir.rfind('_') + 1, dir.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
    // Two photos, not three: the HEIC file is extracted but not counted. Both WAVs count,
    // including the uppercase extension in audio/day2, yet wav_dir is audio.
    EXPECT_EQ(r, (ZipImportResult{dir + "/Session/session.csv", dir + "/Session/photos", dir + "/Session/audio", dir, 2, 2, "Forest Walk"}));
    // .DS_Store and all of __MACOSX are left out, while notes.txt, neither CSV, WAV nor photo, is
    // still extracted.
    EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{
                             {"Session/session.csv", "Filename,Category\ntake1.wav,RAIN\n"},
                             {"Session/audio/take1.wav", std::string(5000, 'a')},
                             {"Session/audio/day2/take2.WAV", std::string(7000, 'b')},
                             {"Session/photos/IMG_1.JPEG", "jpeg"},
                             {"Session/photos/two.png", "png"},
                             {"Session/photos/three.heic", "heic"},
                             {"Session/notes.txt", "notes"},
                         }));
}

TEST_F(ZipImport, ClassificationFollowsArchiveOrder) {
    // The reported CSV is the last in the archive, while the WAV and photo folders are those of
    // the first WAV and first photo, b and pics, though a/ holds one of each too. Extensions match
    // in any case, and the pics/ directory entry counts as nothing.
    auto zip = zip_at("s.zip", {{.name = "b/take1.wav", .data = "1"},
                                {.name = "first.csv", .data = "one"},
                                {.name = "a/take2.wav", .data = "2"},
                                {.name = "pics/", .data = ""},
                                {.name = "pics/x.Jpg", .data = "j"},
                                {.name = "a/y.jpeg", .data = "j"},
                                {.name = "later/Second.CSV", .data = "two"}});
    ZipImportResult r = zip_import::import_zip(zip.string());
    EXPECT_EQ(r.csv_path, r.extract_dir + "/later/Second.CSV");
    EXPECT_EQ(r.wav_dir, r.extract_dir + "/b");
    EXPECT_EQ(r.wav_count, 2u);
    EXPECT_EQ(r.photos_dir, r.extract_dir + "/pics");
    EXPECT_EQ(r.photo_count, 2u);
    EXPECT_EQ(r.session_name, "s");
}

TEST_F(ZipImport, EveryMethodInOneSession) {
    std::vector<ZipEntrySpec> entries{{.name = "s.csv", .data = "a,b\n", .method = 8}};
    auto s = testsupport::deflate64_sample();
    entries.push_back({.name = "t9.wav", .data = s.expected, .method = 9, .raw = s.stream});
    // Each method number gets its own entry of 100000+m bytes of one letter, e.g. m = 8 gives
    // 100008 bytes of 'I'; with the t9 sample that makes 7 WAVs.
    for (uint16_t m : {0, 8, 12, 14, 93, 95})
        entries.push_back({.name = "t" + std::to_string(m) + ".wav", .data = std::string(100000 + m, static_cast<char>('A' + m % 26)), .method = m});
    ZipImportResult r = zip_import::import_zip(zip_at("m.zip", entries).string());
    EXPECT_EQ(r.wav_count, 7u);
    for (const auto& e : entries) EXPECT_TRUE(read_file(r.extract_dir + "/" + e.name) == e.data) << e.name;
}

// Names that are not UTF-8 (an old encoding such as CP437): the files land under the names
// the result reports, so the session can be loaded from them.
// Names that are not UTF-8 keep their bytes on disk (two entries that read alike as text are two
// files); the result shows them as text, and the commands that get those texts back find the
// files again.
TEST_F(ZipImport, NamesThatAreNotUtf8KeepTheirBytes) {
    // t\xff.WAV and the other WAV read alike as text, yet both land on disk as two files and
    // wav_count is 2.
    auto zip = zip_at("u.zip", {{.name = "Sessi\x94n/caf\x82.csv", .data = "Filename,Category\nt\xef\xbf\xbd.wav,RAIN\n"},
                                {.name = "Sessi\x94n/t\xff.WAV", .data = "w1"},
                                {.name = "Sessi\x94n/t\xef\xbf\xbd.WAV", .data = "w2"},
                                {.name = "Sessi\x94n/p\x81.jpg", .data = "p"}});
    ZipImportResult r = zip_import::import_zip(zip.string());
    // The result reports the folder in its text form, while tree below checks the original bytes
    // on disk.
    const std::string folder = r.extract_dir + "/Sessi\xef\xbf\xbdn";
    EXPECT_EQ(r.csv_path, folder + "/caf\xef\xbf\xbd.csv");
    EXPECT_EQ(r.wav_dir, folder);
    EXPECT_EQ(r.photos_dir, folder);
    EXPECT_EQ(r.wav_count, 2u);
    EXPECT_EQ(tree(r.extract_dir), (std::map<std::string, std::string>{
                                       {"Sessi\x94n/caf\x82.csv", "Filename,Category\nt\xef\xbf\xbd.wav,RAIN\n"},
                                       {"Sessi\x94n/t\xff.WAV", "w1"},
                                       {"Sessi\x94n/t\xef\xbf\xbd.WAV", "w2"},
                                       {"Sessi\x94n/p\x81.jpg", "p"},
                                   }));
    // The session loads from the result's texts: the CSV is read, the folder is walked.
    lib::ManagedState state;
    // A null reply means an unknown command and resolved false a failed one; the message prints
    // whichever happened.
    auto parsed = lib::dispatch("parse_csv", support::json::Value::parse(
                                                 support::json::write_compact({{"csvPath", r.csv_path}})), state);
    ASSERT_TRUE(parsed && parsed->resolved) << (parsed ? parsed->json : "no command");
    EXPECT_NE(parsed->json.find("RAIN"), std::string::npos);
    auto listed = lib::dispatch("scan_and_match", support::json::Value::parse(support::json::write_compact(
                                                      {{"csvPath", "__cloud__"}, {"wavFolder", *r.wav_dir}})), state);
    ASSERT_TRUE(listed && listed->resolved) << (listed ? listed->json : "no command");
    EXPECT_NE(listed->json.find("t\xef\xbf\xbd.WAV"), std::string::npos) << listed->json;
}

TEST_F(ZipImport, NoCsvLeavesTheEmptyFolder) {
    // Neither entry writes a file: the Session/ directory entry is not created and the __MACOSX
    // entry is skipped, yet the failed import leaves its empty folder.
    auto zip = zip_at("n.zip", {{.name = "Session/", .data = ""}, {.name = "__MACOSX/._take1.wav", .data = "x"}});
    EXPECT_EQ(error_of([&] { zip_import::import_zip(zip.string()); }), "No CSV file found in ZIP");
    auto folders = import_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::is_empty(folders[0]));
    // An archive with no entries at all fails with the same message.
    EXPECT_EQ(error_of([&] { zip_import::import_zip(zip_at("e.zip", {}).string()); }), "No CSV file found in ZIP");
}

TEST_F(ZipImport, NotAZipCreatesNoFolder) {
    write_file(work_ / "x.zip", "just text\n");
    // Unlike a missing CSV, an archive that is invalid or absent fails before any folder is made;
    // the OS error number is part of the message.
    EXPECT_EQ(error_of([&] { zip_import::import_zip((work_ / "x.zip").string()); }), "Not a ZIP archive, or an invalid one (no end of central directory record)");
    EXPECT_EQ(error_of([&] { zip_import::import_zip((work_ / "absent.zip").string()); }), "No such file or directory (os error 2)");
    EXPECT_TRUE(import_folders().empty());
}

TEST_F(ZipImport, NamesLeadingOutsideAreSkipped) {
    // outside sits beside tmp in work_, so two .. steps from the extraction folder reach it.
    fs::path outside = work_ / "outside";
    fs::create_directories(outside / "deep");
    const std::string abs = (outside / "abs.csv").string();
    // Relative to the extraction folder (tmp/velquora_import_x), "../../outside" is `outside`.
    auto zip = zip_at("t.zip", {{.name = "../evil.csv", .data = "e"},
                                {.name = abs, .data = "e"},
                                {.name = "a/../../../outside/evil.csv", .data = "e"},
                                {.name = "..\\..\\outside\\evil.csv", .data = "e"},
                                {.name = "ok\\..\\..\\..\\outside\\evil.csv", .data = "e"},
                                {.name = "../../outside/deep/evil.wav", .data = "e"},
                                {.name = "good.csv", .data = "g"}});
    // Every escaping name is skipped without an error, and the import goes on to good.csv.
    ZipImportResult r = zip_import::import_zip(zip.string());
    EXPECT_EQ(r.csv_path, r.extract_dir + "/good.csv");
    EXPECT_EQ(r.wav_count, 0u);
    EXPECT_EQ(tree(r.extract_dir), (std::map<std::string, std::string>{{"good.csv", "g"}}));
    EXPECT_EQ(tree(work_ / "outside"), (std::map<std::string, std::string>{}));
    // tmp holds one regular file in all, so nothing landed beside the extraction folder either.
    EXPECT_EQ(tree(tmp()).size(), 1u);
    EXPECT_FALSE(fs::exists(work_ / "evil.csv"));
}

TEST_F(ZipImport, SymbolicLinksAreNeverCreatedOrFollowed) {
    fs::path outside = work_ / "outside";
    fs::create_directories(outside);
    // A link entry pointing outside, then a file "through" it.
    auto zip = zip_at("l.zip", {{.name = "s.csv", .data = "x"},
                                {.name = "link", .data = outside.string(), .unix_mode = 0120777},
                                {.name = "link/evil.csv", .data = "evil"}});
    EXPECT_EQ(error_of([&] { zip_import::import_zip(zip.string()); }), "Not a directory (os error 20)");
    EXPECT_TRUE(fs::is_empty(outside));
    auto folders = import_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folders[0] / "link")));
    EXPECT_EQ(read_file(folders[0] / "link"), outside.string());

    // The same with a real symlink stored by the zip tool.
    if (!testsupport::have_tool("zip")) return;
    fs::path src = work_ / "src";
    fs::create_directories(src);
    fs::create_directory_symlink(outside, src / "photos");
    write_file(src / "s.csv", "x");
    int st = -1;
    // -y stores photos as the link itself rather than what it points to.
    testsupport::run("cd " + src.string() + " && zip -q -y ../y.zip s.csv photos", &st);
    ASSERT_EQ(st, 0);
    ZipImportResult r = zip_import::import_zip((work_ / "y.zip").string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.extract_dir + "/photos")));
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ZipImport, BombsAreRefusedBeforeTheDiskFills) {
    // An entry that inflates past what it declares stops at the declared size.
    std::string zeros(64u << 20, '\0');
    auto bomb = zip_at("b.zip", {{.name = "s.csv", .data = "x"},
                                 {.name = "take.wav", .method = 8, .raw = testsupport::compress(8, zeros), .declared_size = 1024}});
    EXPECT_EQ(error_of([&] { zip_import::import_zip(bomb.string()); }),
              "Corrupt ZIP entry `take.wav`: larger than its declared size (1024 bytes)");
    auto folders = import_folders();
    ASSERT_EQ(folders.size(), 1u);
    // The failed import keeps its folder and a partial take.wav of at most the declared 1024
    // bytes.
    EXPECT_LE(fs::file_size(folders[0] / "take.wav"), 1024u);

    // Declared sizes beyond the bound: refused before any folder is made.
    fs::remove_all(folders[0]);
    // Two entries of 40 << 30 bytes, 80 GiB together, exceed the 68719476736-byte bound, which is
    // 64 GiB, so the declared sizes alone refuse the archive; zip64 is needed to record sizes past
    // 4 GiB.
    auto huge = zip_at("h.zip", {{.name = "s.csv", .data = "x"},
                                 {.name = "a.wav", .data = "x", .declared_size = 40ull << 30},
                                 {.name = "b.wav", .data = "x", .declared_size = 40ull << 30}},
                       {.zip64 = true});
    EXPECT_EQ(error_of([&] { zip_import::import_zip(huge.string()); }),
              "ZIP archive too large to extract (more than 68719476736 bytes uncompressed)");
    // Within the bound but beyond the free space.
    struct statvfs fs_info {};
    ASSERT_EQ(statvfs(tmp().c_str(), &fs_info), 0);
    uint64_t free_bytes = static_cast<uint64_t>(fs_info.f_bavail) * fs_info.f_frsize;
    // f_bavail times f_frsize is the free space available to the process. The 60 GiB archive fits
    // the 64 GiB bound, so it can fail only on space, and it runs only when less than 60 GiB is
    // free; just the message's start is compared.
    if (free_bytes < (60ull << 30)) {
        auto big = zip_at("f.zip", {{.name = "s.csv", .data = "x"}, {.name = "a.wav", .data = "x", .declared_size = 60ull << 30}},
                          {.zip64 = true});
        EXPECT_EQ(error_of([&] { zip_import::import_zip(big.string()); }).rfind("Not enough free space to extract the ZIP archive (", 0), 0u);
    }
    EXPECT_TRUE(import_folders().empty());
}

TEST_F(ZipImport, FailuresStopTheImportAndKeepWhatWasExtracted) {
    // The cases are a forced CRC of 7, an encrypted entry, an encrypted entry under __MACOSX, and
    // method 99; the third shows encryption is refused even for an entry that would otherwise be
    // skipped.
    struct Case {
        const char* name;
        ZipEntrySpec bad;
        std::string message;
    } cases[] = {
        {"bad crc", {.name = "take.wav", .data = std::string(3000, 'w'), .method = 8, .crc = 7}, "Corrupt ZIP entry `take.wav`: CRC-32 mismatch"},
        {"encrypted", {.name = "take.wav", .data = "w", .encrypted = true}, "Encrypted ZIP entry `take.wav` is not supported (no password given)"},
        {"encrypted and skipped", {.name = "__MACOSX/._take.wav", .data = "w", .encrypted = true},
         "Encrypted ZIP entry `__MACOSX/._take.wav` is not supported (no password given)"},
        {"unknown method", {.name = "take.wav", .data = "w", .method = 99, .raw = "w"}, "Unsupported compression method 99 in ZIP entry `take.wav`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Folders from the previous case are removed so each case sees exactly one.
        for (const auto& f : import_folders()) fs::remove_all(f);
        // The bad entry sits between a good CSV and a good WAV: the CSV before it must survive,
        // and nothing after it may be written.
        auto zip = zip_at("c.zip", {{.name = "s.csv", .data = "x"}, c.bad, {.name = "after.wav", .data = "a"}});
        EXPECT_EQ(error_of([&] { zip_import::import_zip(zip.string()); }), c.message);
        auto folders = import_folders();
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(read_file(folders[0] / "s.csv"), "x");
        EXPECT_FALSE(fs::exists(folders[0] / "after.wav"));
    }
}

TEST_F(ZipImport, PasswordProtectedZipFromTheZipTool) {
    if (!testsupport::have_tool("zip")) GTEST_SKIP() << "zip not installed";
    write_file(work_ / "s.csv", "x");
    int st = -1;
    // -P writes s.csv encrypted with a password, as a real tool produces it.
    testsupport::run("cd " + work_.path().string() + " && zip -q -P secret p.zip s.csv", &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(error_of([&] { zip_import::import_zip((work_ / "p.zip").string()); }),
              "Encrypted ZIP entry `s.csv` is not supported (no password given)");
}

TEST_F(ZipImport, CommandAnswersWithTheResultJson) {
    // The last underscore of Night_Rain_20240131 is 9 bytes from the end, not 11, so no date is
    // cut and the name becomes Night Rain 20240131.
    auto zip = zip_at("Night_Rain_20240131.zip", {{.name = "s.csv", .data = "x"}, {.name = "w/a.wav", .data = "w"}});
    lib::ManagedState managed;
    auto reply = lib::dispatch("import_zip", support::json::parse("{\"zipPath\":\"" + zip.string() + "\"}"), managed);
    ASSERT_TRUE(reply && reply->resolved) << (reply ? reply->json : "not found");
    const std::string dir = import_folders().at(0).string();
    // photos_dir is null because no entry is a photo; the exact-text comparison also fixes field
    // order and compact form.
    EXPECT_EQ(reply->json, "{\"csv_path\":\"" + dir + "/s.csv\",\"photos_dir\":null,\"wav_dir\":\"" + dir +
                               "/w\",\"extract_dir\":\"" + dir + "\",\"photo_count\":0,\"wav_count\":1,\"session_name\":\"Night Rain 20240131\"}");

    reply = lib::dispatch("import_zip", support::json::parse("{\"zipPath\":\"" + (work_ / "none.zip").string() + "\"}"), managed);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->resolved);
    // A failed import resolves false and carries its error message as a JSON string.
    EXPECT_EQ(reply->json, "\"No such file or directory (os error 2)\"");
    reply = lib::dispatch("import_zip", support::json::parse("{}"), managed);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->resolved);
    // A missing zipPath fails on argument checking; only the message's start is fixed.
    EXPECT_EQ(reply->json.rfind("\"invalid args `zipPath` for command `import_zip`: ", 0), 0u) << reply->json;
}

namespace {

// `zip` with the central record of `name` repeated under each of `aliases` (names of the same
// length): several entries that all point at one local header and one compressed stream.
std::string with_aliases(const std::string& zip, const std::string& name, const std::vector<std::string>& aliases) {
    // u16 and u32 read little-endian fields from the original archive; put16 and put32 write them
    // into a copy.
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(zip[at]) | uint8_t(zip[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    auto put16 = [](std::string& s, size_t at, uint16_t v) {
        s[at] = char(v);
        s[at + 1] = char(v >> 8);
    };
    auto put32 = [&](std::string& s, size_t at, uint32_t v) {
        put16(s, at, uint16_t(v));
        put16(s, at + 2, uint16_t(v >> 16));
    };
    // The end of central directory record is found by its signature from the back; the directory's
    // size lies at offset 12 and its start at 16.
    const size_t end = zip.rfind("PK\x05\x06");
    const uint32_t cd_size = u32(end + 12), cd_offset = u32(end + 16);
    std::string records = zip.substr(cd_offset, cd_size), extra;
    for (size_t at = 0; at < records.size();) {
        // A central record is 46 fixed bytes plus the name, extra and comment lengths stored at
        // 28, 30 and 32; the name starts at byte 46.
        const size_t len = 46 + u16(cd_offset + at + 28) + u16(cd_offset + at + 30) + u16(cd_offset + at + 32);
        std::string record = records.substr(at, len);
        if (record.substr(46, name.size()) == name)
            for (const auto& alias : aliases) extra += std::string(record).replace(46, alias.size(), alias);
        at += len;
    }
    // The old directory plus the copies replace it, followed by the end record; nothing before the
    // directory moves, so its offset stays valid.
    std::string out = zip.substr(0, cd_offset) + records + extra + zip.substr(end);
    const size_t new_end = out.rfind("PK\x05\x06");
    const uint16_t count = uint16_t(u16(end + 10) + aliases.size());
    // Both entry counts, on this disk and in total, grow by the number of aliases, and the
    // directory size takes in the copies.
    put16(out, new_end + 8, count);
    put16(out, new_end + 10, count);
    put32(out, new_end + 12, uint32_t(records.size() + extra.size()));
    return out;
}

}  // namespace

// Entries that share bytes would multiply one small stream into gigabytes on the disk: such
// archives are refused before anything is extracted.
TEST_F(ZipImport, OverlappingEntriesAreRefused) {
    // 1 MiB of zeros deflates to a small stream; six names over it would write it out six times.
    const std::string zeros(1u << 20, '\0');
    const std::string plain = build_zip({{.name = "s.csv", .data = "x"}, {.name = "a.wav", .data = zeros, .method = 8}});
    struct Case {
        const char* name;
        std::string entry;
        std::vector<std::string> aliases;
        std::string error;
    } cases[] = {
        {"six names, one deflate stream", "a.wav", {"b.wav", "c.wav", "d.wav", "e.wav", "f.wav"},
         "Corrupt ZIP archive (entries `a.wav` and `b.wav` overlap)"},
        {"one stored entry under two names", "s.csv", {"t.csv"}, "Corrupt ZIP archive (entries `s.csv` and `t.csv` overlap)"},
    };
    // Both import_zip and opening the archive with zip::Archive refuse it, naming the first two
    // entries that share bytes, and no folder is made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip = work_ / "o.zip";
        write_file(zip, with_aliases(plain, c.entry, c.aliases));
        EXPECT_EQ(error_of([&] { zip_import::import_zip(zip.string()); }), c.error);
        EXPECT_EQ(error_of([&] { zip::Archive archive(zip.string()); }), c.error);
        EXPECT_TRUE(import_folders().empty());
    }
    // The same archive without the aliases imports as usual.
    write_file(work_ / "p.zip", plain);
    // The plain archive importing with one WAV shows that the aliases alone cause the refusal.
    EXPECT_EQ(zip_import::import_zip((work_ / "p.zip").string()).wav_count, 1u);
}
