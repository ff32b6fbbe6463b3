// The chunk readers: a read of a built body gives back its fields, and malformed bodies read
// leniently (what is whole is read, nothing past the body is touched).
#include <gtest/gtest.h>

#include "engine/chunks/adtl.hpp"
#include "engine/chunks/bext.hpp"
#include "engine/chunks/cue.hpp"
#include "engine/chunks/id3_artwork.hpp"
#include "engine/chunks/info.hpp"
#include "engine/chunks/ixml.hpp"
#include "wav_builder.hpp"

namespace {

using testsupport::le32;

// Readers take the body as a std::string, so each built byte vector goes through here before it is
// read back.
std::string str(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }
// Runs of NUL bytes, used below as text terminators, pad bytes and zeroed fixed-width fields.
std::string z(size_t n) { return std::string(n, '\0'); }
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
// Most significant byte first, the order ID3v2.3 frame sizes use: be32(6) gives 00 00 00 06,
// unlike le32, which the RIFF chunk fields use.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Fields go in MarkerData's declaration order: name, timecode, then comment, which defaults to
// empty so the marker gets no note.
MarkerData marker(std::string name, std::string tc, std::string comment = "") {
    return {std::move(name), std::move(tc), std::move(comment)};
}

// Readers put this sequence in place of bytes that are not valid UTF-8, including a multi-byte
// character cut off by a field width.
const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

// ---- bext ----

TEST(BextRead, GivesBackWhatWasBuilt) {
    struct Case {
        const char* name;
        FileMetadata meta;
        chunks::bext::Fields expected;
    };
    FileMetadata full;
    full.fx_name = "Door slam";
    full.recordist = "Jane Doe";
    full.source = "Field recorder";
    full.creation_date = "2024-01-31T10:22:00Z";
    full.timecode_start = "01:02:03:04";
    FileMetadata wide;
    wide.fx_name = std::string(300, 'a');
    wide.recordist = std::string(40, 'r');
    FileMetadata cat_sub;
    cat_sub.category = "AMBIENCE";
    cat_sub.sub_category = "FOREST";
    // The expected Fields follow the layout: description cut to 256 bytes, originator to 32, date
    // to its first 10 characters, time to the first 8 of the timecode, then time reference 0 and
    // version 1; with no name, category and sub-category join with a space into the description.
    const Case cases[] = {
        {"nothing but the date", FileMetadata{}, {"", "", "", "2000-01-01", "", 0, 1}},
        {"every field", full, {"Door slam", "Jane Doe", "Field recorder", "2024-01-31", "01:02:03", 0, 1}},
        {"cut at the widths", wide, {std::string(256, 'a'), std::string(32, 'r'), "", "2000-01-01", "", 0, 1}},
        {"category and sub-category", cat_sub, {"AMBIENCE FOREST", "", "", "2000-01-01", "", 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second build argument supplies the date when the metadata has none, which is why
        // three cases expect it.
        EXPECT_EQ(chunks::bext::read(str(chunks::bext::build(c.meta, "2000-01-01"))), c.expected);
    }
}

TEST(BextRead, MalformedBodies) {
    FileMetadata m;
    // 255 bytes plus a 2-byte character overflow the 256-byte description, so the build keeps only
    // the character's first byte and the read turns it into a replacement.
    m.fx_name = std::string(255, 'a') + "\xC3\xA9";  // é cut after its first byte
    m.recordist = "Jane";
    const std::string built = str(chunks::bext::build(m, "2000-01-01"));
    const std::string cut_a = std::string(255, 'a') + replacement;
    struct Case {
        const char* name;
        std::string body;
        chunks::bext::Fields expected;
    };
    // Offsets: description 256, originator 32, reference 32, date 10, time 8, time reference 8, so
    // the version starts at 346. A cut at 258 leaves "Ja" and no version (0); a cut at 347 keeps
    // only the version's low byte, still read as 1. The 64-bit time reference is stored low half
    // first, so 0x89ABCDEF then 0x01234567 read as 0x0123456789ABCDEF.
    const Case cases[] = {
        {"empty", "", {}},
        {"cut inside the originator", built.substr(0, 258), {cut_a, "Ja", "", "", "", 0, 0}},
        {"cut inside the version", built.substr(0, 347), {cut_a, "Jane", "", "2000-01-01", "", 0, 1}},
        {"coding history after the fields", built + "A=PCM,F=48000\r\n", {cut_a, "Jane", "", "2000-01-01", "", 0, 1}},
        {"no NUL in a full field, time reference set",
         std::string(256, 'd') + std::string(32, 'o') + std::string(32, 'r') + "2024-02-29" + "12:34:56" +
             le32(0x89ABCDEF) + le32(0x01234567) + "\x02\x00" + z(254),
         {std::string(256, 'd'), std::string(32, 'o'), std::string(32, 'r'), "2024-02-29", "12:34:56",
          0x0123456789ABCDEFull, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chunks::bext::read(c.body), c.expected);
    }
}

// ---- cue and adtl ----

// Both marker chunks are built from one list: cue points by number, labels and notes by the
// same numbers.
TEST(MarkerChunksRead, GiveBackWhatWasBuilt) {
    using chunks::adtl::Text;
    using chunks::cue::Point;
    struct Case {
        const char* name;
        std::vector<MarkerData> markers;
        std::vector<Point> points;
        std::vector<Text> texts;
    };
    // At 48000 Hz from a 01:00:00:00 start at 25 fps, 01:00:05:00 is 5 s in, so position and
    // sample offset are both 240000; 01:00:03:00 gives 144000, and "bad" cannot be read, so it
    // lands on 0. Cue ids follow list order from 1; a comment, when set, replaces the name as the
    // label and is also written as a note.
    const Case cases[] = {
        {"no markers", {}, {}, {}},
        {"name alone", {marker("Slam", "01:00:05:00")}, {{1, 240000, "data", 0, 0, 240000}}, {{"labl", 1, "Slam"}}},
        {"comment as label and note", {marker("Slam", "01:00:00:00", "hard")}, {{1, 0, "data", 0, 0, 0}},
         {{"labl", 1, "hard"}, {"note", 1, "hard"}}},
        {"list order, unreadable lands on 0, odd and even lengths",
         {marker("a", "01:00:03:00"), marker("bc", "bad", "de"), marker("Tür", "01:00:02:00")},
         {{1, 144000, "data", 0, 0, 144000}, {2, 0, "data", 0, 0, 0}, {3, 96000, "data", 0, 0, 96000}},
         {{"labl", 1, "a"}, {"labl", 2, "de"}, {"note", 2, "de"}, {"labl", 3, "Tür"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both chunks come from the same list, so the cue ids here must match the label and note
        // ids checked on the next line.
        EXPECT_EQ(chunks::cue::read(str(chunks::cue::build(c.markers, 48000, "01:00:00:00", 25))), c.points);
        EXPECT_EQ(chunks::adtl::read(str(chunks::adtl::build(c.markers))), c.texts);
    }
}

TEST(CueRead, MalformedBodies) {
    // One cue point is six little-endian 32-bit words, 24 bytes: id, position, "data" chunk id,
    // chunk start, block start, sample offset.
    const std::string point = le32(7) + le32(100) + "data" + le32(1) + le32(2) + le32(100);
    const chunks::cue::Point seven{7, 100, "data", 1, 2, 100};
    struct Case {
        const char* name;
        std::string body;
        size_t expected;  // points, each `seven`
    };
    // The reader takes whichever is fewer, the stated count or the whole 24-byte points present: a
    // count of 0xFFFFFFFF over two points gives 2, a 23-byte tail is dropped, and points beyond
    // the count are ignored.
    const Case cases[] = {
        {"empty", "", 0},
        {"count cut short", "\x01\x00", 0},
        {"count and no points", le32(3), 0},
        {"count past the body", le32(0xFFFFFFFF) + point + point, 2},
        {"last point cut", le32(2) + point + point.substr(0, 23), 1},
        {"points past the count", le32(1) + point + point, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every expected point is the same seven, so the cases differ only in how many are read.
        EXPECT_EQ(chunks::cue::read(c.body), std::vector<chunks::cue::Point>(c.expected, seven));
    }
}

TEST(AdtlRead, MalformedBodies) {
    using chunks::adtl::Text;
    // A labl size counts the 4-byte cue id plus the text with its NUL, 4 + 4 = 8 here.
    const std::string labl = "labl" + le32(8) + le32(1) + "old" + z(1);
    struct Case {
        const char* name;
        std::string body;
        std::vector<Text> expected;
    };
    // Nothing is read unless the body starts with the "adtl" list type. A size past the body is
    // cut to what is left; a sub-chunk too small for its id is skipped and the walk goes on; an
    // odd size (ltxt's 5) is followed by one pad byte; a header shorter than 8 bytes is ignored;
    // text with no NUL runs to the end of its size.
    const Case cases[] = {
        {"another list type", "INFO" + labl, {}},
        {"list type cut", "adt", {}},
        {"size past the body", "adtl" "labl" + le32(0xFFFFFFF0) + le32(2) + "cut", {{"labl", 2, "cut"}}},
        {"no room for the id, walk goes on", "adtl" "note" + le32(2) + "ab" + labl, {{"labl", 1, "old"}}},
        {"other sub-chunks passed over", "adtl" "ltxt" + le32(5) + "xxxxx" + z(1) + labl, {{"labl", 1, "old"}}},
        {"header cut short", "adtl" + labl + "labl" + le32(9).substr(0, 2), {{"labl", 1, "old"}}},
        {"no terminator, invalid UTF-8", "adtl" "labl" + le32(6) + le32(4) + "a\xFF", {{"labl", 4, "a" + replacement}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chunks::adtl::read(c.body), c.expected);
    }
}

// ---- ID3 artwork ----

TEST(Id3ArtworkRead, GivesBackWhatWasBuilt) {
    const std::vector<std::string> images = {"x", std::string("\xFF\xD8\x00\x00\xFF\xD9", 6),
                                             std::string(1000, '\xAB')};
    // Each built tag reads back as image/jpeg, picture type 3, with the image bytes unchanged,
    // from a 1-byte image up to 1000 bytes.
    for (const auto& image : images) {
        SCOPED_TRACE(image.size());
        const auto picture = chunks::id3_artwork::read(str(chunks::id3_artwork::build(bytes(image))));
        ASSERT_TRUE(picture);
        EXPECT_EQ(*picture, (chunks::id3_artwork::Picture{"image/jpeg", 3, bytes(image)}));
    }
    // An empty image gives a body from which no picture is read.
    EXPECT_FALSE(chunks::id3_artwork::read(str(chunks::id3_artwork::build({}))));
}

TEST(Id3ArtworkRead, MalformedAndOtherTags) {
    // An APIC body: encoding, MIME type, picture type, description, image.
    auto apic_body = [](char encoding, std::string description, std::string image) {
        // Encoding byte, NUL-terminated MIME type, picture type 3, then the description, which
        // callers terminate themselves, and the image, which runs to the frame's end.
        return std::string(1, encoding) + "image/png" + z(1) + "\x03" + description + image;
    };
    auto frame = [](std::string id, const std::string& body, std::string size, std::string flags = z(2)) {
        return id + size + flags + body;
    };
    auto v23 = [&](const std::string& body, std::string flags = z(2)) {
        return frame("APIC", body, be32(static_cast<uint32_t>(body.size())), flags);
    };
    // Seven bits per byte, high group first, so no byte reaches 0x80: 213 becomes 00 00 01 55.
    auto synchsafe = [](uint32_t size) {
        std::string b;
        for (int shift = 21; shift >= 0; shift -= 7) b += static_cast<char>((size >> shift) & 0x7F);
        return b;
    };
    // Ten-byte header: "ID3", major version, revision 0, flags, synchsafe tag size.
    auto tag = [&](char major, const std::string& frames, uint32_t size, char flags = 0) {
        return std::string("ID3") + major + '\0' + flags + synchsafe(size) + frames;
    };
    auto sized = [](const std::string& s) { return static_cast<uint32_t>(s.size()); };
    const std::string body = apic_body('\0', "desc" + z(1), "IMG");
    const std::string apic = v23(body);
    const std::string title = frame("TIT2", std::string("\0Title", 6), be32(6));
    // Over 127 bytes: its synchsafe size read as big-endian runs past the tag.
    const std::string big = apic_body('\0', z(1), std::string(200, 'I'));
    // big is 1 + 9 + 1 + 1 + 1 + 200 = 213 bytes, so its synchsafe size 00 00 01 55 read as
    // big-endian is 341, past the frame's end.
    const std::string big_v24 = frame("APIC", big, synchsafe(static_cast<uint32_t>(big.size())));
    struct Case {
        const char* name;
        std::string tag;
        std::optional<std::string> image;  // none: no picture found
    };
    // Major 2 is not read. A tag size past the body stops at the body, but a frame running past
    // the tag gives nothing. In v2.3, 0x80 in a frame's second flag byte marks compression and the
    // frame is passed over; tag flag 0x80 (unsynchronisation) gives no picture; tag flag 0x40
    // means a 10-byte extended header (size 6 plus 6 bytes) is skipped first.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"not ID3", "RIFF" + z(20), std::nullopt},
        {"version 2.2", tag('\x02', apic, sized(apic)), std::nullopt},
        {"after another frame", tag('\x03', title + apic, sized(title + apic)), "IMG"},
        {"padding after the frame", tag('\x03', apic + z(64), sized(apic) + 64), "IMG"},
        {"tag size past the body", tag('\x03', apic, 0x0FFFFFFF), "IMG"},
        {"frame size past the tag", tag('\x03', frame("APIC", body, be32(0x7FFFFFFF)), 0x0FFFFFFF), std::nullopt},
        {"image cut short", tag('\x03', apic.substr(0, apic.size() - 1), sized(apic)), std::nullopt},
        {"v2.4 synchsafe frame size", tag('\x04', big_v24, sized(big_v24)), std::string(200, 'I')},
        {"v2.3 reads that size as big-endian", tag('\x03', big_v24, sized(big_v24)), std::nullopt},
        {"compressed frame passed over", tag('\x03', v23(body, std::string("\x00\x80", 2)) + apic, 2 * sized(apic)),
         "IMG"},
        {"unsynchronised tag", tag('\x03', apic, sized(apic), '\x80'), std::nullopt},
        {"extended header skipped", tag('\x03', be32(6) + z(6) + apic, 10 + sized(apic), '\x40'), "IMG"},
        {"no MIME terminator", tag('\x03', v23(std::string("\0image", 6)), 16), std::nullopt},
        {"no description terminator", tag('\x03', v23(apic_body('\0', "desc", "")), 100), std::nullopt},
        {"UTF-16 description ends at two NULs",
         tag('\x03', v23(apic_body('\1', std::string("\xFF\xFEh\0\0\0", 6), "IMG")), 100), "IMG"},
    };
    // With encoding 1 the description ends at an aligned NUL pair: FF FE, then 'h' with its 00,
    // then 00 00, so "IMG" is the image; the unaligned 00 00 after 'h' must not end it. A missing
    // MIME or description terminator gives no picture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = chunks::id3_artwork::read(c.tag);
        // Presence must match first, so the dereference below only runs when both sides hold a
        // picture.
        ASSERT_EQ(picture.has_value(), c.image.has_value());
        if (c.image) {
            EXPECT_EQ(*picture, (chunks::id3_artwork::Picture{"image/png", 3, bytes(*c.image)}));
        }
    }
}

// ---- INFO and iXML ----

TEST(InfoRead, GivesBackWhatWasBuilt) {
    FileMetadata m;
    m.fx_name = "Door";
    m.recordist = "Jane";
    m.notes = "n";
    m.full_location = "Wood";
    m.category = "AMB";
    m.sub_category = "FOREST";
    m.cat_id = "AMBFrst";
    using Tags = std::vector<std::pair<std::string, std::string>>;
    // Each field maps to one tag in this order; notes and full location join with " | " in ICMT,
    // category and sub-category with " - " in IGNR, and ISFT is added by the build without any
    // field of m.
    EXPECT_EQ(chunks::info::read(str(chunks::info::build(m))),
              (Tags{{"INAM", "Door"}, {"IART", "Jane"}, {"ICMT", "n | Wood"}, {"IGNR", "AMB - FOREST"},
                    {"IKEY", "AMBFrst"}, {"ISFT", "Redavide Vevav"}}));
}

TEST(IxmlRead, GivesBackWhatWasBuilt) {
    FileMetadata m;
    // The project holds XML special characters so the escaping done by the build shows up in the
    // read.
    m.project = "R&D <B>";
    m.category = "AMBIENCE";
    m.cat_id = "AMBFrst";
    m.take = 7;
    const std::string doc = str(chunks::ixml::build(m));
    struct Case {
        const char* element;
        std::optional<std::string> expected;  // as written: entities stay
    };
    // An absent element gives no value, while SCENE, written but empty, gives an empty string.
    const Case cases[] = {
        {"PROJECT", "R&amp;D &lt;B&gt;"}, {"TAKE", "7"}, {"UCS_CATEGORY", "AMBIENCE"},
        {"UCS_CATID", "AMBFrst"}, {"UCS_SUBCATEGORY", std::nullopt}, {"SCENE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        const auto got = chunks::ixml::read_element(doc, c.element);
        // got is turned into an optional string so both outcomes compare against expected in one
        // check.
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.expected);
    }
}
