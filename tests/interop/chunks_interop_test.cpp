// Files we write, read back by independent readers: exiftool, libsndfile, MediaInfo.
#include <gtest/gtest.h>

#include <cstdlib>

#include "embed/embed.hpp"
#include "engine/chunks/adtl.hpp"
#include "engine/chunks/bext.hpp"
#include "engine/chunks/cue.hpp"
#include "engine/chunks/id3_artwork.hpp"
#include "engine/chunks/info.hpp"
#include "engine/chunks/ixml.hpp"
#include "test_env.hpp"
#include "engine/riff.hpp"
#include "support/json/json.hpp"
#include "wav_builder.hpp"

namespace fs = std::filesystem;
using testsupport::run;

namespace {

// Wraps s in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so a path with spaces or quotes reaches the tool as one argument; for example
// a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The value after "{label} :" on the line that starts with the label (blanks trimmed).
std::string field_value(const std::string& text, const std::string& label) {
    // Walks the text one line at a time; at is the start of the current line and moves past each
    // newline.
    size_t at = 0;
    while (at < text.size()) {
        // On a last line with no newline, find returns npos; min clamps it to text.size(), so
        // substr takes the rest and at then passes the end, which stops the loop.
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        // The label must be followed by a space, so a label never matches a longer label that only
        // begins with it.
        if (line.starts_with(label + " ")) {
            // Only the first colon splits, so a value that holds colons, such as 01:00:00, is kept
            // whole.
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                const size_t b = line.find_first_not_of(' ', colon + 1);
                // Trims spaces on both sides; for example "Originator      : REC  " gives "REC". A
                // line with nothing after the colon gives "".
                return b == std::string::npos ? "" : line.substr(b, line.find_last_not_of(' ') + 1 - b);
            }
        }
        at = end + 1;
    }
    // Returns a marker text that no expected value equals, so a missing line fails EXPECT_EQ and
    // names the label.
    return "(no " + label + ")";
}

// A small JPEG-shaped image: readers carry the bytes, they do not decode them.
std::vector<uint8_t> photo_bytes() {
    // Twenty fixed leading bytes. The Exiftool test compares the extracted picture with this whole
    // vector byte for byte.
    std::vector<uint8_t> p = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                              0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    // Adds 3001 filler bytes computed as (i*37)%251, so the image is 20 + 3001 + 2 = 3023 bytes in
    // all.
    for (int i = 0; i < 3001; ++i) p.push_back(static_cast<uint8_t>((i * 37) % 251));
    p.push_back(0xFF);
    p.push_back(0xD9);
    return p;
}

// One set of metadata feeds both the fixture's chunk builders and embed_single_file; every
// expected string in the tests below is derived from these values.
FileMetadata take_metadata() {
    FileMetadata m;
    m.recorder_filename = "T042.wav";
    m.take = 42;
    m.scene = "12A";
    m.project = "Forest Walk";
    m.category = "AMBIENCE";
    m.sub_category = "FOREST";
    m.cat_id = "AMBFrst";
    m.fx_name = "Birds at dawn";
    // The ampersand and angle brackets check that the XML text round-trips: exiftool must report
    // them unescaped in the iXML note and description.
    m.description = "Birds & wind <close>";
    m.recordist = "Jo Doe";
    m.source = "REC-7";
    m.library = "Field Lib";
    m.location = "North Wood";
    m.full_location = "North Wood, Hill 3";
    m.latitude = "51.5074";
    m.longitude = "-0.1278";
    m.altitude = "35";
    m.notes = "light rain";
    m.microphone = "MKH 8040";
    m.mic_perspective = "CU";
    // Cue positions follow from the marker timecodes relative to this start, at 48 kHz and 25 fps.
    // 01:00:01:00 is 1 s later, which is 48000 samples. 01:00:00:12 is 12 frames, or 0.48 s, which
    // is 23040 samples. The Sndfile test expects exactly these positions.
    m.timecode_start = "01:00:00:00";
    // Readers report this date together with an origination time of 01:00:00, as the expectations
    // below show.
    m.creation_date = "2024-05-06";
    // libsndfile 1.2 lists nothing of an adtl list after its first "note": the marker with a
    // comment goes last so that every label stays visible to it.
    m.markers = {{"Car", "01:00:01:00", ""}, {"Door", "01:00:00:12", "slam"}};
    return m;
}

// fmt + 2 s of a 48 kHz mono sine + every chunk the builders make, written by riff::write_riff.
class ChunksInterop : public ::testing::Test {
protected:
    void SetUp() override {
        const auto m = take_metadata();
        // 96000 frames of 48 kHz mono is the 2 s that the readers must report.
        const auto audio = testsupport::pcm_chunks(48000, 1, 96000);
        // Kept as a member so the Exiftool test can compare the extracted picture with the bytes
        // that were embedded.
        photo_ = photo_bytes();
        std::vector<riff::RiffChunk> chunks;
        // The audio chunks go first, in the order pcm_chunks gives them. audio is a local that
        // lives until write_riff returns, so the views over its bodies stay valid for the write.
        for (const auto& c : audio) chunks.emplace_back(c.id, riff::ChunkData(std::string_view(c.body)));
        chunks.emplace_back("bext", chunks::bext::build(m, "2000-01-01"));
        chunks.emplace_back("iXML", chunks::ixml::build(m));
        // Two LIST chunks are written: this one from info::build, read back as RIFF:Title, Genre
        // and the other INFO tags, and a later one from adtl::build that carries the marker labels
        // and notes.
        chunks.emplace_back("LIST", chunks::info::build(m));
        // Cue positions are derived from the markers, the 48000 Hz rate, the start timecode and 25
        // fps (see the worked numbers in take_metadata).
        chunks.emplace_back("cue ", chunks::cue::build(m.markers, 48000, m.timecode_start, 25));
        chunks.emplace_back("LIST", chunks::adtl::build(m.markers));
        chunks.emplace_back("id3 ", chunks::id3_artwork::build(photo_));
        // The file sits in the fixture's own TempDir, so each test gets a fresh file and it is
        // removed with the fixture.
        path_ = (dir_ / "take.wav").string();
        riff::write_riff(path_, chunks);
    }

    // Runs "command 'path' 2>&1", so warnings are part of the returned text. A non-zero exit is
    // recorded as a failure, but the output is still returned so later checks can show what the
    // tool said.
    std::string tool(const std::string& command) {
        int status = 0;
        const std::string out = run(command + " " + shell_quote(path_) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << command << ":\n" << out;
        return out;
    }

    testsupport::TempDir dir_;
    std::string path_;
    std::vector<uint8_t> photo_;
};

}  // namespace

TEST_F(ChunksInterop, Exiftool) {
    REQUIRE_TOOL("exiftool");
    // -j asks for JSON, -a keeps duplicate tags and -G1 prefixes each key with its group, such as
    // RIFF: or XML:.
    const auto json = support::json::parse(tool("exiftool -j -a -G1"));
    // Only one file was named, so exactly one object is expected.
    ASSERT_TRUE(json.is_array() && json.size() == 1) << json.dump();
    const auto& t = json[0];
    // A non-string value is compared by its JSON text, so a take that exiftool reports as the
    // number 42 still matches "42".
    const auto expect_tag = [&](const std::string& key, const std::string& value) {
        ASSERT_TRUE(t.contains(key)) << key << " missing in " << t.dump(2);
        const auto& v = t[key];
        EXPECT_EQ(v.is_string() ? v.get<std::string>() : v.dump(), value) << key;
    };
    expect_tag("RIFF:Description", "Birds at dawn");
    expect_tag("RIFF:Originator", "Jo Doe");
    expect_tag("RIFF:OriginatorReference", "REC-7");
    // The bext date and time, in exiftool's colon date format.
    expect_tag("RIFF:DateTimeOriginal", "2024:05:06 01:00:00");
    expect_tag("RIFF:BWFVersion", "1");
    expect_tag("XML:BwfxmlProject", "Forest Walk");
    expect_tag("XML:BwfxmlScene", "12A");
    expect_tag("XML:BwfxmlTake", "42");
    expect_tag("XML:BwfxmlWildTrack", "false");
    expect_tag("XML:BwfxmlFileName", "T042.wav");
    expect_tag("XML:BwfxmlUcsCategory", "AMBIENCE");
    expect_tag("XML:BwfxmlUcsSubcategory", "FOREST");
    expect_tag("XML:BwfxmlUcsCatid", "AMBFrst");
    expect_tag("XML:BwfxmlNote", "Birds & wind <close>");
    expect_tag("XML:BwfxmlUcsDescription", "Birds & wind <close>");
    expect_tag("XML:BwfxmlUcsCreatorid", "Jo Doe");
    expect_tag("XML:BwfxmlUcsUserdata", "light rain");
    expect_tag("XML:BwfxmlLocationLatitude", "51.5074");
    expect_tag("XML:BwfxmlLocationAltitude", "35");
    // The two markers give two sync points.
    expect_tag("XML:BwfxmlSyncPointListSyncPointCount", "2");
    expect_tag("RIFF:Title", "Birds at dawn");
    expect_tag("RIFF:Artist", "Jo Doe");
    // The INFO values are joined from several fields: notes and full_location with " | ", and
    // category and sub_category with " - ".
    expect_tag("RIFF:Comment", "light rain | North Wood, Hill 3");
    expect_tag("RIFF:Genre", "AMBIENCE - FOREST");
    expect_tag("RIFF:Source", "REC-7");
    expect_tag("RIFF:Product", "Forest Walk");
    expect_tag("RIFF:Keywords", "AMBFrst");
    expect_tag("RIFF:Subject", "12A");
    expect_tag("RIFF:Software", "Redavide Vevav");
    expect_tag("ID3v2_3:PictureMIMEType", "image/jpeg");
    expect_tag("ID3v2_3:PictureType", "Front Cover");

    // Repeated tags (one per cue point) come as repeated keys: look at the text itself.
    const std::string text = tool("exiftool -a -G1 -s -CuePointLabel -CuePointNote -BwfxmlSyncPointListSyncPointSyncPointComment");
    // These are substring checks on the aligned -s text. The padding must match exiftool's column
    // width. ": Car\n" and ": Door: slam\n" are the expected sync point comments, so a marker that
    // has a comment is expected to appear as "name: comment".
    for (const char* want : {"CuePointLabel                   : 1 Car", "CuePointLabel                   : 2 slam",
                             "CuePointNote                    : 2 slam", ": Car\n", ": Door: slam\n"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
    }

    int status = 0;
    // -b prints the raw picture bytes. stderr is not merged here, so no warning text can mix into
    // the bytes being compared.
    const std::string picture = run("exiftool -b -Picture " + shell_quote(path_), &status);
    EXPECT_EQ(status, 0);
    // Compared as std::string, so any byte or length difference fails; the message gives both
    // sizes.
    EXPECT_TRUE(picture == std::string(photo_.begin(), photo_.end()))
        << "picture of " << picture.size() << " bytes, photo " << photo_.size();
}

TEST_F(ChunksInterop, Sndfile) {
    REQUIRE_TOOL("sndfile-info");
    const std::string info = tool("sndfile-info");
    // The padding spaces reproduce sndfile-info's aligned output exactly; a change in its layout
    // breaks the match, not the file.
    for (const char* want : {"Sample Rate : 48000", "Frames      : 96000", "Channels    : 1"}) {
        EXPECT_NE(info.find(want), std::string::npos) << want << " in\n" << info;
    }
    // Pos 48000 and 23040 are the sample positions worked out in take_metadata; 602 is the bext
    // chunk size that sndfile-info reports.
    for (const char* want : {"bext : 602", "Cue ID :  1  Pos : 48000  Chunk : data  Chk Start : 0  Blk Start : 0  Offset : 48000",
                             "Cue ID :  2  Pos : 23040  Chunk : data  Chk Start : 0  Blk Start : 0  Offset : 23040",
                             "labl : 1 : Car", "labl : 2 : slam", "INAM : Birds at dawn", "ISFT : Redavide Vevav"}) {
        EXPECT_NE(info.find(want), std::string::npos) << want << " in\n" << info;
    }
    // --broadcast prints the bext fields as "label : value" lines, which field_value picks out one
    // label at a time.
    const std::string bcast = tool("sndfile-info --broadcast");
    const std::pair<const char*, const char*> fields[] = {
        {"Description", "Birds at dawn"}, {"Originator", "Jo Doe"},       {"Origination ref", "REC-7"},
        {"Origination date", "2024-05-06"}, {"Origination time", "01:00:00"}, {"BWF version", "1"},
    };
    for (const auto& [label, value] : fields) EXPECT_EQ(field_value(bcast, label), value) << bcast;
}

TEST_F(ChunksInterop, Mediainfo) {
    REQUIRE_TOOL("mediainfo");
    const auto json = support::json::parse(tool("mediainfo --Output=JSON"));
    // Track 0 must be the General track, which holds the tags; track 1 is read below for the audio
    // sampling rate.
    const auto& tracks = json.at("media").at("track");
    const auto& general = tracks.at(0);
    ASSERT_EQ(general.at("@type"), "General") << general.dump(2);
    const std::pair<const char*, const char*> fields[] = {
        {"Description", "Birds at dawn"},       // bext Description
        {"Producer", "Jo Doe"},                 // bext Originator
        {"Encoded_Date", "2024-05-06 01:00:00"},  // bext date and time
        {"Title", "Birds at dawn"},             // INFO INAM
        {"Genre", "AMBIENCE - FOREST"},
        {"Comment", "light rain | North Wood, Hill 3"},
        {"Encoded_Application", "Redavide Vevav"},
        {"Cover_Mime", "image/jpeg"},
    };
    // A missing key yields "(none)" instead of throwing, so each failure names its key and the
    // loop goes on.
    for (const auto& [key, value] : fields) EXPECT_EQ(general.value(key, "(none)"), value) << key;
    // MediaInfo puts these bext values under the "extra" object, not at the top level of the
    // General track.
    EXPECT_EQ(general.at("extra").value("Producer_Reference", ""), "REC-7");
    EXPECT_EQ(general.at("extra").value("bext_Version", ""), "1");
    EXPECT_EQ(tracks.at(1).value("SamplingRate", ""), "48000");
}

// A take with what editors and taggers append after its declared end (which these readers
// stumble over in the source) is written without it: each reader finds a whole, clean file.
TEST(TailInterop, EmbeddedFromATailedTakeReadsClean) {
    REQUIRE_TOOL("exiftool");
    REQUIRE_TOOL("sndfile-info");
    REQUIRE_TOOL("mediainfo");
    testsupport::TempDir dir;
    // A clean 2 s take; each tail is appended after its declared end to make the input.
    const std::string take = testsupport::riff_bytes(testsupport::pcm_chunks(48000, 1, 96000));
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    // SCOPED_TRACE tags every failure in this pass with the tail's name, so one broken tail is
    // told apart from the others.
    for (const auto& tail : testsupport::droppable_tails()) {
        SCOPED_TRACE(tail.name);
        testsupport::write_file(in, take + tail.bytes);
        // The checks below read only out.wav, the embedded result, never the tailed input.
        embed::embed_single_file(in, take_metadata(), out, std::nullopt, 25, MetadataStrategy::Replace);
        int status = 0;
        // -validate adds a Validate tag, which must read exactly OK; -warning also lists any
        // warnings in the text for the failure message.
        const std::string valid = run("exiftool -validate -warning -a " + shell_quote(out) + " 2>&1", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(field_value(valid, "Validate"), "OK") << valid;
        const std::string info = run("sndfile-info " + shell_quote(out) + " 2>&1", &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(info.find("Frames      : 96000"), std::string::npos) << info;
        // Tail bytes left in the output would show up as an unknown chunk or a warning.
        EXPECT_EQ(info.find("Unknown chunk"), std::string::npos) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        const auto json = support::json::parse(run("mediainfo --Output=JSON " + shell_quote(out), &status));
        EXPECT_EQ(status, 0);
        const auto& general = json.at("media").at("track").at(0);
        // 96000 frames at 48 kHz give "2.000" s; a tail counted as audio would change the
        // duration.
        EXPECT_EQ(general.value("Duration", ""), "2.000") << general.dump(2);
        EXPECT_FALSE(general.contains("extra") && general.at("extra").contains("IsTruncated")) << general.dump(2);
    }
}
