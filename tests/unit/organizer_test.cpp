/*
 * Checks the organizer on real files in temporary folders: settings and history records read from
 * JSON and written back, the category of a WAV taken from a CSV row, its iXML and INFO chunks or
 * its name, the destination folder chosen in a library, plans with duplicate checks, copies that
 * take a numbered name rather than overwrite, and the import history each run rewrites. Helpers
 * build WAV files with chosen chunks, read a plan back from the JSON answer it is given as, and
 * make runs with no files so only the history step acts. Each test makes its own TempDir, so the
 * tests share no files.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/chunks/info.hpp"
#include "engine/chunks/ixml.hpp"
#include "organizer/organizer.hpp"
#include "support/unicode.hpp"
#include "test_env.hpp"
#include "wav_builder.hpp"

namespace fs = std::filesystem;
using support::json::Value;
using testsupport::TempDir;
using namespace organizer;

namespace {

// Copies the bytes info_sub builds into a string, so sub-chunks can be joined with + into a LIST
// body.
std::string info_sub(std::string_view tag, std::string_view text) {
    auto b = chunks::info::info_sub(tag, text);
    return std::string(b.begin(), b.end());
}

// A WAV with the given metadata chunks after "fmt " and before "data".
fs::path wav_with(const fs::path& p, std::vector<testsupport::Chunk> extra) {
    fs::create_directories(p.parent_path());
    auto chunks = testsupport::pcm_chunks(8000, 1, 16);
    // Inserting at index 1 places the extra chunks between the first chunk pcm_chunks returns and
    // the rest.
    chunks.insert(chunks.begin() + 1, extra.begin(), extra.end());
    return testsupport::write_wav(p, chunks);
}

// frames sets the audio length; tests vary it to give files of one name different sizes.
fs::path plain_wav(const fs::path& p, uint32_t frames = 16) {
    fs::create_directories(p.parent_path());
    return testsupport::write_wav(p, testsupport::pcm_chunks(8000, 1, frames));
}

testsupport::Chunk ixml(const std::string& inner) { return {"iXML", "<BWFXML><USER>" + inner + "</USER></BWFXML>"}; }
// A LIST body begins with its type, "INFO", followed by the sub-chunks.
testsupport::Chunk info(const std::string& subs) { return {"LIST", "INFO" + subs}; }

OrganizeSettings settings_for(const fs::path& source, const fs::path& root, std::optional<std::string> mode = {}) {
    OrganizeSettings s;
    s.source_dir = source.string();
    s.library_root = root.string();
    // An empty mode leaves structure_mode unset, and use_subcategory_folders keeps its default.
    s.structure_mode = std::move(mode);
    return s;
}

// Returns the thrown text, or "(no error)" when reader returns, so errors compare as strings.
std::string read_error(const Value& v, OrganizeSettings (*reader)(const Value&)) {
    try {
        reader(v);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// The plan as the command answers it, read back as records (without the paths as found on
// disk, which the answer does not carry). Written again, the records give the same text.
OrganizePlan planned(const OrganizeSettings& settings, const MetadataMap& metadata) {
    const std::string text = plan_organize_json(settings, metadata);
    const Value v = Value::parse(text);
    OrganizePlan plan;
    for (const auto& e : v.at("entries")) {
        OrganizePlanEntry entry;
        entry.filename = e.at("filename").get<std::string>();
        entry.source = e.at("source").get<std::string>();
        entry.destination = e.at("destination").get<std::string>();
        entry.relative_path = e.at("relative_path").get<std::string>();
        entry.category = e.at("category").get<std::string>();
        entry.sub_category = e.at("sub_category").get<std::string>();
        entry.size_bytes = e.at("size_bytes").get<uint64_t>();
        entry.will_skip = e.at("will_skip").get<bool>();
        // A null skip_reason leaves the optional empty, as in a default entry.
        if (!e.at("skip_reason").is_null()) entry.skip_reason = e.at("skip_reason").get<std::string>();
        plan.entries.push_back(std::move(entry));
    }
    plan.total_size_bytes = v.at("total_size_bytes").get<uint64_t>();
    plan.copy_count = v.at("copy_count").get<uint64_t>();
    plan.skip_count = v.at("skip_count").get<uint64_t>();
    plan.new_folders = v.at("new_folders").get<std::vector<std::string>>();
    // Writing the records again must reproduce the answer's text, so no field of the answer is
    // lost in the records built above.
    EXPECT_EQ(support::json::write_compact(to_json(plan)), text);
    return plan;
}

// A run with no files (its source an empty folder beside the library): the history phase alone.
void run_with_no_files(const fs::path& lib) {
    // A sibling of the library, not a folder inside it, so the run finds no WAV files and only its
    // history step acts.
    const fs::path none = lib.parent_path() / "no-files";
    fs::create_directories(none);
    organize(settings_for(none, lib), {});
}

}  // namespace

// ---- records ----

TEST(OrganizerRecords, SettingsForms) {
    // In the object form, an unknown key such as csv_path is passed over, use_subcategory_folders
    // defaults to true, and structure_mode stays unset.
    auto s = read_organize_settings(Value::parse(R"({"source_dir":"a","library_root":"b","csv_path":"x"})"));
    EXPECT_EQ(s.source_dir, "a");
    EXPECT_TRUE(s.use_subcategory_folders);
    EXPECT_FALSE(s.structure_mode);
    s = read_organize_settings(Value::parse(R"({"source_dir":"a","library_root":"b","structure_mode":"Nested"})"));
    EXPECT_EQ(s.structure_mode, "Nested");
    // The array form goes by position: source, library, use_subcategory_folders, structure_mode.
    // Two elements are enough, and the rest take their defaults.
    s = read_organize_settings(Value::parse(R"(["a","b",false,null])"));
    EXPECT_FALSE(s.use_subcategory_folders);
    EXPECT_FALSE(s.structure_mode);
    s = read_organize_settings(Value::parse(R"(["a","b"])"));
    EXPECT_TRUE(s.use_subcategory_folders);

    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"source_dir":"a"})", "missing field `library_root`"},
        {R"(["a"])", "invalid length 1, expected struct OrganizeSettings with 4 elements"},
        {R"(["a","b",true,null,1])", "invalid length 5, expected fewer elements in array"},
        {R"({"source_dir":"a","library_root":"b","use_subcategory_folders":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"("a")", "invalid type: string \"a\", expected struct OrganizeSettings"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(Value::parse(c.json), read_organize_settings), c.error) << c.json;
}

TEST(OrganizerRecords, ResultForms) {
    OrganizePlanEntry e;
    // A default entry writes skip_reason as null rather than leaving the key out.
    EXPECT_TRUE(to_json(e)["skip_reason"].is_null());
    e.skip_reason = duplicate_reason;
    EXPECT_EQ(to_json(e)["skip_reason"], "Duplicate (same file)");
    // Copied is written as a bare string; Skipped and Error are written as one-key objects holding
    // their text.
    EXPECT_EQ(support::json::write_compact(to_json(OrganizeStatus::copied())), R"("Copied")");
    EXPECT_EQ(support::json::write_compact(to_json(OrganizeStatus::skipped(duplicate_reason))),
              R"j({"Skipped":"Duplicate (same file)"})j");
    EXPECT_EQ(support::json::write_compact(to_json(OrganizeStatus::failed("x"))), R"({"Error":"x"})");
    EXPECT_EQ(support::json::write_compact(to_json(OrganizePlan{})),
              R"({"entries":[],"total_size_bytes":0,"copy_count":0,"skip_count":0,"new_folders":[]})");
}

TEST(OrganizerRecords, HistoryTextIsPrettyWithoutTrailingNewline) {
    ImportHistory h;
    h.imports.push_back({"2026-03-14T09:26:53.120+00:00", "/src", 0, 0, 0, "flat", {}});
    // Two-space indents, keys in record order, and no line feed after the last brace.
    EXPECT_EQ(history_text(h),
              "{\n  \"version\": 1,\n  \"imports\": [\n    {\n      \"date\": \"2026-03-14T09:26:53.120+00:00\",\n"
              "      \"source_folder\": \"/src\",\n      \"files_copied\": 0,\n      \"files_skipped\": 0,\n"
              "      \"total_size_bytes\": 0,\n      \"nesting\": \"flat\",\n      \"files\": []\n    }\n  ]\n}");
    // A filename outside ASCII must come back as written and appear unescaped in the text.
    h.imports[0].files.push_back({"é.wav", "/lib/A/é.wav", 3, "copied"});
    ImportHistory back = parse_import_history(history_text(h));
    ASSERT_EQ(back.imports.size(), 1u);
    EXPECT_EQ(back.imports[0].files[0].filename, "é.wav");
    EXPECT_NE(history_text(h).find("\"é.wav\""), std::string::npos);  // not escaped
}

TEST(OrganizerRecords, HistoryReadErrors) {
    using namespace std::string_literals;
    // Each message ends with the line and column where the reader stopped. In the duplicate case,
    // the second "version" ends at column 22: the brace is 1, the first key 2 to 10, the colon 11,
    // the 1 is 12, the comma 13 and the second key 14 to 22.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"version":1,"imports":[{"date":"d","source_folder":"s","files_copied":0,"files_skipped":0,"total_size_bytes":0,"files":[]}]})",
         "missing field `nesting` at line 1 column 123"},
        {R"({"version":1,"version":2,"imports":[]})", "duplicate field `version` at line 1 column 22"},
        {R"({"version":1,"imports":[],"x":1,"x":2})", "(no error)"},  // unknown keys are skipped
        {R"({"version":-1,"imports":[]})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"([1])", "invalid length 1, expected struct ImportHistory with 2 elements at line 1 column 3"},
        {R"({"version":1,"imports":[["d","s",0,0,0,"flat"]]})",
         "invalid length 6, expected struct ImportRecord with 7 elements at line 1 column 46"},
        // The reader's own texts, with their place, for what the library refuses or stops at.
        {R"({"version":1,"imports":[],"x":1e400})", "number out of range at line 1 column 35"},
        {R"({"version":99999999999999999999999,"imports":[]})",
         "invalid value: integer `99999999999999999999999`, expected u32 at line 1 column 34"},
        {"{\"version\":1,\"imports\":[]}\0 junk"s,
         "syntax error while parsing value - unexpected NUL character; expected end of input at line 1 column 27"},
        {"{\"version\":1,\"imports\":[]}x junk",
         "syntax error while parsing value - invalid literal; last read: '\"imports\":[]}x'; expected end of input at line 1 column 27"},
    };
    // In both cases with bytes after a complete value, the stop is at column 27, one past the
    // closing brace at 26.
    for (const auto& c : cases) {
        std::string got;
        try {
            parse_import_history(c.text);
            got = "(no error)";
        } catch (const support::json::DecodeError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.error) << c.text;
    }
    // A parse error on a later line names that line, here the third, where oops stands.
    EXPECT_NE(testsupport::error_of([] { parse_import_history("{\n  \"version\": 1,\n  oops"); }).find("at line 3 column"),
              std::string::npos);
}

TEST(OrganizerRecords, Rfc3339Fractions) {
    struct Case {
        long ns;
        const char* text;
    } cases[] = {
        {0, "2026-03-14T09:26:53+00:00"},
        {120000000, "2026-03-14T09:26:53.120+00:00"},
        {120500000, "2026-03-14T09:26:53.120500+00:00"},
        {1, "2026-03-14T09:26:53.000000001+00:00"},
    };
    // The fraction gets 0, 3, 6 or 9 digits, the fewest that hold the nanoseconds exactly:
    // 120000000 gives .120, 120500000 gives .120500, 1 gives .000000001, and 0 gives no fraction.
    for (const auto& c : cases) EXPECT_EQ(rfc3339_utc({1773480413, c.ns}), c.text);
}

// ---- chunk readers ----

TEST(ChunkReaders, InfoWalk) {
    using Tags = std::vector<std::pair<std::string, std::string>>;
    // Sub-chunk texts are trimmed of blanks, and tags keep their order.
    EXPECT_EQ(chunks::info::read("INFO" + info_sub("IGNR", " AMB ") + info_sub("IKEY", "X")),
              (Tags{{"IGNR", "AMB"}, {"IKEY", "X"}}));
    // A size past the end keeps the rest and ends the walk; NULs then blanks are stripped.
    EXPECT_EQ(chunks::info::read(std::string("INFO") + "IGNR" + std::string("\x40\0\0\0", 4) + std::string("\0 FOO\0", 6)),
              (Tags{{"IGNR", "FOO"}}));
    // A body holding only its type yields no tags.
    EXPECT_EQ(chunks::info::read("INFO"), Tags{});
}

TEST(ChunkReaders, IxmlElement) {
    // The first element's text comes back raw, with blanks and entities as written.
    EXPECT_EQ(chunks::ixml::read_element("<A> x &amp; </A><A>y</A>", "A"), " x &amp; ");
    // A closing tag before the opening one finds nothing.
    EXPECT_EQ(chunks::ixml::read_element("</A><A>", "A"), std::nullopt);
    // Only a bare opening tag matches; one with attributes does not.
    EXPECT_EQ(chunks::ixml::read_element("<A x='1'>v</A>", "A"), std::nullopt);
}

// ---- category resolution ----

TEST(CategoryResolution, SourcesInOrder) {
    TempDir dir;
    // The genre is trimmed before it is split, so a leading " - " is no separator.
    const std::string genre_then_key = info_sub("IGNR", " - FOREST") + info_sub("IKEY", "AMBForst");
    // The cases show the precedence. iXML's UCS_CATEGORY wins over an INFO genre (d), and an INFO
    // genre wins over IKEY (g). A blank category or an unknown ID passes on to the next source (c,
    // i). With no metadata, the ID at the start of the name is used, else UNSORTED. Genres split
    // only at " - " with its spaces (e, f), and the last of repeated IGNR tags wins (h).
    struct Case {
        const char* name;
        std::vector<testsupport::Chunk> chunks;
        std::pair<std::string, std::string> want;
    } cases[] = {
        {"a.wav", {ixml("<UCS_CATEGORY>AMBIENCE</UCS_CATEGORY>")}, {"AMBIENCE", ""}},
        {"b.wav", {ixml("<UCS_SUBCATEGORY> Forest </UCS_SUBCATEGORY><UCS_CATEGORY> Amb </UCS_CATEGORY>")}, {"Amb", "Forest"}},
        {"c.wav", {ixml("<UCS_CATEGORY> </UCS_CATEGORY><UCS_CATID>AMBForst</UCS_CATID>")}, {"AMBIENCE", "FOREST"}},
        {"d.wav", {info(info_sub("IGNR", "DOORS - WOOD")), ixml("<UCS_CATEGORY>AMBIENCE</UCS_CATEGORY>")}, {"AMBIENCE", ""}},
        {"e.wav", {info(info_sub("IGNR", "AMBIENCE - FOREST"))}, {"AMBIENCE", "FOREST"}},
        {"f.wav", {info(info_sub("IGNR", "AMBIENCE-FOREST"))}, {"AMBIENCE-FOREST", ""}},
        {"g.wav", {info(genre_then_key)}, {"- FOREST", ""}},
        {"g2.wav", {info(info_sub("IKEY", "AMBForst"))}, {"AMBIENCE", "FOREST"}},
        {"h.wav", {info(info_sub("IGNR", "FIRST") + info_sub("IGNR", "SECOND"))}, {"SECOND", ""}},
        {"i.wav", {ixml("<UCS_CATID>NOPE</UCS_CATID>"), info(info_sub("IKEY", "DOORWood"))}, {"DOORS", "WOOD"}},
        {"DOORWood_Creak.wav", {}, {"DOORS", "WOOD"}},
        {"plain.wav", {}, {"UNSORTED", ""}},
    };
    for (const auto& c : cases) {
        fs::path p = wav_with(dir / c.name, c.chunks);
        // nullptr means there is no CSV row for the file.
        EXPECT_EQ(resolve_category(p.string(), nullptr), c.want) << c.name;
    }
    testsupport::write_file(dir / "fake.wav", "not a riff file");
    // A file that is not RIFF still resolves, to UNSORTED, while the extractor gives nullopt for a
    // missing file.
    EXPECT_EQ(resolve_category((dir / "fake.wav").string(), nullptr), (std::pair<std::string, std::string>{"UNSORTED", ""}));
    EXPECT_EQ(extract_category_from_wav((dir / "missing.wav").string()), std::nullopt);
}

TEST(CategoryResolution, CsvRowFirstUnlessBlank) {
    TempDir dir;
    fs::path p = wav_with(dir / "take.wav", {ixml("<UCS_CATEGORY>AMBIENCE</UCS_CATEGORY>")});
    FileMetadata m;
    m.category = "Ambience ";
    m.sub_category = " Forest";
    // A CSV row with a category wins over the file's chunks, and its values are kept untrimmed.
    EXPECT_EQ(resolve_category(p.string(), &m), (std::pair<std::string, std::string>{"Ambience ", " Forest"}));
    m.category = "  ";
    // A category of blanks alone counts as none. The file's iXML decides, and the row's
    // subcategory is dropped with it.
    EXPECT_EQ(resolve_category(p.string(), &m), (std::pair<std::string, std::string>{"AMBIENCE", ""}));
}

// The chunks are found wherever they stand: after the audio, far beyond the first read.
TEST(CategoryResolution, ChunksAfterTheAudio) {
    TempDir dir;
    auto chunks = testsupport::pcm_chunks(48000, 2, 20000);  // 80,000 bytes of audio
    auto with = [&](const char* name, std::vector<testsupport::Chunk> before, std::vector<testsupport::Chunk> after) {
        // chunks[0] and chunks[1] keep the order pcm_chunks gives; before goes between them and
        // after goes at the end of the file.
        std::vector<testsupport::Chunk> all{chunks[0]};
        all.insert(all.end(), before.begin(), before.end());
        all.push_back(chunks[1]);
        all.insert(all.end(), after.begin(), after.end());
        return testsupport::write_wav(dir / name, all).string();
    };
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(resolve_category(with("a.wav", {}, {ixml("<UCS_CATID>DOORWood</UCS_CATID>")}), nullptr), (Pair{"DOORS", "WOOD"}));
    // An iXML category after the audio still wins over an INFO genre before it.
    EXPECT_EQ(resolve_category(with("b.wav", {info(info_sub("IGNR", "WATER - STREAM"))},
                                    {ixml("<UCS_CATEGORY>AMBIENCE</UCS_CATEGORY>")}),
                               nullptr),
              (Pair{"AMBIENCE", ""}));
    // The 30000-byte JUNK chunk pushes the INFO list further on, and an iXML chunk with no
    // category does not end the search.
    EXPECT_EQ(resolve_category(with("c.wav", {ixml("<NOTE/>")}, {{"JUNK", std::string(30000, '\0')},
                                                                  info(info_sub("IGNR", "WATER - STREAM"))}),
                               nullptr),
              (Pair{"WATER", "STREAM"}));
    // A list of another type, and an iXML chunk cut off by the end of the file, name nothing.
    EXPECT_EQ(resolve_category(with("d.wav", {{"LIST", "adtl" + info_sub("IGNR", "WATER")}}, {}), nullptr),
              (Pair{"UNSORTED", ""}));
    const std::string cut = with("e.wav", {}, {ixml("<UCS_CATEGORY>AMBIENCE</UCS_CATEGORY>")});
    // Cutting the last 4 bytes leaves the iXML chunk shorter than its size field says.
    ASSERT_EQ(::truncate(cut.c_str(), static_cast<off_t>(fs::file_size(cut) - 4)), 0);
    EXPECT_EQ(resolve_category(cut, nullptr), (Pair{"UNSORTED", ""}));
}

// ---- library folders ----

TEST(LibraryFolders, DestinationByModeAndExistingFolders) {
    // The cases show these rules. Names are upper-cased, ":" becomes "_" and "straße" becomes
    // "STRASSE". "Nested" gives the hyphenated form. An existing folder that reads as the same
    // category and subcategory is reused whatever the mode, and "AMBIENCE-FOREST" is preferred
    // over "AMBIENCE_FOREST". In nested mode a category folder alone is reused. Dots and NUL
    // become "_", so no part of the path is "." or "..".
    struct Case {
        std::vector<const char*> folders;  // made in the library first
        std::string_view category;
        const char* sub;
        const char* mode;
        const char* want;
    } cases[] = {
        {{}, "ambience", "forest", "hyphenated", "AMBIENCE-FOREST/take.wav"},
        {{}, "ambience", "forest", "nested", "AMBIENCE/FOREST/take.wav"},
        {{}, "ambience", "forest", "flat", "AMBIENCE/take.wav"},
        {{}, "ambience", "forest", "Nested", "AMBIENCE-FOREST/take.wav"},
        {{}, "ambience", "", "nested", "AMBIENCE/take.wav"},
        {{}, " SFX: Door", "", "flat", "SFX_ DOOR/take.wav"},
        {{}, "straße", "", "flat", "STRASSE/take.wav"},
        {{"Ambience - Forest"}, "AMBIENCE", "FOREST", "flat", "Ambience - Forest/take.wav"},
        {{"Ambience - Forest"}, "AMBIENCE", "FOREST", "nested", "Ambience - Forest/take.wav"},
        {{"AMBIENCE_FOREST", "AMBIENCE-FOREST"}, "AMBIENCE", "FOREST", "nested", "AMBIENCE-FOREST/take.wav"},
        {{"Ambience/Forest"}, "AMBIENCE", "FOREST", "hyphenated", "Ambience/Forest/take.wav"},
        {{"Ambience"}, "AMBIENCE", "FOREST", "nested", "Ambience/take.wav"},
        {{"AMBIENCE-FOREST"}, "AMBIENCE", "", "flat", "AMBIENCE/take.wav"},
        // Names that would address the library itself or the folder above it.
        {{}, ".", "..", "nested", "_/__/take.wav"},
        {{}, " .. ", "", "flat", "__/take.wav"},
        {{}, "..", ".", "hyphenated", "__-_/take.wav"},
        {{}, std::string_view("a\0b", 3), "", "flat", "A_B/take.wav"},
    };
    for (const auto& c : cases) {
        TempDir lib;
        for (const char* f : c.folders) fs::create_directories(lib / f);
        EXPECT_EQ(build_destination_relative_path(lib.path().string(), c.category, c.sub, "take.wav", c.mode), c.want)
            << c.category << " / " << c.sub << " / " << c.mode;
    }
}

TEST(LibraryFolders, LinksAreNotReusedAndAMissingRootFindsNothing) {
    TempDir dir;
    fs::create_directories(dir / "elsewhere" / "AMBIENCE");
    fs::create_directories(dir / "lib");
    fs::create_directory_symlink(dir / "elsewhere" / "AMBIENCE", dir / "lib" / "AMBIENCE-FOREST");
    // A symlink with the folder's name is not taken as an existing folder.
    EXPECT_EQ(find_existing_folder((dir / "lib").string(), "AMBIENCE", "FOREST"), std::nullopt);
    // A library root that does not exist finds nothing, without an error.
    EXPECT_EQ(find_existing_folder((dir / "nope").string(), "AMBIENCE", ""), std::nullopt);
}

TEST(LibraryFolders, CollectSkipsDotFoldersAndNodeModulesAndEndsOnCycles) {
    TempDir dir;
    const fs::path src = dir / "src";
    // Only names ending in .wav, in any case, are found, including one that starts with "._".
    // Folders starting with a dot are skipped, and so is node_modules, but only in that exact
    // case.
    for (const char* f : {"take.WAV", "take.Wav", "._take.wav", "take.wave", "take.wav.bak", ".git/in.wav",
                          "node_modules/in.wav", "NODE_MODULES/in.wav", "a/b/deep.wav"}) {
        fs::create_directories((src / f).parent_path());
        testsupport::write_file(src / f, "x");
    }
    // Two links make loops, one back to the source itself and one up a level; the walk still ends
    // and lists each file once.
    fs::create_directory_symlink(src, src / "a" / "loop");
    fs::create_directory_symlink(src / "a", src / "a" / "b" / "up");
    std::vector<std::string> found;
    collect_wavs_recursive(src.string(), found);
    std::vector<std::string> rel;
    for (const auto& f : found) rel.push_back(fs::path(f).lexically_relative(src).string());
    // Directory iteration order is unspecified, so the names are sorted before comparing.
    std::sort(rel.begin(), rel.end());
    EXPECT_EQ(rel, (std::vector<std::string>{"._take.wav", "NODE_MODULES/in.wav", "a/b/deep.wav", "take.WAV", "take.Wav"}));
}

// ---- planning ----

TEST(OrganizePlanning, Errors) {
    TempDir dir;
    testsupport::write_file(dir / "notes.txt", "x");
    testsupport::write_file(dir / "noext", "x");
    MetadataMap none;
    const std::string lib = dir.path().string();
    // With both paths missing, the library is the one reported, so it is checked first.
    EXPECT_EQ(testsupport::error_of([&] { plan_organize_json(settings_for(dir / "missing", dir / "nolib"), none); }),
              "Library root not found: " + (dir / "nolib").string());
    // A file given as the source must end in .wav; one with another extension or none is refused.
    for (const char* f : {"notes.txt", "noext"})
        EXPECT_EQ(testsupport::error_of([&] { plan_organize_json(settings_for(dir / f, dir.path()), none); }),
                  "Selected file is not a .wav file: " + (dir / f).string());
    EXPECT_EQ(testsupport::error_of([&] { plan_organize_json(settings_for(dir / "missing", dir.path()), none); }),
              "Source path not found: " + (dir / "missing").string());
}

TEST(OrganizePlanning, EntriesDuplicatesAndNewFolders) {
    TempDir dir;
    const fs::path src = dir / "src", lib = dir / "lib";
    plain_wav(src / "x" / "take1.wav");
    plain_wav(src / "a-b" / "take1.wav");
    plain_wav(src / "a" / "take1.wav");
    plain_wav(src / "dup.wav");
    plain_wav(src / "other.wav");
    plain_wav(src / "AMBForst_Birds.wav");
    // UNSORTED already exists, so it is not a new folder. dup.wav there is an exact copy, while
    // other.wav has the same name but another length.
    fs::create_directories(lib / "UNSORTED");
    fs::copy_file(src / "dup.wav", lib / "UNSORTED" / "dup.wav");
    plain_wav(lib / "UNSORTED" / "other.wav", 99);  // same name, another length

    MetadataMap meta;
    // Metadata is keyed by file name, so this one row covers take1.wav in all three folders.
    meta["take1.wav"].category = "AMBIENCE";
    meta["take1.wav"].sub_category = "FOREST";
    OrganizePlan plan = planned(settings_for(src, lib), meta);
    std::vector<std::string> order;
    // Entries sort by relative path, then by source path compared component by component. A
    // byte-wise compare would put "a-b/" first, since '-' sorts below '/'.
    for (const auto& e : plan.entries) order.push_back(e.relative_path + " <- " + fs::path(e.source).lexically_relative(src).string());
    EXPECT_EQ(order, (std::vector<std::string>{
                         "AMBIENCE-FOREST/AMBForst_Birds.wav <- AMBForst_Birds.wav",
                         "AMBIENCE-FOREST/take1.wav <- a/take1.wav",  // a/ before a-b/: by component
                         "AMBIENCE-FOREST/take1.wav <- a-b/take1.wav",
                         "AMBIENCE-FOREST/take1.wav <- x/take1.wav",
                         "UNSORTED/dup.wav <- dup.wav",
                         "UNSORTED/other.wav <- other.wav",
                     }));
    EXPECT_EQ(plan.copy_count, 5u);
    EXPECT_EQ(plan.skip_count, 1u);
    EXPECT_TRUE(plan.entries[4].will_skip);
    EXPECT_EQ(plan.entries[4].skip_reason, "Duplicate (same file)");
    EXPECT_FALSE(plan.entries[5].will_skip);
    uint64_t total = 0;
    for (const auto& e : plan.entries) total += e.size_bytes;
    EXPECT_EQ(plan.total_size_bytes, total);
    EXPECT_EQ(plan.entries[0].destination, (lib / "AMBIENCE-FOREST" / "AMBForst_Birds.wav").string());
    // Only AMBIENCE-FOREST is new; AMBForst_Birds.wav took its category from its name.
    EXPECT_EQ(plan.new_folders, (std::vector<std::string>{"AMBIENCE-FOREST"}));

    // A single .wav file as the source plans that one file.
    OrganizePlan flat = planned(settings_for(src / "dup.wav", lib, "Nested"), {});
    ASSERT_EQ(flat.entries.size(), 1u);
    // Planning from the library itself finds its two files in UNSORTED.
    EXPECT_EQ(planned(settings_for(dir / "lib", lib), {}).entries.size(), 2u);  // a library as its own source
}

// Duplicates are looked for folder by folder; the folders of one plan may take turns in its order.
TEST(OrganizePlanning, DuplicatesInFoldersThatTakeTurns) {
    TempDir dir;
    const fs::path src = dir / "src", lib = dir / "lib";
    MetadataMap meta;
    for (const char* name : {"A.wav", "b.wav", "c.wav", "z.wav", "new.wav"}) {
        plain_wav(src / name, 40);
        // to_lower turns "A.wav" into "a.wav", the form the CSV parser's keys take.
        meta[support::unicode::to_lower(name)].category = "AMBIENCE";  // keyed as the CSV parser keys
    }
    // b and c get FOREST, so in nested mode they land in AMBIENCE/FOREST.
    meta["b.wav"].sub_category = meta["c.wav"].sub_category = "FOREST";
    meta["new.wav"].category = "WATER";
    fs::create_directories(lib / "AMBIENCE" / "FOREST");
    for (const char* name : {"A.wav", "z.wav"}) fs::copy_file(src / name, lib / "AMBIENCE" / name);
    fs::copy_file(src / "b.wav", lib / "AMBIENCE" / "FOREST" / "b.wav");
    plain_wav(lib / "AMBIENCE" / "FOREST" / "c.wav", 41);  // another length
    const OrganizePlan plan = planned(settings_for(src, lib, "nested"), meta);
    std::vector<std::string> got;
    for (const auto& e : plan.entries) got.push_back(e.relative_path + (e.will_skip ? " skip" : " copy"));
    // In path order the folders go AMBIENCE, AMBIENCE/FOREST twice, then AMBIENCE again, because
    // "A.wav" < "FOREST/" < "z.wav". The duplicate check must still hold when the folder switches
    // back. c.wav differs in length, so it is copied.
    EXPECT_EQ(got, (std::vector<std::string>{"AMBIENCE/A.wav skip", "AMBIENCE/FOREST/b.wav skip", "AMBIENCE/FOREST/c.wav copy",
                                             "AMBIENCE/z.wav skip", "WATER/new.wav copy"}));
    EXPECT_EQ(plan.skip_count, 3u);
    EXPECT_EQ(plan.copy_count, 2u);
    // AMBIENCE/FOREST was made above, so WATER is the only new folder.
    EXPECT_EQ(plan.new_folders, (std::vector<std::string>{"WATER"}));
}

// The command's answer is written from the plan's compact form: it must be, byte for byte,
// the JSON of the records, whatever the names hold and however the plan is sorted.
TEST(OrganizePlanning, AnswerTextIsTheRecordsText) {
    TempDir dir;
    const fs::path src = dir / "src", lib = dir / "lib";
    for (const char* name : {"day1/take.wav", "day1 x/take.wav", "a-b/take.wav", "a/take.wav", "q\"uote.wav",
                             "back\\slash.wav", "tab\tnew\nline.wav", "bad\xff.wav", "caf\xc3\xa9.wav",
                             "DOORWood_Creak.wav", "dup.wav", "ixml.wav"})
        plain_wav(src / name);
    // The row keyed "ixml.wav" covers this file and the top-level ixml.wav alike, over this file's
    // iXML values.
    wav_with(src / "deep" / "er" / "ixml.wav", {ixml("<UCS_CATEGORY>Straße</UCS_CATEGORY><UCS_SUBCATEGORY>x/y</UCS_SUBCATEGORY>")});
    fs::create_directories(lib / "Ambience - Forest");
    fs::create_directories(lib / "UNSORTED");
    fs::copy_file(src / "dup.wav", lib / "UNSORTED" / "dup.wav");
    MetadataMap meta;
    meta["ixml.wav"].category = "AMBIENCE";
    meta["ixml.wav"].sub_category = "FOREST";
    meta["caf\xc3\xa9.wav"].category = "Foley \"Steps\"";

    for (const char* mode : {"hyphenated", "nested", "flat"}) {
        // Each root form, with and without a trailing slash, is checked in every mode.
        for (const std::string& root : {lib.string(), lib.string() + "/"}) {
            SCOPED_TRACE(std::string(mode) + " " + root);
            OrganizeSettings s = settings_for(src, root, mode);
            const OrganizePlan plan = plan_organize(s, meta);
            // The command's own writer must produce the same bytes as the library writing the
            // records, with quotes, backslashes, control characters and bytes that are not UTF-8
            // in the names.
            EXPECT_EQ(plan_organize_json(s, meta), support::json::write_compact(to_json(plan)));
            // Equal relative paths keep the order of their sources, compared by component.
            std::vector<std::string> takes;
            for (const auto& e : plan.entries)
                if (e.filename == "take.wav") takes.push_back(fs::path(e.source).parent_path().filename().string());
            // Compared by component, "a" < "a-b" < "day1" < "day1 x", in every mode and root form.
            EXPECT_EQ(takes, (std::vector<std::string>{"a", "a-b", "day1", "day1 x"}));
        }
    }
    const OrganizeSettings one = settings_for(src / "dup.wav", lib);
    EXPECT_EQ(plan_organize_json(one, {}), support::json::write_compact(to_json(plan_organize(one, {}))));
    fs::create_directories(dir / "empty");
    // An empty source folder gives the empty plan, with all counts zero.
    EXPECT_EQ(plan_organize_json(settings_for(dir / "empty", lib), {}),
              R"({"entries":[],"total_size_bytes":0,"copy_count":0,"skip_count":0,"new_folders":[]})");
    EXPECT_EQ(testsupport::error_of([&] { plan_organize_json(settings_for(dir / "missing", lib), {}); }),
              "Source path not found: " + (dir / "missing").string());
}

TEST(OrganizeExecution, ResultsTextIsTheRecordsText) {
    const std::vector<OrganizeResult> results = {
        {"a.wav", "/lib/A/a.wav", OrganizeStatus::copied()},
        {"b\"\xff.wav", "/lib/B/b\"\xff.wav", OrganizeStatus::skipped(duplicate_reason)},
        {"c.wav", "/lib/C\\c.wav", OrganizeStatus::failed("Copy failed: No space left on device (os error 28)\n")},
        {"d.wav", "", OrganizeStatus::skipped("")},
    };
    // Here too the command's writer and the library's agree, for quotes, bytes that are not UTF-8,
    // a text ending in a line feed, and empty texts.
    EXPECT_EQ(results_json(results), support::json::write_compact(to_json_array(results)));
    EXPECT_EQ(results_json({}), "[]");
}

// ---- execution and history ----

TEST(OrganizeExecution, NumberingNeverOverwrites) {
    TempDir dir;
    const fs::path src = dir / "src", lib = dir / "lib";
    plain_wav(src / "one" / "take1.wav", 10);
    plain_wav(src / "two" / "take1.wav", 11);
    plain_wav(src / "take.v2.wav", 12);
    fs::create_directories(lib / "UNSORTED");
    testsupport::write_file(lib / "UNSORTED" / "take1.wav", "occupied");
    testsupport::write_file(lib / "UNSORTED" / "take1_2.wav", "occupied");
    testsupport::write_file(lib / "UNSORTED" / "take.v2.wav", "occupied");
    fs::create_symlink(dir / "nowhere", lib / "UNSORTED" / "take1_4.wav");  // a dangling link is not free

    auto settings = settings_for(src, lib);
    auto results = organize(settings, {});
    ASSERT_EQ(results.size(), 3u);
    std::vector<std::string> got;
    for (const auto& r : results) {
        EXPECT_EQ(r.status, OrganizeStatus::copied()) << r.status.text;
        got.push_back(fs::path(r.destination).filename().string());
    }
    // The number goes before the last extension, so take.v2.wav becomes take.v2_2.wav. The two
    // take1 files get _3 and _5, passing the occupied _2 and the link at _4. Results follow the
    // plan's order, where "take.v2" sorts before "take1" because '.' is below '1'.
    EXPECT_EQ(got, (std::vector<std::string>{"take.v2_2.wav", "take1_3.wav", "take1_5.wav"}));
    EXPECT_EQ(testsupport::read_file(lib / "UNSORTED" / "take1.wav"), "occupied");
    EXPECT_EQ(testsupport::read_file(lib / "UNSORTED" / "take1_3.wav"), testsupport::read_file(src / "one" / "take1.wav"));
    EXPECT_EQ(testsupport::read_file(lib / "UNSORTED" / "take1_5.wav"), testsupport::read_file(src / "two" / "take1.wav"));
    // Nothing wrote through the link, so its target was never created.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // Nothing but the copies, the history and its lock file: no temporary file is left behind.
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(lib)) files += e.is_regular_file() || e.is_symlink();
    // Three occupied files, three copies, the link, the history and the lock file.
    EXPECT_EQ(files, 3u + 3u + 1u + 1u + 1u);
    EXPECT_TRUE(fs::is_regular_file(lib / ".velquora_imports.lock"));
}

TEST(OrganizeExecution, CopyKeepsModeAndTimesAndLeavesTheSourceAlone) {
    TempDir dir;
    fs::path src = plain_wav(dir / "src" / "take.wav", 4000);
    ::chmod(src.c_str(), 0640);
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    const std::string before = testsupport::read_file(src);
    struct stat sst {};
    ::stat(src.c_str(), &sst);

    auto settings = settings_for(dir / "src", dir.path());
    auto results = organize(settings, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].destination, (dir / "UNSORTED" / "take.wav").string());
    struct stat st {};
    ASSERT_EQ(::stat(results[0].destination.c_str(), &st), 0);
    // Only the permission bits are compared, masked with 07777.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(testsupport::read_file(results[0].destination), before);
    struct stat after {};
    ::stat(src.c_str(), &after);
    EXPECT_EQ(testsupport::read_file(src), before);
    // Copying must leave the source's time and mode unchanged.
    EXPECT_EQ(after.st_mtim.tv_sec, sst.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mode, sst.st_mode);
}

TEST(OrganizeExecution, FailuresAreResultsAndTheHistoryListsThem) {
    TempDir dir;
    plain_wav(dir / "src" / "a.wav");
    plain_wav(dir / "src" / "b.wav");
    plain_wav(dir / "src" / "c.wav", 40);
    fs::create_directories(dir / "lib" / "UNSORTED");
    fs::copy_file(dir / "src" / "c.wav", dir / "lib" / "UNSORTED" / "c.wav");
    auto settings = settings_for(dir / "src", dir / "lib");
    // Without subcategory folders, the history's nesting reads "flat".
    settings.use_subcategory_folders = false;
    OrganizePlan plan = plan_organize(settings, {});
    ASSERT_EQ(plan.entries.size(), 3u);
    // A folder that cannot be made (a file stands in the way), a source gone since planning.
    plan.entries[0].destination = (dir / "lib" / "UNSORTED" / "c.wav" / "sub" / "a.wav").string();
    // b's source no longer exists at copy time.
    plan.entries[1].source = (dir / "src" / "gone.wav").string();
    std::vector<OrganizeResult> results = execute_organize(plan, settings);
    EXPECT_EQ(results[0].status, OrganizeStatus::failed("Failed to create folder: Not a directory (os error 20)"));
    EXPECT_EQ(results[0].destination, plan.entries[0].destination);
    EXPECT_EQ(results[1].status, OrganizeStatus::failed("Copy failed: No such file or directory (os error 2)"));
    EXPECT_EQ(results[2].status, OrganizeStatus::skipped("Duplicate (same file)"));
    EXPECT_EQ(results[2].destination, (dir / "lib" / "UNSORTED" / "c.wav").string());
    // The failed copy leaves nothing at b's destination.
    EXPECT_FALSE(fs::exists(dir / "lib" / "UNSORTED" / "b.wav"));

    if (::geteuid() != 0) {  // permissions do not bind root
        fs::create_directories(dir / "lib" / "LOCKED");
        // Read and execute only, so the folder can be searched but nothing can be created in it.
        fs::permissions(dir / "lib" / "LOCKED", fs::perms::owner_read | fs::perms::owner_exec);
        plan.entries[0].destination = (dir / "lib" / "LOCKED" / "a.wav").string();
        OrganizeStatus locked = execute_organize(plan, settings)[0].status;
        // Permissions are restored before the checks so the folder can be removed afterwards.
        fs::permissions(dir / "lib" / "LOCKED", fs::perms::owner_all);
        EXPECT_EQ(locked, OrganizeStatus::failed("Copy failed: Permission denied (os error 13)"));
        // The refused copy leaves no file in the folder, partial or temporary.
        EXPECT_EQ(fs::directory_iterator(dir / "lib" / "LOCKED"), fs::directory_iterator());
    }

    auto records = read_import_history((dir / "lib").string());
    // execute_organize appends a record; the first call's record is the one read here.
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].files_copied, 0u);
    EXPECT_EQ(records[0].files_skipped, 1u);
    // Failed and skipped files add no bytes, and the skipped file is recorded with size 0.
    EXPECT_EQ(records[0].total_size_bytes, 0u);
    EXPECT_EQ(records[0].nesting, "flat");
    EXPECT_EQ(records[0].source_folder, (dir / "src").string());
    ASSERT_EQ(records[0].files.size(), 3u);
    EXPECT_EQ(records[0].files[0].status, "error");
    EXPECT_EQ(records[0].files[1].status, "error");
    EXPECT_EQ(records[0].files[2].status, "skipped");
    EXPECT_EQ(records[0].files[2].size_bytes, 0u);
}

TEST(OrganizeHistory, CreatedAppendedAndKeptWhenBroken) {
    TempDir dir;
    const fs::path lib = dir / "lib", hist = lib / ".velquora_imports.json";
    plain_wav(dir / "src" / "a.wav");
    fs::create_directories(lib);
    auto settings = settings_for(dir / "src", lib);
    // A library with no history file reads as no records, without an error.
    EXPECT_TRUE(read_import_history(lib.string()).empty());

    organize(settings, {});
    std::string text = testsupport::read_file(hist);
    // The first run writes the pretty form at version 1, ending at the closing brace with no line
    // feed.
    EXPECT_EQ(text.rfind("{\n  \"version\": 1,", 0), 0u);
    EXPECT_EQ(text.back(), '}');
    auto records = read_import_history(lib.string());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].files_copied, 1u);
    // A run with no structure mode given is recorded as "nested".
    EXPECT_EQ(records[0].nesting, "nested");
    EXPECT_EQ(records[0].total_size_bytes, fs::file_size(lib / "UNSORTED" / "a.wav"));
    // Dates are written in UTC with an explicit +00:00 offset.
    EXPECT_EQ(records[0].date.substr(records[0].date.size() - 6), "+00:00");

    // Another version is kept; an empty plan still appends a record.
    testsupport::write_file(hist, R"({"version":3,"imports":[]})");
    run_with_no_files(lib);
    ImportHistory h = parse_import_history(testsupport::read_file(hist));
    // A version other than 1 is kept as found while records are appended.
    EXPECT_EQ(h.version, 3u);
    ASSERT_EQ(h.imports.size(), 1u);
    EXPECT_TRUE(h.imports[0].files.empty());

    // A history an editor saved with a byte order mark is read, and rewritten without it.
    testsupport::write_file(hist, "\xEF\xBB\xBF" R"({"version":3,"imports":[]})");
    // The mark is skipped on reading, and the run's rewrite starts at "{".
    EXPECT_TRUE(read_import_history(lib.string()).empty());
    run_with_no_files(lib);
    EXPECT_EQ(read_import_history(lib.string()).size(), 1u);
    EXPECT_EQ(testsupport::read_file(hist).substr(0, 1), "{");

    // Broken JSON: an error for the history command, set aside (never lost) by the next run.
    testsupport::write_file(hist, "{broken");
    EXPECT_NE(testsupport::error_of([&] { read_import_history(lib.string()); }).find("at line 1 column"), std::string::npos);
    // The first run moves the broken file to .broken and starts a new history; the second run
    // appends to it, giving two records.
    run_with_no_files(lib);
    run_with_no_files(lib);
    EXPECT_EQ(testsupport::read_file(lib / ".velquora_imports.json.broken"), "{broken");
    h = parse_import_history(testsupport::read_file(hist));
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.imports.size(), 2u);
    // A history without imports counts as broken too. With .broken already taken, it is set aside
    // as .broken_2.
    testsupport::write_file(hist, R"({"version":1})");
    run_with_no_files(lib);
    EXPECT_EQ(testsupport::read_file(lib / ".velquora_imports.json.broken_2"), R"({"version":1})");

    // Unreadable (here a folder by that name): left as it was, one warning line.
    fs::remove(hist);
    fs::create_directories(hist / "inside");
    testing::internal::CaptureStderr();
    run_with_no_files(lib);
    // A history path that is a folder cannot be written, so the run warns once on stderr and goes
    // on.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: failed to write import history: Is a directory (os error 21)\n");
    EXPECT_TRUE(fs::is_directory(hist / "inside"));
}

// ---- names that are not UTF-8 ----
// A name found on disk keeps its bytes from the plan to the copy; the records show it with
// U+FFFD ("\xef\xbf\xbd").

TEST(OrganizeNamesNotUtf8, EachFileFoundIsTheFileCopied) {
    TempDir dir;
    const fs::path src = dir / "src", lib = dir / "lib";
    plain_wav(src / "bad\xff.wav", 50000);          // 100,044 bytes
    plain_wav(src / "bad\xef\xbf\xbd.wav", 24978);  // 50,000 bytes, named as the other one reads
    plain_wav(src / "caf\xe9.wav", 100);
    // The metadata category reads the same as this folder's name, so the folder is reused and not
    // reported as new.
    fs::create_directories(lib / "Amb\xff");  // an existing folder, found by its own bytes
    MetadataMap meta;
    meta["caf\xef\xbf\xbd.wav"].category = "AMB\xef\xbf\xbd";
    auto settings = settings_for(src, lib);
    OrganizePlan plan = planned(settings, meta);
    ASSERT_EQ(plan.entries.size(), 3u);
    // This entry sorts first because "A" is below "U", and its path shows U+FFFD in place of the
    // bad bytes.
    EXPECT_EQ(plan.entries[0].relative_path, "Amb\xef\xbf\xbd/caf\xef\xbf\xbd.wav");
    EXPECT_EQ(plan.entries[1].filename, "bad\xef\xbf\xbd.wav");
    // UNSORTED is new, for the two bad names; the other folder already exists.
    EXPECT_EQ(plan.new_folders, std::vector<std::string>{"UNSORTED"});

    auto results = organize(settings, meta);
    for (const auto& r : results) EXPECT_EQ(r.status, OrganizeStatus::copied()) << r.status.text;
    // The result shows the text form, while the bytes went into the folder as it exists on disk.
    EXPECT_EQ(results[0].destination, (lib / "Amb\xef\xbf\xbd" / "caf\xef\xbf\xbd.wav").string());
    EXPECT_EQ(testsupport::read_file(lib / "Amb\xff" / "caf\xe9.wav"), testsupport::read_file(src / "caf\xe9.wav"));
    for (const char* n : {"bad\xff.wav", "bad\xef\xbf\xbd.wav"})
        EXPECT_EQ(testsupport::read_file(lib / "UNSORTED" / n), testsupport::read_file(src / n)) << n;
    // The larger size confirms that bad\xff.wav got its own source, not the file named as it
    // reads.
    EXPECT_EQ(fs::file_size(lib / "UNSORTED" / "bad\xff.wav"), 100044u);
    // The next plan finds each copy by its own bytes: all three are duplicates.
    EXPECT_EQ(planned(settings, meta).skip_count, 3u);
}

// As when a plan comes back as JSON text: the text must name exactly one file.
TEST(OrganizeNamesNotUtf8, AnEntryKnownByItsTextAloneNamesOneFileOrFails) {
    TempDir dir;
    const fs::path src = dir / "src", lib = dir / "lib";
    plain_wav(src / "bad\xff.wav", 50000);
    plain_wav(src / "bad\xef\xbf\xbd.wav", 24978);
    plain_wav(src / "caf\xe9.wav", 100);
    fs::create_directories(lib);
    auto settings = settings_for(src, lib);
    OrganizePlan plan = plan_organize(settings, {});
    // Clearing the on-disk paths leaves only the text, as when a plan comes back from JSON.
    for (auto& e : plan.entries) e.source_on_disk = e.destination_on_disk = "";
    auto results = execute_organize(plan, settings);
    ASSERT_EQ(results.size(), 3u);
    const std::string ambiguous = "Copy failed: Ambiguous name " + (src / "bad\xef\xbf\xbd.wav").string() +
                                  ": 2 entries of " + src.string() +
                                  " read as this name (they differ only in bytes that are not UTF-8)";
    // Two directory entries read as this text, so neither is copied, and both get the same error.
    EXPECT_EQ(results[0].status, OrganizeStatus::failed(ambiguous));
    EXPECT_EQ(results[1].status, OrganizeStatus::failed(ambiguous));
    // caf\xe9.wav is the only entry that reads as its text, so it is found and copied.
    EXPECT_EQ(results[2].status, OrganizeStatus::copied());
    EXPECT_EQ(testsupport::read_file(results[2].destination), testsupport::read_file(src / "caf\xe9.wav"));
    // Only that one copy reached UNSORTED.
    EXPECT_EQ(std::distance(fs::directory_iterator(lib / "UNSORTED"), fs::directory_iterator()), 1);
}

// ---- what a killed run leaves ----

TEST(OrganizeExecution, TemporaryFilesOfAKilledRunAreRemovedAndNothingElse) {
    TempDir dir;
    const fs::path src = dir / "src", lib = dir / "lib";
    plain_wav(src / "a.wav");
    const fs::path folder = lib / "UNSORTED", other = lib / "OTHER";
    fs::create_directories(folder);
    fs::create_directories(other);
    // Names of the run's temporary form, in folders this run writes: UNSORTED for the copy and the
    // library root for the history.
    const std::vector<fs::path> stale = {folder / ".velquora_copy.4242-0-123456.tmp", lib / ".velquora_imports.4242-1-99.tmp"};
    const std::vector<fs::path> kept = {folder / ".velquora_copy.4243-0-1.tmp",  // being written by another run
                                        folder / "notes.tmp", folder / ".velquora_copy.mine.tmp",
                                        other / ".velquora_copy.4242-2-5.tmp",  // a folder this run does not write
                                        lib / ".velquora_imports.json.4242.tmp.bak"};
    for (const auto& p : stale) testsupport::write_file(p, std::string(1000, 'x'));
    for (const auto& p : kept) testsupport::write_file(p, "x");
    // A lock held on a file of that form marks it as in use by another run, so the file must
    // survive.
    const int held = ::open(kept[0].c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    auto settings = settings_for(src, lib);
    auto results = organize(settings, {});
    ::close(held);
    EXPECT_EQ(results[0].status, OrganizeStatus::copied());
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(read_import_history(lib.string()).size(), 1u);
}

// A history above the bound is refused by name and size before it is read; a run then leaves it
// as it is (one warning line), like a history it cannot read.
TEST(OrganizeHistory, OversizedHistoryIsRefusedUnread) {
    TempDir dir;
    const fs::path lib = dir / "lib", hist = lib / ".velquora_imports.json";
    fs::create_directories(lib);
    testsupport::write_file(hist, "");
    // Truncating the empty file up to the limit plus one sets its size without writing any data.
    ASSERT_EQ(::truncate(hist.c_str(), static_cast<off_t>(history_size_limit + 1)), 0);
    const std::string refusal = "File too large to read: " + hist.string() + " is " + std::to_string(history_size_limit + 1) +
                                " bytes (the limit is " + std::to_string(history_size_limit) + ")";
    EXPECT_EQ(testsupport::error_of([&] { read_import_history(lib.string()); }), refusal);
    testing::internal::CaptureStderr();
    run_with_no_files(lib);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: failed to write import history: " + refusal + "\n");
    // The run left the file at the size it had.
    EXPECT_EQ(fs::file_size(hist), history_size_limit + 1);
}

// ---- large histories, read and rewritten a record at a time ----

namespace {

// Records of every kind of text the history holds, `n` of them, `files` files each.
ImportHistory sample_history(uint32_t version, size_t n, size_t files) {
    ImportHistory h;
    h.version = version;
    for (size_t i = 0; i < n; ++i) {
        // Each record holds a quote, a backslash, a tab and its index in the source folder, and
        // its files carry a control byte and letters outside ASCII, so the writer's escapes are
        // exercised.
        ImportRecord r{"2025-01-0" + std::to_string(1 + i % 9) + "T10:00:00.5+00:00", "/media/CARD \"1\"\\day\t" + std::to_string(i),
                       i, 1, 0, i % 2 ? "flat" : "nested", {}};
        for (size_t k = 0; k < files; ++k)
            r.files.push_back({"Été_" + std::to_string(k) + ".wav", "/lib/ÀMB\x01/Été_" + std::to_string(k) + ".wav",
                               k * 1000003, k % 3 ? "copied" : "skipped"});
        h.imports.push_back(std::move(r));
    }
    return h;
}

// The history after a run with no files: the file's records, then the run's own.
ImportHistory after_a_run(const fs::path& lib, const ImportHistory& before) {
    // The run's record is taken from the file because its date is known only after the run; every
    // earlier record must equal before.
    run_with_no_files(lib);
    ImportHistory h = before;
    h.imports.push_back(parse_import_history(testsupport::read_file(lib / ".velquora_imports.json")).imports.back());
    return h;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The rewritten file is the library's pretty form of every record read plus the run's, to the
// byte, however the old file laid its keys out; nothing is left beside it.
TEST(OrganizeHistory, ARunRewritesEveryRecordToTheByte) {
    TempDir dir;
    const fs::path lib = dir / "lib", hist = lib / ".velquora_imports.json";
    fs::create_directories(lib);
    const ImportHistory h = sample_history(7, 40, 3);
    // history_text gives the same text as the library's pretty writer applied to the records.
    EXPECT_EQ(history_text(h), support::json::write_pretty(to_json(h)));
    std::string records_as_arrays;  // the array form of each record
    for (const auto& r : h.imports) {
        Value files = Value::array();
        // The array form gives each record's and each file's fields in the order the records
        // declare them, since they are read by position.
        for (const auto& f : r.files) files.push_back(Value::array({f.filename, f.destination, f.size_bytes, f.status}));
        records_as_arrays += std::string(records_as_arrays.empty() ? "" : ",") +
                             support::json::write_compact(Value::array({r.date, r.source_folder, r.files_copied, r.files_skipped,
                                                                        r.total_size_bytes, r.nesting, files}));
    }
    const std::string imports = support::json::write_compact(to_json(h)["imports"]);
    const struct {
        const char* what;
        std::string text;
    } layouts[] = {
        {"as written", history_text(h)},
        {"compact, with keys of its own", R"({"note":{"a":[1,2]},"version":7,"imports":)" + imports + R"(,"x":null})"},
        {"the records before the version", R"({"imports":)" + imports + R"(,"version":7})"},
        {"array forms", "[7,[" + records_as_arrays + "]]"},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.what);
        testsupport::write_file(hist, l.text);
        const ImportHistory expected = after_a_run(lib, h);
        // Whatever layout was read, the file written is the pretty form of its records plus the
        // run's.
        EXPECT_EQ(testsupport::read_file(hist), support::json::write_pretty(to_json(expected)));
        // No temporary file is left beside the history and the lock.
        EXPECT_EQ(names_in(lib), (std::vector<std::string>{".velquora_imports.json", ".velquora_imports.lock"}));
    }
}

// A history that an editor saved with a byte order mark before it reads with its records, and a
// run appends to it (the file it writes has no mark), never sets it aside. One mark only.
TEST(OrganizeHistory, AByteOrderMarkBeforeTheHistoryIsSkipped) {
    TempDir dir;
    const fs::path lib = dir / "lib", hist = lib / ".velquora_imports.json";
    fs::create_directories(lib);
    const ImportHistory h = sample_history(1, 2, 2);
    const std::string bom = "\xEF\xBB\xBF";
    testsupport::write_file(hist, bom + history_text(h));
    // The history answer reads past one mark to the same records as without it.
    EXPECT_EQ(import_history_json(lib.string()), support::json::write_compact(to_json_array(h.imports)));
    EXPECT_EQ(read_import_history(lib.string()).size(), 2u);
    const ImportHistory expected = after_a_run(lib, h);
    EXPECT_EQ(testsupport::read_file(hist), support::json::write_pretty(to_json(expected)));
    EXPECT_EQ(names_in(lib), (std::vector<std::string>{".velquora_imports.json", ".velquora_imports.lock"}));

    // With two marks, only the first is skipped. The second starts at byte 4, after the first
    // mark's three bytes, so the parse fails at column 4.
    testsupport::write_file(hist, bom + bom + history_text(h));
    const std::string second = testsupport::error_of([&] { read_import_history(lib.string()); });
    EXPECT_TRUE(second.ends_with(" at line 1 column 4")) << second;
}

// The history command's answer is the compact form of the records' list, written as they are read.
TEST(OrganizeHistory, HistoryTextIsTheRecordsList) {
    TempDir dir;
    const fs::path lib = dir / "lib";
    fs::create_directories(lib);
    // With no history file, the answer is an empty array.
    EXPECT_EQ(import_history_json(lib.string()), "[]");
    const ImportHistory h = sample_history(1, 5, 2);
    testsupport::write_file(lib / ".velquora_imports.json", history_text(h));
    EXPECT_EQ(import_history_json(lib.string()), support::json::write_compact(to_json_array(h.imports)));
    // The records read back write the same list as the ones written.
    EXPECT_EQ(support::json::write_compact(to_json_array(read_import_history(lib.string()))),
              support::json::write_compact(to_json_array(h.imports)));
}

// A history that breaks after many records (read and written out already) is set aside whole,
// and one that is not UTF-8 far into it is left as it is: either way nothing is left beside it.
TEST(OrganizeHistory, AFailureLateInALargeHistory) {
    TempDir dir;
    const fs::path lib = dir / "lib", hist = lib / ".velquora_imports.json";
    fs::create_directories(lib);
    const std::string good = history_text(sample_history(1, 3000, 4));
    // More than 2 MiB, so the reader takes it in several pieces and fails only after many records.
    ASSERT_GT(good.size(), size_t{2} << 20);  // read in several pieces

    // good ends with a line holding "}" alone. Replacing that brace with a comma, a line feed and
    // `  "x": }` leaves a stray "}" at column 8 (two blanks, the three-byte key, the colon, a
    // blank) on the line two past good's line-feed count.
    const std::string broken = good.substr(0, good.size() - 1) + ",\n  \"x\": }";
    testsupport::write_file(hist, broken);
    const std::string error = testsupport::error_of([&] { read_import_history(lib.string()); });
    EXPECT_NE(error.find("at line " + std::to_string(std::count(good.begin(), good.end(), '\n') + 2) + " column 8"),
              std::string::npos)
        << error;
    testing::internal::CaptureStderr();
    run_with_no_files(lib);
    // The run sets the broken file aside whole and starts a new history, saying so on stderr.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("; kept as " + hist.string() + ".broken, starting a new history"),
              std::string::npos);
    EXPECT_EQ(testsupport::read_file(lib / ".velquora_imports.json.broken"), broken);
    EXPECT_EQ(read_import_history(lib.string()).size(), 1u);
    // Removed so that the next case starts without a set-aside file.
    fs::remove(lib / ".velquora_imports.json.broken");

    std::string not_utf8 = good;
    // Puts a byte sequence that is not UTF-8 into the last "Été", near the end of the file.
    not_utf8.replace(not_utf8.rfind("Été"), 2, "\xC3(");
    testsupport::write_file(hist, not_utf8);
    // A UTF-8 failure gives a message with no line or column.
    EXPECT_EQ(testsupport::error_of([&] { read_import_history(lib.string()); }), "stream did not contain valid UTF-8");
    testing::internal::CaptureStderr();
    run_with_no_files(lib);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: failed to write import history: stream did not contain valid UTF-8\n");
    // Unlike broken JSON, text that is not UTF-8 is not set aside; the file stays exactly as it
    // was.
    EXPECT_EQ(testsupport::read_file(hist), not_utf8);
    EXPECT_EQ(names_in(lib), (std::vector<std::string>{".velquora_imports.json", ".velquora_imports.lock"}));
}
