/*
 * Tests embed_single_file, resolve_photo_path and file_date_or_today on WAV files built in
 * temporary folders. The parameterised StrategyTest builds a source from short tokens through
 * old_chunk and source_of, embeds it under one MetadataStrategy, and compares the output's chunk
 * order, each chunk labelled old or new, with the expected list. It also checks that the source
 * bytes never change. The other tests cover the sample rate used for markers, byte-exact copying
 * of audio, in-place rewrites, rejected sources, unwritable targets, photo lookup and the
 * local-time date of a file.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <cctype>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "embed/embed.hpp"
#include "embed_test_util.hpp"

namespace fs = std::filesystem;
using embedtest::old_new;
using embedtest::sample_meta;
using testsupport::Chunk;
using testsupport::TempDir;

namespace {

// Formats the current time as YYYY-MM-DD in the local zone, the shape file_date_or_today returns,
// so the missing-file fallback can be compared with it.
std::string today_local() {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Sets TZ for one scope.
class ScopedTz {
public:
    // Saves any existing TZ before overwriting it. tzset makes the C library's local-time calls,
    // localtime_r included, pick up the new zone before the next date is computed.
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Restores the saved TZ, or removes TZ when none was set, then calls tzset again so later code
    // sees the zone it started with.
    ~ScopedTz() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty when TZ was unset at construction, which tells the destructor to unset rather than
    // restore.
    std::optional<std::string> old_;
};


// Distinct old bodies so each written chunk can be told old or new.
Chunk old_chunk(const std::string& token) {
    // Each token maps to a chunk id and a body. "fmt4" is a fmt chunk with only four body bytes;
    // the tests below show it is copied but never used as the format, and a source with only that
    // fmt is rejected. An unknown token becomes a chunk whose id is the token and whose body is
    // "foreign:" plus the token, so "JUNK" and "abcd" build foreign chunks.
    if (token == "fmt") return {"fmt ", testsupport::fmt_body(1, 48000, 16)};
    if (token == "fmt4") return {"fmt ", std::string("\x01\x00\x01\x00", 4)};
    if (token == "data") return {"data", testsupport::sine_pcm16(48000, 1, 480)};
    if (token == "bext") return {"bext", std::string(602, 'o')};
    if (token == "iXML") return {"iXML", "<BWFXML><OLD/></BWFXML>"};
    if (token == "INFO") return {"LIST", std::string("INFOINAM\x04\x00\x00\x00old\x00", 16)};
    if (token == "adtl") return {"LIST", std::string("adtllabl\x08\x00\x00\x00\x01\x00\x00\x00old\x00", 20)};
    if (token == "cue") return {"cue ", std::string("\x01\x00\x00\x00", 4) + std::string(24, '\x07')};
    if (token == "id3") return {"id3 ", "ID3old-tag"};
    if (token == "ID3") return {"ID3 ", "ID3OLD-TAG"};
    return {token, "foreign:" + token};
}

// Keeps token order, so the token list is also the chunk order of the written source file.
std::vector<Chunk> source_of(const std::vector<std::string>& tokens) {
    std::vector<Chunk> out;
    for (const auto& t : tokens) out.push_back(old_chunk(t));
    return out;
}

// One row of the strategy table. what doubles as the test name, source lists old_chunk tokens,
// markers adds two markers to the metadata, and expected lists the output chunks in file order as
// old_new labels them.
struct StrategyCase {
    const char* what;
    std::vector<std::string> source;
    MetadataStrategy strategy;
    bool markers;
    const char* photo;  // photo_filename; "p1.jpg" exists in the photos folder
    std::vector<std::string> expected;
};

// Shown in test listings in place of the raw bytes.
void PrintTo(const StrategyCase& c, std::ostream* os) { *os << '"' << c.what << '"'; }

class StrategyTest : public ::testing::TestWithParam<StrategyCase> {};

TEST_P(StrategyTest, WritesTheFiveGroupsInOrder) {
    const StrategyCase& c = GetParam();
    TempDir dir;
    // Only this folder is passed as the photo search folder, so "p1.jpg" resolves and any other
    // photo name does not.
    fs::create_directory(dir / "photos");
    testsupport::write_file(dir / "photos" / "p1.jpg", "\xFF\xD8\xFF jpeg bytes");
    auto src = source_of(c.source);
    testsupport::write_wav(dir / "in.wav", src);
    // Snapshot of the source bytes, compared after embedding to prove the input file is only read.
    const std::string before = testsupport::read_file(dir / "in.wav");

    FileMetadata meta = sample_meta();
    // Two markers, one with a comment, so strategies that write markers produce new cue and adtl
    // chunks.
    if (c.markers) meta.markers = {{"Bird", "00:00:00:10", ""}, {"Plane", "00:00:00:20", "far"}};
    meta.photo_filename = c.photo;
    embed::embed_single_file((dir / "in.wav").string(), meta, (dir / "out.wav").string(),
                             (dir / "photos").string(), 25.0, c.strategy);

    // The whole chunk list is compared, so a chunk that is missing, extra or out of place fails
    // the case.
    EXPECT_EQ(old_new(src, dir / "out.wav"), c.expected) << c.what;
    EXPECT_EQ(testsupport::read_file(dir / "in.wav"), before) << "the source is only read";
}

// Short aliases keep each table row to a few lines.
const MetadataStrategy R = MetadataStrategy::Replace, M = MetadataStrategy::Merge, A = MetadataStrategy::AppendOnly;

// Across the cases, the output has fmt chunks first, then bext, iXML and LIST/INFO, then cue and
// LIST/adtl, then data, then id3 and foreign chunks in source order. Replace and Merge write new
// bext, iXML and INFO. AppendOnly keeps existing bext, iXML, LIST and cue chunks and adds new ones
// only where none exist. Any old LIST blocks a new INFO. An old adtl without a cue still gets a
// new cue and adtl beside it.
INSTANTIATE_TEST_SUITE_P(
    Embed, StrategyTest,
    ::testing::Values(
        StrategyCase{"replace drops the old INFO", {"fmt", "INFO", "data"}, R, false, "",
                     {"old fmt ", "new bext", "new iXML", "new LIST/INFO", "old data"}},
        StrategyCase{"foreign chunks go last, in their order",
                     {"JUNK", "fmt", "abcd", "data"}, M, false, "p1.jpg",
                     {"old fmt ", "new bext", "new iXML", "new LIST/INFO", "old data", "new id3 ", "old JUNK",
                      "old abcd"}},
        StrategyCase{"both fmt chunks first", {"fmt4", "fmt", "data"}, R, true, "",
                     {"old fmt ", "old fmt ", "new bext", "new iXML", "new LIST/INFO", "new cue ", "new LIST/adtl",
                      "old data"}},
        StrategyCase{"merge without markers keeps old cue and adtl", {"fmt", "INFO", "cue", "adtl", "data"}, M,
                     false, "",
                     {"old fmt ", "new bext", "new iXML", "new LIST/INFO", "old cue ", "old LIST/adtl", "old data"}},
        StrategyCase{"merge without markers and no cue drops adtl", {"fmt", "adtl", "data"}, M, false, "",
                     {"old fmt ", "new bext", "new iXML", "new LIST/INFO", "old data"}},
        StrategyCase{"merge with markers writes only new markers", {"fmt", "cue", "adtl", "data"}, M, true, "",
                     {"old fmt ", "new bext", "new iXML", "new LIST/INFO", "new cue ", "new LIST/adtl", "old data"}},
        StrategyCase{"replace with markers writes only new markers", {"fmt", "cue", "adtl", "data"}, R, true, "",
                     {"old fmt ", "new bext", "new iXML", "new LIST/INFO", "new cue ", "new LIST/adtl", "old data"}},
        StrategyCase{"append keeps bext and iXML, adds the rest", {"fmt", "bext", "iXML", "data"}, A, true, "",
                     {"old fmt ", "old bext", "old iXML", "new LIST/INFO", "new cue ", "new LIST/adtl", "old data"}},
        StrategyCase{"append keeps an old ID3 under its id", {"fmt", "data", "ID3"}, A, false, "p1.jpg",
                     {"old fmt ", "new bext", "new iXML", "new LIST/INFO", "old data", "old ID3 "}},
        StrategyCase{"replace drops id3 when the photo is missing", {"fmt", "data", "id3"}, R, false, "gone.jpg",
                     {"old fmt ", "new bext", "new iXML", "new LIST/INFO", "old data"}},
        StrategyCase{"append adds id3 when there is none", {"fmt", "data"}, A, false, "p1.jpg",
                     {"old fmt ", "new bext", "new iXML", "new LIST/INFO", "old data", "new id3 "}},
        StrategyCase{"append: any LIST blocks INFO, old adtl without cue doubles",
                     {"fmt", "adtl", "data"}, A, true, "",
                     {"old fmt ", "new bext", "new iXML", "old LIST/adtl", "new cue ", "new LIST/adtl", "old data"}},
        StrategyCase{"append keeps every old LIST and cue", {"fmt", "INFO", "cue", "adtl", "data", "id3"}, A, true,
                     "p1.jpg",
                     {"old fmt ", "new bext", "new iXML", "old LIST/INFO", "old LIST/adtl", "old cue ", "old data",
                      "old id3 "}}),
    // Test names from the case's description: letters and digits only.
    [](const ::testing::TestParamInfo<StrategyCase>& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so every other
        // character becomes '_'. The index suffix keeps names distinct even if two descriptions
        // fold to the same text.
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name + "_" + std::to_string(info.index);
    });

// The source has a four-byte fmt chunk before a full one at 44100 Hz. The marker at 00:00:01:00 is
// one second in, which at 44100 Hz is 44100 samples. Finding that value in the cue body shows the
// rate came from the second fmt chunk, not the first.
TEST(EmbedSingleFile, SampleRateComesFromTheFirstFmtOfEightBytes) {
    TempDir dir;
    std::vector<Chunk> src = {old_chunk("fmt4"), {"fmt ", testsupport::fmt_body(1, 44100, 16)}, old_chunk("data")};
    testsupport::write_wav(dir / "in.wav", src);
    FileMetadata meta = sample_meta();
    meta.markers = {{"One", "00:00:01:00", ""}};
    embed::embed_single_file((dir / "in.wav").string(), meta, (dir / "out.wav").string(), std::nullopt, 25.0,
                             MetadataStrategy::Replace);
    for (const auto& c : riff::read_riff((dir / "out.wav").string()))
        if (c.is("cue ")) {
            std::string body = embedtest::body_of(c);
            EXPECT_NE(body.find(std::string("\x44\xAC\x00\x00", 4)), std::string::npos) << "one second at 44100 Hz";
        }
}

// The data body is 48001 stereo frames plus one extra byte, so its length is odd and needs a RIFF
// pad byte in the file. Both fmt and data must still read back equal to the source bodies.
TEST(EmbedSingleFile, AudioBytesAreCopiedUnchanged) {
    TempDir dir;
    std::vector<Chunk> src = {{"fmt ", testsupport::fmt_body(2, 48000, 16)},
                              {"data", testsupport::sine_pcm16(48000, 2, 48001) + "x"}};  // odd length
    testsupport::write_wav(dir / "in.wav", src);
    embed::embed_single_file((dir / "in.wav").string(), sample_meta(), (dir / "out.wav").string(), std::nullopt,
                             25.0, MetadataStrategy::Merge);
    for (const auto& c : riff::read_riff((dir / "out.wav").string())) {
        if (c.is("fmt ")) {
            EXPECT_EQ(embedtest::body_of(c), src[0].body);
        }
        if (c.is("data")) {
            EXPECT_EQ(embedtest::body_of(c), src[1].body);
        }
    }
}

// Passing the same path as source and output rewrites the file in place. The new chunk order is
// checked, and the temporary beside the target must be gone afterwards.
TEST(EmbedSingleFile, OutputEqualToSourceReplacesItInPlace) {
    TempDir dir;
    testsupport::write_wav(dir / "take.wav", source_of({"fmt", "data"}));
    std::string p = (dir / "take.wav").string();
    embed::embed_single_file(p, sample_meta(), p, std::nullopt, 25.0, MetadataStrategy::Replace);
    EXPECT_EQ(embedtest::ids_of(p), (std::vector<std::string>{"fmt ", "bext", "iXML", "LIST/INFO", "data"}));
    EXPECT_FALSE(fs::exists(p + ".velquora_tmp"));
}

// Bad input: the file's error, nothing written, the source unchanged.
TEST(EmbedSingleFile, BadSourcesFailWithoutWriting) {
    TempDir dir;
    std::string full = testsupport::riff_bytes(source_of({"fmt", "data"}));
    // A RIFF size that ends before the "data" chunk: the reader never sees the audio.
    std::string short_riff = full;
    // The offset of "data" minus the eight bytes of the RIFF id and size fields, so the declared
    // RIFF body ends exactly where the data chunk starts.
    const uint32_t declared = static_cast<uint32_t>(full.find("data") - 8);
    // Writes declared little-endian into bytes 4 to 7, the RIFF size field.
    for (int i = 0; i < 4; ++i) short_riff[4 + i] = static_cast<char>(declared >> (8 * i));
    // Each case pairs file bytes with an expected message. cut.wav loses its last 100 bytes, so
    // its chunk sizes reach past the end of the file, and any error is accepted there, as it is
    // for the empty file.
    struct Bad {
        const char* name;
        std::string bytes;
        std::string error;  // empty: any error
    } cases[] = {
        {"text.wav", "just some text", "Not a RIFF file: "},
        {"avi.wav", std::string("RIFF\x04\x00\x00\x00" "AVI ", 12), "Not a WAVE file: "},
        {"nofmt.wav", testsupport::riff_bytes(source_of({"data"})), "No fmt chunk found"},
        {"shortfmt.wav", testsupport::riff_bytes(source_of({"fmt4", "data"})), "No fmt chunk found"},
        {"cut.wav", full.substr(0, full.size() - 100), ""},
        {"hidden-data.wav", short_riff, "Unfinished WAV header in {path}: its sizes account for 36 bytes but the file holds " +
                                            std::to_string(full.size())},
        {"nodata.wav", testsupport::riff_bytes(source_of({"fmt"})), "No data chunk"},
        {"empty.wav", "", ""},
    };
    for (const auto& c : cases) {
        fs::path in = dir / c.name;
        testsupport::write_file(in, c.bytes);
        fs::path out = dir / (std::string("out-") + c.name);
        try {
            embed::embed_single_file(in.string(), sample_meta(), out.string(), std::nullopt, 25.0,
                                     MetadataStrategy::Replace);
            ADD_FAILURE() << c.name << " was embedded";
        } catch (const support::Error& e) {
            std::string msg = e.what();
            // A message ending in ": " gets the source path appended, a "{path}" placeholder is
            // replaced by the path, and an empty message accepts any support::Error.
            if (c.error.ends_with(": ")) {
                EXPECT_EQ(msg, c.error + in.string()) << c.name;
            } else if (auto at = c.error.find("{path}"); at != std::string::npos) {
                // 6 is the length of "{path}".
                EXPECT_EQ(msg, std::string(c.error).replace(at, 6, in.string())) << c.name;
            } else if (!c.error.empty()) {
                EXPECT_EQ(msg, c.error) << c.name;
            }
        }
        // Whatever the error was, no output may exist and the source bytes must be unchanged.
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_EQ(testsupport::read_file(in), c.bytes) << c.name;
    }
}

TEST(EmbedSingleFile, UnwritableOutputFailsAndLeavesTheTargetAlone) {
    TempDir dir;
    testsupport::write_wav(dir / "in.wav", source_of({"fmt", "data"}));
    // A directory occupying the temporary's name makes creating it fail, so nothing reaches the
    // target.
    fs::create_directory(dir / "out.wav.velquora_tmp");  // the temporary file cannot be created
    EXPECT_THROW(embed::embed_single_file((dir / "in.wav").string(), sample_meta(), (dir / "out.wav").string(),
                                          std::nullopt, 25.0, MetadataStrategy::Merge),
                 support::Error);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

TEST(EmbedSingleFile, ReadOnlyOutputFolderFails) {
    // Root ignores mode bits, so the folder would stay writable and the test would prove nothing.
    if (embedtest::running_as_root()) GTEST_SKIP() << "permissions do not bind root";
    TempDir dir;
    testsupport::write_wav(dir / "in.wav", source_of({"fmt", "data"}));
    fs::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0555);
    try {
        embed::embed_single_file((dir / "in.wav").string(), sample_meta(), (dir / "ro" / "out.wav").string(),
                                 std::nullopt, 25.0, MetadataStrategy::Merge);
        ADD_FAILURE() << "written into a read-only folder";
    } catch (const support::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Permission denied (os error 13)");
    }
}

TEST(EmbedSingleFile, UnreadablePhotoMeansNoArtwork) {
    if (embedtest::running_as_root()) GTEST_SKIP() << "permissions do not bind root";
    TempDir dir;
    auto src = source_of({"fmt", "data"});
    testsupport::write_wav(dir / "in.wav", src);
    testsupport::write_file(dir / "p1.jpg", "jpeg");
    ::chmod((dir / "p1.jpg").c_str(), 0);
    FileMetadata meta = sample_meta();
    meta.photo_filename = "p1.jpg";
    embed::embed_single_file((dir / "in.wav").string(), meta, (dir / "out.wav").string(), dir.path().string(), 25.0,
                             MetadataStrategy::Merge);
    EXPECT_EQ(embedtest::ids_of(dir / "out.wav").back(), "data");
}

// Only the name's last component is searched, first in the folder and then in its direct
// sub-folders, never deeper. A relative name that exists under the folder is used as given. Names
// are not trimmed. Blank names and directories resolve to nothing.
TEST(ResolvePhotoPath, SearchesTheFolderAndItsDirectSubFolders) {
    TempDir dir;
    fs::create_directories(dir / "other" / "deeper");
    testsupport::write_file(dir / "top.jpg", "x");
    testsupport::write_file(dir / "other" / "p1.jpg", "x");
    testsupport::write_file(dir / "other" / "deeper" / "p2.jpg", "x");
    testsupport::write_file(dir / "trail.jpg ", "x");
    fs::create_directory(dir / "adir.jpg");
    const std::string d = dir.path().string();
    struct {
        const char* name;
        std::optional<std::string> found;
    } cases[] = {
        {"top.jpg", d + "/top.jpg"},
        {"x/y/top.jpg", d + "/top.jpg"},           // last component
        {"sub/p1.jpg", d + "/other/p1.jpg"},       // direct sub-folder
        {"other/p1.jpg", d + "/other/p1.jpg"},     // relative path as given
        {"p2.jpg", std::nullopt},                  // two levels down
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"trail.jpg ", d + "/trail.jpg "},         // used untrimmed
        {"trail.jpg", std::nullopt},
        {"adir.jpg", std::nullopt},                // not a regular file
    };
    for (const auto& c : cases) EXPECT_EQ(embed::resolve_photo_path(d, c.name), c.found) << c.name;
    // A missing search folder finds nothing.
    EXPECT_EQ(embed::resolve_photo_path(d + "/missing", "top.jpg"), std::nullopt);
    // An absolute name that exists is returned as is, whatever folder is passed.
    EXPECT_EQ(embed::resolve_photo_path("/nowhere", d + "/top.jpg"), d + "/top.jpg");  // absolute name
}

}  // namespace

// A fixed modification time is set, then the same file is dated under two zones. Fourteen hours
// east of UTC it falls on the next calendar day, and in UTC on the earlier one, so the date must
// come from local time.
TEST(FileDate, ModificationDateInLocalTime) {
    testsupport::TempDir dir;
    const auto src = dir / "take.wav";
    testsupport::write_file(src, "RIFF");
    // 2024-01-31 23:30 UTC is already 1 February fourteen hours east.
    const struct utimbuf times {1706743800, 1706743800};
    ASSERT_EQ(utime(src.c_str(), &times), 0);
    {
        // In POSIX TZ syntax a negative offset lies east of UTC. Each ScopedTz block restores TZ
        // before the next block starts.
        ScopedTz tz("XST-14");
        EXPECT_EQ(embed::file_date_or_today(src.string()), "2024-02-01");
    }
    {
        ScopedTz tz("UTC0");
        EXPECT_EQ(embed::file_date_or_today(src.string()), "2024-01-31");
    }
    // A source that no longer exists falls back to today.
    std::string today = today_local();
    const std::string got = embed::file_date_or_today((dir / "gone.wav").string());
    // If the date changed while the call ran, the later date is the one expected.
    if (today != today_local()) today = today_local();
    EXPECT_EQ(got, today);
}
