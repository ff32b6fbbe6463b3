/*
 * Checks the exact bytes that each WAV chunk builder produces: the bext record, the iXML document,
 * the INFO list, cue points with their adtl labels, and an ID3 tag that carries artwork. Expected
 * output is assembled by hand from the small string helpers below and le32, then compared whole,
 * so a shifted offset, a wrong size field or a missing pad byte fails the test. Table-driven tests
 * run each case under SCOPED_TRACE so that a failure names its case. The builders take only
 * FileMetadata or lists of MarkerData, so no file, clock or network is involved.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "engine/chunks/adtl.hpp"
#include "engine/chunks/bext.hpp"
#include "engine/chunks/cue.hpp"
#include "engine/chunks/id3_artwork.hpp"
#include "engine/chunks/info.hpp"
#include "engine/chunks/ixml.hpp"
#include "test_env.hpp"
#include "wav_builder.hpp"

namespace {

// Turns builder output into a std::string so that EXPECT_EQ can compare it with literals and print
// both sides when they differ, embedded NUL bytes included.
std::string str(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

using testsupport::le32;

// Builds n NUL bytes, which are used for zero-filled fixed-width fields and for the terminator and
// pad bytes after chunk text.
std::string z(size_t n) { return std::string(n, '\0'); }

// Cuts one fixed-width field out of a bext body; substr stops at the end of the body, so a body
// that is too short yields a shorter string and fails the comparison.
std::string field(const std::vector<uint8_t>& body, size_t offset, size_t width) {
    return str(body).substr(offset, width);
}

// The comment defaults to empty, which is the case where adtl writes no note and iXML uses the
// name alone.
MarkerData marker(std::string name, std::string tc, std::string comment = "") {
    return {std::move(name), std::move(tc), std::move(comment)};
}

}  // namespace

// ---- bext ----

TEST(Bext, EmptyRecordHasOnlyFallbackDateAndVersion) {
    // With empty metadata, the only source of a date is the fallback passed as the second
    // argument.
    const auto body = chunks::bext::build(FileMetadata{}, "2026-12-16");
    // 602 bytes is the full fixed body; every field after the version (the 254 bytes from 348)
    // stays zero in these tests.
    ASSERT_EQ(body.size(), 602u);
    std::string want = z(602);
    // Bytes 320 to 329 hold the date and 346 holds the low byte of the version, so an empty record
    // differs from all-zero in just these two places.
    want.replace(320, 10, "2026-12-16");
    want[346] = 1;
    EXPECT_EQ(str(body), want);
}

// Only the 256-byte description at the start of the body is checked here, and each expected value
// is zero-padded to that width before comparing.
TEST(Bext, TextFields) {
    struct Case {
        const char* name;
        FileMetadata meta;
        std::string description;  // 256 bytes expected (zero-filled here)
    };
    FileMetadata long_name;
    long_name.fx_name = std::string(300, 'a');
    FileMetadata cat_only;
    cat_only.category = "AMBIENCE";
    FileMetadata cat_sub;
    cat_sub.category = "AMBIENCE";
    cat_sub.sub_category = "FOREST";
    FileMetadata sub_only;
    sub_only.sub_category = "FOREST";
    // Starts from category and sub-category, so this case shows that a set fx_name replaces both
    // of them rather than being joined to them.
    FileMetadata fx_wins = cat_sub;
    fx_wins.fx_name = "Birds at dawn";
    FileMetadata cut_char;
    cut_char.fx_name = std::string(255, 'a') + "\xc3\xa9";  // é cut after its first byte
    // The rules traced by these cases: fx_name wins; otherwise category and sub-category are
    // joined by one space, and either one alone stands by itself; anything over 256 bytes is cut
    // at byte 256.
    const Case cases[] = {
        {"long fx name", long_name, std::string(256, 'a')},
        {"category alone", cat_only, "AMBIENCE"},
        {"category and sub-category", cat_sub, "AMBIENCE FOREST"},
        {"sub-category alone", sub_only, "FOREST"},
        {"fx name first", fx_wins, "Birds at dawn"},
        {"cut inside a character", cut_char, std::string(255, 'a') + "\xc3"},
        {"nothing", FileMetadata{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = chunks::bext::build(c.meta, "2000-01-01");
        std::string want = c.description;
        // resize pads the shorter expectations with NULs up to the field width; the 256-byte ones
        // are left unchanged.
        want.resize(256, '\0');
        EXPECT_EQ(field(body, 0, 256), want);
    }
}

// Checks the fields that follow the description: originator at 256, the source at 288, the date at
// 320, the time at 330, eight zero bytes at 338 and the version at 346.
TEST(Bext, OriginatorDateAndTime) {
    FileMetadata m;
    m.recordist = std::string(40, 'r');
    m.source = "Field recorder";
    m.creation_date = "2024-01-31T10:22:00Z";
    m.timecode_start = "01:02:03:04";
    auto body = chunks::bext::build(m, "2000-01-01");
    // A 40-byte recordist is cut to the 32-byte field with no terminator left.
    EXPECT_EQ(field(body, 256, 32), std::string(32, 'r'));
    EXPECT_EQ(field(body, 288, 32), "Field recorder" + z(18));
    // Only the first 10 bytes of an ISO timestamp are kept, so "2024-01-31T10:22:00Z" becomes
    // "2024-01-31".
    EXPECT_EQ(field(body, 320, 10), "2024-01-31");
    // The time is taken from the first eight bytes of the start timecode, so the frames part ":04"
    // is dropped.
    EXPECT_EQ(field(body, 330, 8), "01:02:03");
    EXPECT_EQ(field(body, 338, 8), z(8));
    // The version is stored low byte first, which gives 01 00.
    EXPECT_EQ(field(body, 346, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(field(body, 348, 254), z(254));

    m.creation_date = "20240131";
    m.timecode_start = "1:2:3:4";  // 7 bytes: no time at all
    body = chunks::bext::build(m, "2000-01-01");
    // A short date is copied as it stands, without reformatting, and the two remaining bytes of
    // the field stay zero.
    EXPECT_EQ(field(body, 320, 10), "20240131" + z(2));
    EXPECT_EQ(field(body, 330, 8), z(8));

    m.timecode_start = "01:02:0\xc3\xa9";  // the eighth byte is inside é
    body = chunks::bext::build(m, "2000-01-01");
    // The cut is made by byte count, so the first byte of é is kept as the eighth byte of the time
    // field.
    EXPECT_EQ(field(body, 330, 8), "01:02:0\xc3");
}

// ---- iXML ----

TEST(Ixml, EscapeXml) {
    // Each & is escaped, including one that already begins an entity, as the next line shows.
    EXPECT_EQ(chunks::ixml::escape_xml("R&D <B>"), "R&amp;D &lt;B&gt;");
    EXPECT_EQ(chunks::ixml::escape_xml("&amp;"), "&amp;amp;");
    EXPECT_EQ(chunks::ixml::escape_xml("\"it's\""), "&quot;it&apos;s&quot;");
    // Control characters, tabs and non-ASCII bytes pass through unchanged; only the five markup
    // characters are replaced.
    EXPECT_EQ(chunks::ixml::escape_xml("tab\there\x01 é"), "tab\there\x01 é");
}

// Even with nothing set, PROJECT, SCENE, TAKE, WILD_TRACK and FILE_NAME are always written, empty
// when blank, and wild_track false becomes FALSE.
TEST(Ixml, MinimalDocument) {
    FileMetadata m;
    m.take = 1;
    EXPECT_EQ(str(chunks::ixml::build(m)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<BWFXML>\n"
              "  <PROJECT></PROJECT>\n"
              "  <SCENE></SCENE>\n"
              "  <TAKE>1</TAKE>\n"
              "  <WILD_TRACK>FALSE</WILD_TRACK>\n"
              "  <FILE_NAME></FILE_NAME>\n"
              "</BWFXML>\n");
}

// Fixes both the element order and the mapping of each field, so adding or moving a field changes
// this expected text.
TEST(Ixml, FullDocument) {
    FileMetadata m;
    m.project = "R&D <B>";
    m.scene = "12A";
    m.take = 42;
    m.wild_track = true;
    m.recorder_filename = "T042.wav";
    m.category = "AMBIENCE";
    m.sub_category = "FOREST";
    m.cat_id = "AMBFrst";
    // description is set as well, so NOTE takes the description and fx_name appears nowhere in the
    // output.
    m.fx_name = "ignored when a description exists";
    m.description = "Birds 'n' wind";
    m.recordist = "JD";
    m.source = "SRC";
    m.location = "Wood";
    m.microphone = "MKH";
    // Leading and trailing spaces are kept, and notes is written twice, as UCS_NOTES and as
    // UCS_USERDATA.
    m.notes = " spaced ";
    m.full_location = "Wood, North";
    m.user_category = "UC";
    m.vendor_category = "VC";
    m.library = "LIB";
    // open_tier fills both FILE_UID and UCS_UID.
    m.open_tier = "uid-1";
    m.mic_perspective = "CU";
    m.session_notes = "SN";
    m.latitude = "51.5";
    m.longitude = "-0.1";
    m.altitude = "12";
    // Each marker becomes a SYNC_POINT whose comment is "name: comment", or the name alone when
    // the comment is empty; the timecode does not appear, and both parts are escaped.
    m.markers = {marker("Door", "01:00:00:00", "\"slam\""), marker("A&B", "x")};
    EXPECT_EQ(str(chunks::ixml::build(m)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<BWFXML>\n"
              "  <PROJECT>R&amp;D &lt;B&gt;</PROJECT>\n"
              "  <SCENE>12A</SCENE>\n"
              "  <TAKE>42</TAKE>\n"
              "  <WILD_TRACK>TRUE</WILD_TRACK>\n"
              "  <FILE_NAME>T042.wav</FILE_NAME>\n"
              "  <UCS_CATEGORY>AMBIENCE</UCS_CATEGORY>\n"
              "  <UCS_SUBCATEGORY>FOREST</UCS_SUBCATEGORY>\n"
              "  <UCS_CATID>AMBFrst</UCS_CATID>\n"
              "  <NOTE>Birds &apos;n&apos; wind</NOTE>\n"
              "  <UCS_CREATORID>JD</UCS_CREATORID>\n"
              "  <UCS_SOURCEID>SRC</UCS_SOURCEID>\n"
              "  <UCS_LOCATION>Wood</UCS_LOCATION>\n"
              "  <UCS_MICROPHONE>MKH</UCS_MICROPHONE>\n"
              "  <UCS_NOTES> spaced </UCS_NOTES>\n"
              "  <UCS_FULLLOCATION>Wood, North</UCS_FULLLOCATION>\n"
              "  <UCS_USERCATEGORY>UC</UCS_USERCATEGORY>\n"
              "  <UCS_VENDORCATEGORY>VC</UCS_VENDORCATEGORY>\n"
              "  <UCS_DESCRIPTION>Birds &apos;n&apos; wind</UCS_DESCRIPTION>\n"
              "  <UCS_LIBRARY>LIB</UCS_LIBRARY>\n"
              "  <UCS_USERDATA> spaced </UCS_USERDATA>\n"
              "  <FILE_UID>uid-1</FILE_UID>\n"
              "  <UCS_UID>uid-1</UCS_UID>\n"
              "  <UCS_MICPERSPECTIVE>CU</UCS_MICPERSPECTIVE>\n"
              "  <UCS_SESSIONNOTES>SN</UCS_SESSIONNOTES>\n"
              "  <LOCATION>\n"
              "    <LATITUDE>51.5</LATITUDE>\n"
              "    <LONGITUDE>-0.1</LONGITUDE>\n"
              "    <ALTITUDE>12</ALTITUDE>\n"
              "  </LOCATION>\n"
              "  <SYNC_POINT_LIST>\n"
              "    <SYNC_POINT_COUNT>2</SYNC_POINT_COUNT>\n"
              "    <SYNC_POINT>\n"
              "      <SYNC_POINT_TYPE>RELATIVE</SYNC_POINT_TYPE>\n"
              "      <SYNC_POINT_FUNCTION>MARKER</SYNC_POINT_FUNCTION>\n"
              "      <SYNC_POINT_COMMENT>Door: &quot;slam&quot;</SYNC_POINT_COMMENT>\n"
              "    </SYNC_POINT>\n"
              "    <SYNC_POINT>\n"
              "      <SYNC_POINT_TYPE>RELATIVE</SYNC_POINT_TYPE>\n"
              "      <SYNC_POINT_FUNCTION>MARKER</SYNC_POINT_FUNCTION>\n"
              "      <SYNC_POINT_COMMENT>A&amp;B</SYNC_POINT_COMMENT>\n"
              "    </SYNC_POINT>\n"
              "  </SYNC_POINT_LIST>\n"
              "</BWFXML>\n");
}

// doc builds an iXML string from default metadata after one edit, so each check isolates a single
// rule.
TEST(Ixml, NoteFallbackAndLocationRules) {
    const auto doc = [](auto edit) {
        FileMetadata m;
        edit(m);
        return str(chunks::ixml::build(m));
    };
    // Without a description, NOTE falls back to fx_name and UCS_DESCRIPTION is left out entirely.
    const std::string fx = doc([](FileMetadata& m) { m.fx_name = "Fx"; });
    EXPECT_NE(fx.find("  <NOTE>Fx</NOTE>\n"), std::string::npos);
    EXPECT_EQ(fx.find("UCS_DESCRIPTION"), std::string::npos);

    // LOCATION needs both latitude and longitude: latitude alone, or longitude with altitude,
    // writes no block, while altitude may be missing.
    EXPECT_EQ(doc([](FileMetadata& m) { m.latitude = "1"; }).find("LOCATION"), std::string::npos);
    EXPECT_EQ(doc([](FileMetadata& m) { m.longitude = "1"; m.altitude = "3"; }).find("LOCATION"), std::string::npos);
    EXPECT_NE(doc([](FileMetadata& m) { m.latitude = "1"; m.longitude = "2"; })
                  .find("  <LOCATION>\n    <LATITUDE>1</LATITUDE>\n    <LONGITUDE>2</LONGITUDE>\n  </LOCATION>\n"),
              std::string::npos);
}

// ---- INFO ----

TEST(Info, SubChunk) {
    // The size counts the text plus its NUL terminator, here 3 + 1 = 4, which is already even, so
    // no pad byte follows.
    EXPECT_EQ(str(chunks::info::info_sub("INAM", "abc")), "INAM" + le32(4) + "abc" + z(1));
    // "abcd" plus its NUL is 5 bytes, so one pad byte makes the chunk even: 4 id + 4 size + 6 = 14
    // bytes.
    EXPECT_EQ(str(chunks::info::info_sub("INAM", "abcd")), "INAM" + le32(5) + "abcd" + z(2));
    EXPECT_EQ(chunks::info::info_sub("INAM", "abcd").size(), 14u);
    // Empty text produces no sub-chunk at all, not even a header with a zero size.
    EXPECT_TRUE(chunks::info::info_sub("INAM", "").empty());
}

TEST(Info, Lists) {
    // Closes every non-empty list: 14 text bytes plus a NUL gives size 15, and a pad byte brings
    // it to 16.
    const std::string isft = "ISFT" + le32(15) + "Redavide Vevav" + z(2);
    struct Case {
        const char* name;
        FileMetadata meta;
        std::string expected;  // body, or "" for no list
    };
    FileMetadata file_only;
    file_only.recorder_filename = "T01.wav";
    FileMetadata sub_only;
    sub_only.sub_category = "FOREST";
    FileMetadata full_loc;
    full_loc.full_location = "Wood";
    FileMetadata all;
    all.recorder_filename = "unused.wav";
    all.fx_name = "Fx";
    all.recordist = "JD";
    all.notes = "n";
    all.full_location = "Wood";
    all.category = "AMB";
    all.sub_category = "FOREST";
    all.source = "S";
    all.project = "P";
    all.cat_id = "AMBFrst";
    all.scene = "12";
    FileMetadata ignored_only;  // fields that INFO does not carry
    ignored_only.description = "d";
    ignored_only.location = "l";
    // Output starts with the "INFO" type with no outer LIST header, and is empty when no carried
    // field is set. Order is INAM, IART, ICMT, IGNR, ISRC, IPRD, IKEY, ISBJ, ISFT. INAM takes
    // fx_name before recorder_filename, ICMT joins notes and full_location with " | ", and IGNR
    // joins category and sub-category with " - " even when the category is empty, which gives " -
    // FOREST" (9 + 1 = 10 bytes).
    const Case cases[] = {
        {"nothing", FileMetadata{}, ""},
        {"only fields INFO does not carry", ignored_only, ""},
        {"file name alone", file_only, "INFO" "INAM" + le32(8) + "T01.wav" + z(1) + isft},
        {"sub-category alone", sub_only, "INFO" "IGNR" + le32(10) + " - FOREST" + z(1) + isft},
        {"full location alone", full_loc, "INFO" "ICMT" + le32(5) + "Wood" + z(2) + isft},
        {"everything", all,
         "INFO" "INAM" + le32(3) + "Fx" + z(2) + "IART" + le32(3) + "JD" + z(2) + "ICMT" + le32(9) + "n | Wood" +
             z(2) + "IGNR" + le32(13) + "AMB - FOREST" + z(2) + "ISRC" + le32(2) + "S" + z(1) + "IPRD" + le32(2) +
             "P" + z(1) + "IKEY" + le32(8) + "AMBFrst" + z(1) + "ISBJ" + le32(3) + "12" + z(2) + isft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str(chunks::info::build(c.meta)), c.expected);
    }
}

// ---- cue and adtl ----

TEST(Cue, OneMarkerAfterStart) {
    // Arguments are markers, sample rate, start timecode and frames per second; 01:00:05:00 minus
    // 01:00:00:00 is 5 s, and 5 × 48000 = 240000.
    const auto body = chunks::cue::build({marker("A", "01:00:05:00")}, 48000, "01:00:00:00", 25);
    // Each point is id, position, "data", two zero offsets, then the sample offset, which repeats
    // the position.
    EXPECT_EQ(str(body), le32(1) + le32(1) + le32(240000) + "data" + le32(0) + le32(0) + le32(240000));
}

TEST(Cue, Positions) {
    struct Case {
        const char* name;
        std::string marker_tc;
        std::string start;
        uint32_t expected;
    };
    // Positions count from the start timecode: a malformed marker or one at or before the start
    // gives 0, and an empty or malformed start counts from 00:00:00:00. 25 hours is 90000 s ×
    // 48000 = 4.32e9 samples, which only the low 32 bits keep.
    const Case cases[] = {
        {"malformed marker", "01:00", "00:00:00:00", 0},
        {"before the start", "00:59:59:00", "01:00:00:00", 0},
        {"equal to the start", "01:00:00:00", "01:00:00:00", 0},
        {"empty start counts from zero", "00:00:01:00", "", 48000},
        {"malformed start counts from zero", "00:00:01:00", "bad", 48000},
        {"past 2^32 wraps", "25:00:00:00", "", static_cast<uint32_t>(uint64_t{90000} * 48000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = chunks::cue::build({marker("m", c.marker_tc)}, 48000, c.start, 25);
        ASSERT_EQ(body.size(), 28u);
        // Byte 8 is the position and byte 24 the sample offset of the single point; both carry the
        // same value.
        EXPECT_EQ(str(body).substr(8, 4), le32(c.expected));
        EXPECT_EQ(str(body).substr(24, 4), le32(c.expected));
    }
}

// Markers are given out of time order, with the one at 3 s first.
TEST(Cue, IdsInListOrder) {
    const auto body = str(chunks::cue::build(
        {marker("c", "00:00:03:00"), marker("a", "00:00:01:00"), marker("b", "00:00:02:00")}, 1000, "", 25));
    ASSERT_EQ(body.size(), 4u + 3 * 24);
    EXPECT_EQ(body.substr(0, 4), le32(3));
    // Ids are 1, 2, 3 in list order, not sorted by time.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(body.substr(4 + 24 * i, 4), le32(i + 1));
    EXPECT_EQ(body.substr(8, 4), le32(3000));
    // Offset 32 is the position of the second point (4 + 24 + 4), which is "a" at 1 s × 1000 =
    // 1000.
    EXPECT_EQ(body.substr(32, 4), le32(1000));
}

// No markers means both an empty adtl list and an empty cue body, so neither chunk is written.
TEST(Adtl, LabelsAndNotes) {
    EXPECT_TRUE(chunks::adtl::build({}).empty());
    EXPECT_TRUE(chunks::cue::build({}, 48000, "", 25).empty());
    // labl size is 4 id bytes plus the text and its NUL, 4 + 4 + 1 = 9, followed by one pad byte.
    EXPECT_EQ(str(chunks::adtl::build({marker("Slam", "x")})), "adtl" "labl" + le32(9) + le32(1) + "Slam" + z(2));
    // With a comment, labl carries the comment instead of the name, and a note with the same text
    // and id follows it.
    EXPECT_EQ(str(chunks::adtl::build({marker("Slam", "x", "hard")})),
              "adtl" "labl" + le32(9) + le32(1) + "hard" + z(2) + "note" + le32(9) + le32(1) + "hard" + z(2));
    // Ids follow list position across mixed markers: "a" with its NUL is 2 bytes, so it needs no
    // pad, and "de" with its NUL is 3 bytes, so it gets one.
    EXPECT_EQ(str(chunks::adtl::build({marker("a", "x"), marker("bc", "x", "de"), marker("f", "x")})),
              "adtl" "labl" + le32(6) + le32(1) + "a" + z(1) + "labl" + le32(7) + le32(2) + "de" + z(2) + "note" +
                  le32(7) + le32(2) + "de" + z(2) + "labl" + le32(6) + le32(3) + "f" + z(1));
}

// ---- ID3 artwork ----

TEST(Id3Artwork, Tag) {
    std::vector<uint8_t> jpeg(1000, 0xAB);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    const auto tag = chunks::id3_artwork::build(jpeg);
    // 10-byte tag header + 10-byte frame header + 14 bytes before the picture + 1000 picture bytes
    // = 1034.
    ASSERT_EQ(tag.size(), 1034u);
    // The tag size is 1024 in synchsafe form (8 × 128) and the frame size is 0x3F6 = 1014, the
    // picture plus 14 bytes: an encoding byte, "image/jpeg" with its NUL, the picture-type byte 3
    // and an empty NUL-ended description.
    EXPECT_EQ(str(tag).substr(0, 34), std::string("ID3\x03\x00\x00", 6) + std::string("\x00\x00\x08\x00", 4) +
                                          "APIC" + std::string("\x00\x00\x03\xF6", 4) + z(2) + z(1) + "image/jpeg" +
                                          z(1) + "\x03" + z(1));
    // The picture follows byte for byte from offset 34 on.
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), tag.begin() + 34));

    const std::vector<uint8_t> png{0x89, 'P', 'N', 'G'};
    // Offset 21 is the MIME text; PNG bytes are still labelled image/jpeg, so the type is not
    // detected from the data.
    EXPECT_EQ(str(chunks::id3_artwork::build(png)).substr(21, 10), "image/jpeg");
    // An empty image gives an empty tag, not a tag with an empty frame.
    EXPECT_TRUE(chunks::id3_artwork::build({}).empty());
}

TEST(Id3Artwork, SynchsafeLimit) {
    // The tag size (24 + n) must stay below 2^28.
    std::vector<uint8_t> image;
    // The capacity covers the byte added later by push_back, so that step does not need a
    // reallocation of about 256 MiB.
    image.reserve((size_t{1} << 28) - 24);
    // 24 + (2^28 − 25) = 2^28 − 1, the largest size that fits in 28 bits.
    image.resize((size_t{1} << 28) - 25);
    const auto tag = chunks::id3_artwork::build(image);
    ASSERT_EQ(tag.size(), (size_t{1} << 28) - 25 + 34);
    // 2^28 − 1 in synchsafe form is 7F in all four bytes.
    EXPECT_EQ(std::string(tag.begin() + 6, tag.begin() + 10), "\x7F\x7F\x7F\x7F");
    image.push_back(0);
    // One byte more would make the size 2^28, and build gives up with an empty result.
    EXPECT_TRUE(chunks::id3_artwork::build(image).empty());
}
