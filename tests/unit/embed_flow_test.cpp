/*
 * Drives the embed flows end to end on session folders. It covers embed_all over a CSV and a WAV
 * folder, embed_single by name, re_embed_single on one file, the dispatcher commands that wrap
 * them, output-name numbering through dedup_output_path, removal of temporaries left by killed
 * writes, and names that are not UTF-8. Session builds a folder holding the CSV, a wavs folder of
 * generated takes and a photos folder, and settings() points EmbedSettings at it. Each test builds
 * its own folders, so no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/csv_parser.hpp"
#include "embed/embed.hpp"
#include "embed_test_util.hpp"
#include "lib/dispatcher.hpp"
#include "support/files/atomic_write.hpp"
#include "support/unicode.hpp"
#include "engine/ucs_filename.hpp"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Column order of every session CSV. Markers are written as name@timecode with an optional
// [comment], separated by ';'.
const char* csv_header = "filename,category,subcategory,catid,fxname,recordist,markers,photo\n";

// A session folder: session.csv, wavs/ with the given files, photos/p1.jpg.
struct Session {
    // dir is declared first so it exists before csv and wavs are built from it, since members
    // initialise in declaration order.
    TempDir dir;
    std::string csv = (dir / "session.csv").string();
    std::string wavs = (dir / "wavs").string();

    // The header row is prepended to the given rows. Every listed take gets the same generated
    // audio, and photos/p1.jpg always exists.
    explicit Session(const std::string& rows, const std::vector<std::string>& files = {"take1.wav"}) {
        testsupport::write_file(dir / "session.csv", csv_header + rows);
        fs::create_directories(dir / "wavs");
        fs::create_directories(dir / "photos");
        testsupport::write_file(dir / "photos" / "p1.jpg", "\xFF\xD8 jpeg");
        for (const auto& f : files) testsupport::write_wav(dir / "wavs" / f, testsupport::pcm_chunks(48000, 1, 480));
    }
    // photos_dir and output_folder stay unset. The batch test shows photos are then found beside
    // the CSV and outputs go beside the takes.
    EmbedSettings settings() const {
        EmbedSettings s;
        s.csv_path = csv;
        s.wav_folder = wavs;
        s.fps = 25;
        return s;
    }
};

// One take with two markers, the first carrying a comment, and a photo that exists, so its output
// gets cue, adtl and id3 chunks.
const char* take1_row = "take1.wav,AMBIENCE,FOREST,AMBFORST,Birds,JD,Bird@00:00:00:10[near];Plane@00:00:00:20,p1.jpg\n";

// UsedPaths records the names handed out in this run, lower-cased, and files already on disk also
// count as taken. Numbering starts at _002. NEW.wav collides with both new.wav and new_002.wav, so
// it gets _003.
TEST(DedupOutputPath, NumbersTakenNames) {
    TempDir dir;
    testsupport::write_file(dir / "take1.wav", "x");
    testsupport::write_file(dir / "TAKE2.WAV", "x");
    const std::string d = dir.path().string();
    embed::UsedPaths used;
    EXPECT_EQ(embed::dedup_output_path(d + "/new.wav", used), d + "/new.wav");
    EXPECT_EQ(embed::dedup_output_path(d + "/new.wav", used), d + "/new_002.wav");
    EXPECT_EQ(embed::dedup_output_path(d + "/NEW.wav", used), d + "/NEW_003.wav");  // the set is lower-cased
    EXPECT_EQ(embed::dedup_output_path(d + "/take1.wav", used), d + "/take1_002.wav");
    EXPECT_EQ(embed::dedup_output_path(d + "/TAKE2.WAV", used), d + "/TAKE2_002.WAV");
    EXPECT_EQ(embed::dedup_output_path(d + "/plain", used), d + "/plain");
    EXPECT_EQ(embed::dedup_output_path(d + "/plain", used), d + "/plain_002.");
    embed::UsedPaths many;
    // Marks x.wav and every number from 002 to 999 as taken, so the next free number needs four
    // digits: x_1000.wav.
    for (int i = 2; i <= 999; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/x_%03d.wav", i);
        many.insert(support::unicode::to_lower(d + name));
    }
    many.insert(support::unicode::to_lower(d + "/x.wav"));
    EXPECT_EQ(embed::dedup_output_path(d + "/x.wav", many), d + "/x_1000.wav");
}

// A dangling link holds its name: the no-replace write would refuse it, so the next number is
// chosen instead.
TEST(DedupOutputPath, ADanglingLinkTakesItsName) {
    TempDir dir;
    // Both links point at a missing target, so the paths do not exist as files, yet gone.wav and
    // gone_002.wav must both be skipped.
    fs::create_symlink(dir / "nowhere", dir / "gone.wav");
    fs::create_symlink(dir / "nowhere", dir / "gone_002.wav");
    const std::string d = dir.path().string();
    embed::UsedPaths used;
    EXPECT_EQ(embed::dedup_output_path(d + "/gone.wav", used), d + "/gone_003.wav");
}

// other.wav has no CSV row and is listed as no match under its own path. take1.wav is embedded
// into take1_002.wav because the source's own name is taken, and the source stays unchanged.
TEST(EmbedAll, WritesBesideTheSourceUnderANumberedName) {
    Session s(take1_row, {"take1.wav", "other.wav"});
    const std::string before = testsupport::read_file(s.wavs + "/take1.wav");
    auto list = embed::embed_all(s.settings());
    ASSERT_EQ(list.size(), 2u);
    // MatchResult fields in order: shown filename, path written or found, marker count, whether a
    // CSV row matched, status, and the CSV key.
    EXPECT_EQ(list[0], (MatchResult{"other.wav", s.wavs + "/other.wav", 0, false, MatchStatus::no_match(), {}}));
    EXPECT_EQ(list[1],
              (MatchResult{"take1.wav", s.wavs + "/take1_002.wav", 2, true, MatchStatus::embedded(), "take1.wav"}));
    EXPECT_EQ(testsupport::read_file(s.wavs + "/take1.wav"), before);
    // The photos folder beside the CSV is used: the cover is there.
    EXPECT_EQ(embedtest::ids_of(s.wavs + "/take1_002.wav"),
              (std::vector<std::string>{"fmt ", "bext", "iXML", "LIST/INFO", "cue ", "LIST/adtl", "data", "id3 "}));
    // The run's import CSV is written beside the outputs.
    EXPECT_TRUE(fs::exists(s.wavs + "/soundminer_import.csv"));

    // A second run takes the next number and lists the first output as unmatched.
    list = embed::embed_all(s.settings());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].filename, "take1.wav");
    EXPECT_EQ(list[1].wav_path, s.wavs + "/take1_003.wav");
    EXPECT_EQ(list[2].filename, "take1_002.wav");
    EXPECT_EQ(list[2].status, MatchStatus::no_match());
}

// With rename_files, takes that have a CatID get the UCS name. take1 and take2 share metadata and
// therefore a name, so one of them gets _002; which one is not relied on, hence the sort. take3
// has no CatID and keeps its source name.
TEST(EmbedAll, OutputFolderIsCreatedAndFilledWithRenamedFiles) {
    Session s(std::string(take1_row) + "take2.wav,AMBIENCE,FOREST,AMBFORST,Birds,JD,,\n" +
                  "take3.wav,AMBIENCE,FOREST,,NoCat,JD,,\n",
              {"take1.wav", "take2.wav", "take3.wav"});
    EmbedSettings st = s.settings();
    st.output_folder = (s.dir / "out" / "deeper").string();
    st.rename_files = true;
    // Folded into the import CSV name with each non-alphanumeric character turned to '_': "Forest
    // Walk #3" gives Forest_Walk__3, because the second space and the '#' each become one
    // underscore.
    st.session_name = "Forest Walk #3";
    auto list = embed::embed_all(st);
    ASSERT_EQ(list.size(), 3u);
    std::string ucs = list[0].filename;
    EXPECT_EQ(list[1].filename, ucs) << "both takes share the UCS name";
    EXPECT_EQ(list[2].filename, "take3.wav") << "no CatID: the source name stays";
    std::vector<std::string> paths{list[0].wav_path, list[1].wav_path};
    std::sort(paths.begin(), paths.end());
    std::string stem = ucs.substr(0, ucs.size() - 4);
    EXPECT_EQ(paths, (std::vector<std::string>{*st.output_folder + "/" + ucs, *st.output_folder + "/" + stem + "_002.wav"}));
    EXPECT_EQ(list[2].wav_path, *st.output_folder + "/take3.wav");
    std::string sm = testsupport::read_file(*st.output_folder + "/soundminer_import_Forest_Walk__3.csv");
    // Four newline-ended lines, one more than the number of takes.
    EXPECT_EQ(std::count(sm.begin(), sm.end(), '\n'), 4);
}

// The output folder is created even though no take matches, and it stays empty: no import CSV is
// written.
TEST(EmbedAll, NoMatchStillCreatesTheOutputFolderButNoCsv) {
    Session s("nothing.wav,A,B,C,D,E,,\n");
    EmbedSettings st = s.settings();
    st.output_folder = (s.dir / "out").string();
    auto list = embed::embed_all(st);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].status, MatchStatus::no_match());
    EXPECT_TRUE(fs::is_directory(s.dir / "out"));
    EXPECT_TRUE(fs::is_empty(s.dir / "out"));
}

// A failing take is reported with its error in the status while the rest of the run continues. Its
// has_metadata is true because the CSV row matched, and its marker count is 0. A missing CSV or an
// impossible output folder throws for the whole run. A missing WAV folder yields an empty list and
// no import CSV.
TEST(EmbedAll, RunFailuresAndFileFailures) {
    Session s(std::string(take1_row) + "bad.wav,A,B,C,D,E,,\n", {"take1.wav"});
    testsupport::write_file(s.wavs + "/bad.wav", "not riff at all");
    auto list = embed::embed_all(s.settings());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (MatchResult{"bad.wav", s.wavs + "/bad.wav", 0, true,
                                    MatchStatus::failed("Not a RIFF file: " + s.wavs + "/bad.wav"), "bad.wav"}));
    EXPECT_EQ(list[1].status, MatchStatus::embedded());
    EXPECT_EQ(testsupport::read_file(s.wavs + "/bad.wav"), "not riff at all");

    EmbedSettings missing_csv = s.settings();
    missing_csv.csv_path = (s.dir / "none.csv").string();
    EXPECT_THROW(embed::embed_all(missing_csv), support::Error);

    EmbedSettings under_file = s.settings();
    // A path under the CSV file cannot become a folder, and the run reports that as a thrown error
    // rather than as per-take results.
    under_file.output_folder = s.csv + "/out";
    try {
        embed::embed_all(under_file);
        ADD_FAILURE() << "output folder under a file";
    } catch (const support::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Not a directory (os error 20)");
    }

    EmbedSettings no_folder = s.settings();
    no_folder.wav_folder = (s.dir / "absent").string();
    EXPECT_TRUE(embed::embed_all(no_folder).empty());
    EXPECT_FALSE(fs::exists(s.dir / "absent" / "soundminer_import.csv"));
}

// The lookup ignores case: TAKE1.wav finds the row keyed take1.wav and the file Take1.WAV, which
// is rewritten in place.
TEST(EmbedSingle, RewritesInPlaceOrFailsWithItsMessage) {
    Session s(take1_row, {"Take1.WAV"});
    EmbedSettings st = s.settings();
    st.photos_dir = (s.dir / "nowhere").string();  // used as given, even when missing
    MatchResult r = embed::embed_single(st, "TAKE1.wav");
    EXPECT_EQ(r, (MatchResult{"TAKE1.wav", s.wavs + "/Take1.WAV", 2, true, MatchStatus::embedded(), "take1.wav"}));
    // The photos folder is missing, so no id3 is written and data ends the file.
    EXPECT_EQ(embedtest::ids_of(s.wavs + "/Take1.WAV").back(), "data");
    // The folder's first entry still has the original spelling, so the in-place rewrite did not
    // rename the take.
    EXPECT_EQ(fs::directory_iterator(s.wavs)->path().filename(), "Take1.WAV");

    try {
        embed::embed_single(st, "Missing.wav");
        ADD_FAILURE();
    } catch (const support::Error& e) {
        EXPECT_EQ(std::string(e.what()), "No CSV entry for: Missing.wav");
    }
    // s2 has the CSV row but no take file.
    Session s2(take1_row, {});
    try {
        embed::embed_single(s2.settings(), "take1.wav");
        ADD_FAILURE();
    } catch (const support::Error& e) {
        EXPECT_EQ(std::string(e.what()), "WAV not found: take1.wav");
    }
}

// take1_002.wav and take1_003.wav are taken, so the re-embed writes take1_004.wav. It removes the
// source and leaves the other files alone.
TEST(ReEmbed, MovesTheTakeToAFreshFile) {
    Session s("", {"take1.wav", "take1_003.wav"});
    const std::string src = s.wavs + "/take1.wav";
    testsupport::write_file(s.wavs + "/take1_002.wav", "taken");
    FileMetadata meta = embedtest::sample_meta();
    auto r = embed::re_embed_single(src, meta, std::nullopt, 25, MetadataStrategy::Replace, false);
    EXPECT_EQ(r, (embed::ReEmbedResult{"take1_004.wav", s.wavs + "/take1_004.wav"}));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(testsupport::read_file(s.wavs + "/take1_002.wav"), "taken");
    // Re-embedding a numbered file appends a number to its full stem, so take1_004 becomes
    // take1_004_002 rather than take1_005.
    r = embed::re_embed_single(r.wav_path, meta, std::nullopt, 25, MetadataStrategy::Replace, false);
    EXPECT_EQ(r.filename, "take1_004_002.wav");
}

// The source's name is the UCS name lower-cased. Although only case differs, the rename counts
// that name as taken and picks _002, then removes the source.
TEST(ReEmbed, RenameDifferingOnlyInCaseTakesTheNextNumber) {
    FileMetadata meta = embedtest::sample_meta();
    std::string ucs = *embed::build_ucs_filename(meta);
    std::string lower = ucs;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The UCS name must contain an upper-case letter, or the two names would be identical.
    ASSERT_NE(lower, ucs);
    Session s("", {lower});
    auto r = embed::re_embed_single(s.wavs + "/" + lower, meta, std::nullopt, 25, MetadataStrategy::Merge, true);
    EXPECT_EQ(r.filename, ucs.substr(0, ucs.size() - 4) + "_002.wav");
    EXPECT_FALSE(fs::exists(s.wavs + "/" + lower));
}

// A four-byte file fails to parse. The source must survive and no numbered output may be left
// behind.
TEST(ReEmbed, AFailedEmbedKeepsTheSource) {
    Session s("", {});
    testsupport::write_file(s.wavs + "/take1.wav", "RIFF");
    EXPECT_THROW(embed::re_embed_single(s.wavs + "/take1.wav", embedtest::sample_meta(), std::nullopt, 25,
                                        MetadataStrategy::Merge, false),
                 support::Error);
    EXPECT_EQ(testsupport::read_file(s.wavs + "/take1.wav"), "RIFF");
    EXPECT_FALSE(fs::exists(s.wavs + "/take1_002.wav"));
}

// Returns the body of the first data chunk, or "(none)" so a file without one compares unequal to
// real audio.
std::string audio_of(const std::string& path) {
    for (const auto& c : riff::read_riff(path))
        if (c.is("data")) return embedtest::body_of(c);
    return "(none)";
}

// ---- what a killed write leaves ----

// Each flow clears the folder it writes into of the temporary files that killed writes left,
// and nothing else: a write still running (its writer holds the lock), links, folders, names
// that only look alike, and the folders it does not write.
TEST(EmbedLeftovers, AKilledWritesTemporaryGoesAndNothingElse) {
    struct Case {
        const char* flow;
        bool into_output;  // the run writes into its output folder, else beside the takes
    };
    // Batch, single and re-embed flows, with and without an output folder. Re-embed always writes
    // beside the take.
    const Case cases[] = {{"batch into an output folder", true}, {"batch beside the takes", false},
                          {"single embed", false}, {"single embed into an output folder", true},
                          {"re-embed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flow);
        Session s(take1_row);
        // written is the folder the flow writes into. other is never written, so its temporaries
        // must stay.
        const fs::path written = c.into_output ? s.dir / "out" : fs::path(s.wavs), other = s.dir / "elsewhere";
        fs::create_directories(written);
        fs::create_directories(other);
        // Stale temporaries are a file name followed by the suffix, one of them with an upper-case
        // extension. Kept names only contain the suffix, carry text after it, or are the bare
        // suffix.
        const std::vector<fs::path> stale = {written / "take9.wav.velquora_tmp", written / "x.WAV.velquora_tmp"};
        std::vector<fs::path> kept = {written / "notes.velquora_tmp.txt", written / "take9.wav.velquora_tmpx",
                                      written / ".velquora_tmp", other / "take8.wav.velquora_tmp"};
        // With an output folder, the takes' own folder is not written, so a temporary there must
        // stay.
        if (c.into_output) kept.push_back(fs::path(s.wavs) / "take7.wav.velquora_tmp");
        for (const auto& p : stale) testsupport::write_file(p, std::string(1000, 'x'));
        for (const auto& p : kept) testsupport::write_file(p, "x");
        testsupport::write_file(s.dir / "target.txt", "pointed at");
        // A link and a folder named like temporaries are not regular files: neither may be
        // removed, and the link's target must stay untouched.
        fs::create_symlink(s.dir / "target.txt", written / "link.wav.velquora_tmp");
        fs::create_directory(written / "folder.velquora_tmp");
        // A write at work in that folder, as another process's would be: its temporary is locked.
        support::files::AtomicWriter live((written / "live.wav").string(),
                                          {.temp = {"live.wav", std::string(riff::temp_suffix), false}});
        // The writer stays open through the flow, so its temporary is held while the sweep runs.
        // It must survive and still commit afterwards.
        live.write("live");

        EmbedSettings st = s.settings();
        if (c.into_output) st.output_folder = written.string();
        const std::string flow = c.flow;
        // The flow is chosen from the prefix of the case's description.
        if (flow.starts_with("batch")) {
            ASSERT_EQ(embed::embed_all(st).at(0).status, MatchStatus::embedded());
        } else if (flow.starts_with("single")) {
            EXPECT_EQ(embed::embed_single(st, "take1.wav").status, MatchStatus::embedded());
        } else {
            embed::re_embed_single(s.wavs + "/take1.wav", embedtest::sample_meta(), std::nullopt, 25,
                                   MetadataStrategy::Merge, false);
        }
        for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
        for (const auto& p : kept) EXPECT_EQ(testsupport::read_file(p), "x") << p;
        EXPECT_TRUE(fs::is_symlink(written / "link.wav.velquora_tmp"));
        EXPECT_EQ(testsupport::read_file(s.dir / "target.txt"), "pointed at");
        EXPECT_TRUE(fs::is_directory(written / "folder.velquora_tmp"));
        EXPECT_TRUE(fs::exists(written / "live.wav.velquora_tmp"));
        // The no-replace commit succeeds, so the sweep neither removed the temporary nor put
        // anything at live.wav.
        EXPECT_TRUE(live.commit(support::files::Replace::no));
        EXPECT_EQ(testsupport::read_file(written / "live.wav"), "live");
    }
}

// A take whose own name looks like a temporary is read, never swept away first.
TEST(EmbedLeftovers, AReEmbedKeepsASourceNamedLikeATemporary) {
    // The take's own name ends with the temporary suffix. The re-embed reads it as the source, and
    // its audio reaches the output intact.
    Session s("", {"take.velquora_tmp"});
    const std::string src = s.wavs + "/take.velquora_tmp";
    const std::string audio = audio_of(src);
    auto r = embed::re_embed_single(src, embedtest::sample_meta(), std::nullopt, 25, MetadataStrategy::Merge, false);
    EXPECT_EQ(audio_of(r.wav_path), audio);
}

// Each call gets a fresh ManagedState. If dispatch returns no value, the test fails and an
// unresolved, empty reply is returned.
lib::Reply call(const std::string& name, const support::json::Value& args) {
    lib::ManagedState state;
    auto r = lib::dispatch(name, args, state);
    EXPECT_TRUE(r.has_value());
    return r.value_or(lib::Reply{false, ""});
}

// Records sent with the command replace the CSV rows whose keys they match. The key is compared
// lower-cased, so TAKE1.WAV edits take1.wav. A record with no CSV row adds no entry, and take2
// keeps its CSV values.
TEST(EmbedCommands, EmbedAllWritesTheRecordsTheInterfaceHolds) {
    Session s(std::string(take1_row) + "take2.wav,AMBIENCE,FOREST,AMBFORST,Wind,JD,,\n", {"take1.wav", "take2.wav"});
    FileMetadata edited = csv_parser::parse(s.csv).at("take1.wav");
    edited.recorder_filename = "TAKE1.WAV";  // keyed like the CSV: lower-cased
    edited.recordist = "Kim Takes";
    edited.cat_id = "RAINHvy";
    FileMetadata stranger = edited;
    stranger.recorder_filename = "nowhere.wav";
    support::json::Value records = support::json::Value::array();
    records.push_back(to_json(edited));
    records.push_back(to_json(stranger));
    auto r = call("embed_all", {{"settings", {{"csv_path", s.csv}, {"wav_folder", s.wavs}, {"fps", 25},
                                              {"rename_files", true}}},
                                {"records", records}});
    ASSERT_TRUE(r.resolved) << r.json;
    auto list = support::json::Value::parse(r.json);
    ASSERT_EQ(list.size(), 2u) << "a record without a CSV row adds nothing";
    // Output order is not relied on; csv_key tells which entry is take1.
    bool first_is_take1 = list[0]["csv_key"] == "take1.wav";
    std::string t1 = list[first_is_take1 ? 0 : 1]["wav_path"], t2 = list[first_is_take1 ? 1 : 0]["wav_path"];
    // With rename_files, the edited CatID appears in the new file name.
    EXPECT_NE(fs::path(t1).filename().string().find("RAINHvy"), std::string::npos) << t1;
    EXPECT_NE(testsupport::read_file(t1).find("Kim Takes"), std::string::npos);
    EXPECT_EQ(testsupport::read_file(t2).find("Kim Takes"), std::string::npos);
    EXPECT_NE(testsupport::read_file(t2).find("JD"), std::string::npos) << "unedited rows come from the CSV";

    // A records value that is not an array is refused, with an error naming the argument and the
    // command.
    r = call("embed_all", {{"settings", {{"csv_path", s.csv}, {"wav_folder", s.wavs}, {"fps", 25}}}, {"records", 5}});
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.json.rfind("\"invalid args `records` for command `embed_all`: ", 0), 0u) << r.json;
}

// Replies are JSON text: a result list for embed_all, a filename and path for re_embed, and a JSON
// string holding the error whenever resolved is false.
TEST(EmbedCommands, DecodeTheirArgumentsAndAnswerJson) {
    Session s(take1_row);
    auto r = call("embed_all", {{"settings", {{"csv_path", s.csv}, {"wav_folder", s.wavs}, {"fps", 25}}}});
    EXPECT_TRUE(r.resolved) << r.json;
    EXPECT_EQ(r.json, "[{\"filename\":\"take1.wav\",\"wav_path\":\"" + s.wavs +
                          "/take1_002.wav\",\"marker_count\":2,\"has_metadata\":true,\"status\":\"Embedded\","
                          "\"csv_key\":\"take1.wav\"}]");

    support::json::Value meta = to_json(embedtest::sample_meta());
    // photosDir may be null. Re-embedding take1_002.wav without renaming gives take1_002_002.wav.
    r = call("re_embed", {{"meta", meta}, {"wavPath", s.wavs + "/take1_002.wav"}, {"fps", 24}, {"photosDir", nullptr},
                          {"metadataStrategy", "Replace"}, {"renameFiles", false}});
    EXPECT_TRUE(r.resolved) << r.json;
    EXPECT_EQ(r.json, "{\"filename\":\"take1_002_002.wav\",\"wav_path\":\"" + s.wavs + "/take1_002_002.wav\"}");

    // metadataStrategy is required, and leaving it out fails argument decoding.
    r = call("re_embed", {{"meta", meta}, {"wavPath", s.wavs + "/take1.wav"}, {"fps", 24}, {"renameFiles", false}});
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.json, "\"invalid args `metadataStrategy` for command `re_embed`: command re_embed missing required "
                      "key metadataStrategy\"");
    // fps sent as a string fails decoding, and the take stays where it was on disk.
    r = call("re_embed", {{"meta", meta}, {"wavPath", s.wavs + "/take1.wav"}, {"fps", "24"}});
    EXPECT_FALSE(r.resolved);
    EXPECT_TRUE(fs::exists(s.wavs + "/take1.wav"));

    r = call("embed_single", {{"settings", {{"csv_path", s.csv}, {"wav_folder", s.wavs}, {"fps", 25}}},
                              {"filename", "nope.wav"}});
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.json, "\"No CSV entry for: nope.wav\"");
}


// ---- takes whose names are not UTF-8 ----
// The match list shows such a name with U+FFFD ("\xef\xbf\xbd"): the batch embeds the file its
// walk found; a call that has only the text finds the one file that text shows, and refuses a
// text that two files show.

TEST(EmbedNamesNotUtf8, TheFileFoundIsTheFileEmbedded) {
    // The CSV row is keyed by the shown name, while the file on disk has a lone byte that is not
    // UTF-8. The batch reports the shown name and path but writes the output under the real bytes,
    // as the audio comparison shows.
    Session s("caf\xef\xbf\xbd.wav,AMBIENCE,FOREST,AMBFORST,Birds,JD,,\n", {"caf\xe9.wav"});
    auto list = embed::embed_all(s.settings());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].status, MatchStatus::embedded()) << list[0].status.error;
    EXPECT_EQ(list[0].filename, "caf\xef\xbf\xbd.wav");
    EXPECT_EQ(list[0].wav_path, s.wavs + "/caf\xef\xbf\xbd_002.wav");
    EXPECT_EQ(audio_of(s.wavs + "/caf\xe9_002.wav"), audio_of(s.wavs + "/caf\xe9.wav"));

    // The single embed by the name as shown rewrites that take in place.
    MatchResult one = embed::embed_single(s.settings(), "caf\xef\xbf\xbd.wav");
    EXPECT_EQ(one.status, MatchStatus::embedded());
    EXPECT_EQ(one.wav_path, s.wavs + "/caf\xef\xbf\xbd.wav");
    // After the in-place rewrite, bext is the second chunk, right after fmt.
    EXPECT_EQ(embedtest::ids_of(s.wavs + "/caf\xe9.wav").at(1), "bext");
}

// The caf take resolves from its shown name alone, for get_waveform and re_embed alike. The two
// bad files display the same text, so both calls refuse that text with the ambiguity message and
// neither file changes.
TEST(EmbedNamesNotUtf8, ATextNamesOneFileOrIsRefused) {
    TempDir dir;
    const std::string d = dir.path().string(), shown = "\xef\xbf\xbd";
    testsupport::write_wav(dir / "caf\xe9.wav", testsupport::pcm_chunks(8000, 1, 300));
    testsupport::write_wav(dir / "bad\xff.wav", testsupport::pcm_chunks(8000, 1, 400));
    testsupport::write_wav(dir / ("bad" + shown + ".wav"), testsupport::pcm_chunks(8000, 1, 500));
    const std::string before_ff = testsupport::read_file(dir / "bad\xff.wav");
    const std::string before_fffd = testsupport::read_file(dir / ("bad" + shown + ".wav"));
    const FileMetadata meta = embedtest::sample_meta();

    EXPECT_EQ(embed::get_waveform(d + "/caf" + shown + ".wav").total_samples, 300u);
    const std::string caf_audio = audio_of(d + "/caf\xe9.wav");
    auto r = embed::re_embed_single(d + "/caf" + shown + ".wav", meta, std::nullopt, 25, MetadataStrategy::Merge, false);
    EXPECT_EQ(r, (embed::ReEmbedResult{"caf" + shown + "_002.wav", d + "/caf" + shown + "_002.wav"}));
    EXPECT_EQ(audio_of(d + "/caf\xe9_002.wav"), caf_audio);
    // The re-embed moved the take: the source with the real byte is gone, and the output carries
    // its audio.
    EXPECT_FALSE(fs::exists(dir / "caf\xe9.wav"));

    const std::string ambiguous = "Ambiguous name " + d + "/bad" + shown + ".wav: 2 entries of " + d +
                                  " read as this name (they differ only in bytes that are not UTF-8)";
    EXPECT_EQ(testsupport::error_of([&] {
                  embed::re_embed_single(d + "/bad" + shown + ".wav", meta, std::nullopt, 25, MetadataStrategy::Merge, false);
              }),
              ambiguous);
    EXPECT_EQ(testsupport::error_of([&] { embed::get_waveform(d + "/bad" + shown + ".wav"); }), ambiguous);
    EXPECT_EQ(testsupport::read_file(dir / "bad\xff.wav"), before_ff);
    EXPECT_EQ(testsupport::read_file(dir / ("bad" + shown + ".wav")), before_fffd);
    // Three entries remain: the moved caf take and both untouched bad files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

}  // namespace
