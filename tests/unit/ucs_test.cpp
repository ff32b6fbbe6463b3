/*
 * Checks the UCS category data and the code built on it: the sorted CatID and short-code tables
 * and how they relate, the lookups of a CatID or short code, recovering a category from a file
 * name, and building and sanitizing UCS file names. CatID and short-code lookups return category
 * and subcategory as string views, while the file-name parse returns owned strings. A short code
 * always resolves with an empty subcategory.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/ucs.hpp"
#include "engine/ucs_filename.hpp"

using Ref = std::optional<std::pair<std::string_view, std::string_view>>;
using Owned = std::optional<std::pair<std::string, std::string>>;

TEST(UcsTables, CatIdTable) {
    auto t = ucs::cat_id_table();
    ASSERT_EQ(t.size(), 753u);
    // Strict less-than on each neighbouring pair proves order and uniqueness in one pass; the
    // streamed value names the first row out of order.
    for (size_t i = 1; i < t.size(); ++i) ASSERT_LT(t[i - 1].cat_id, t[i].cat_id) << t[i].cat_id;  // bytewise, unique

    EXPECT_EQ(t.front().cat_id, "ADR");
    EXPECT_EQ(t.front().category, "ARCHIVED");
    EXPECT_EQ(t.front().sub_category, "ADR");
    EXPECT_EQ(t.back().cat_id, "WTHR");
    EXPECT_EQ(t.back().category, "WEATHER");
    EXPECT_EQ(t.back().sub_category, "MISC");

    std::map<std::string_view, int> per_category;
    size_t longest = 0;
    for (const auto& r : t) {
        ++per_category[r.category];
        longest = std::max(longest, r.cat_id.size());
        // Together with the longest of 11 checked below, this pins every CatID length to between 2
        // and 11 bytes.
        EXPECT_GE(r.cat_id.size(), 2u);
    }
    EXPECT_EQ(per_category.size(), 82u);
    EXPECT_EQ(per_category["AMBIENCE"], 47);
    EXPECT_EQ(per_category["VEHICLES"], 30);
    EXPECT_EQ(per_category["ARCHIVED"], 15);
    EXPECT_EQ(per_category["WEATHER"], 4);
    EXPECT_EQ(longest, 11u);
    // None of the 82 categories has more rows than AMBIENCE, so 47 is the largest count.
    for (const auto& [c, n] : per_category) EXPECT_LE(n, per_category["AMBIENCE"]) << c;

    // ARCHIVED CatIDs equal their code.
    for (const auto& r : t) {
        // Each ARCHIVED CatID must also resolve as a short code, e.g. ADR through lookup_cat_short
        // to ARCHIVED.
        if (r.category == "ARCHIVED") {
            EXPECT_TRUE(ucs::lookup_cat_short(r.cat_id)) << r.cat_id;
        }
    }
}

TEST(UcsTables, ShortCodeTable) {
    auto codes = ucs::short_code_table();
    ASSERT_EQ(codes.size(), 100u);
    for (size_t i = 1; i < codes.size(); ++i) ASSERT_LT(codes[i - 1].code, codes[i].code);
    EXPECT_EQ(codes.front().code, "ADR");
    EXPECT_EQ(codes.back().code, "WTHR");
    // Every CatID begins with exactly one code, of its own category; every code is used.
    std::set<std::string_view> used;
    for (const auto& r : ucs::cat_id_table()) {
        int owners = 0;
        for (const auto& c : codes) {
            // substr cuts the CatID to the code's length; a CatID shorter than the code comes back
            // whole and so differs, e.g. WTHR never owns a two-byte ID.
            if (r.cat_id.substr(0, c.code.size()) != c.code) continue;
            ++owners;
            used.insert(c.code);
            EXPECT_EQ(c.category, r.category) << r.cat_id;
        }
        // Exactly one owner per CatID means no two codes both prefix the same CatID; the used set
        // then shows that no code is left without a CatID.
        EXPECT_EQ(owners, 1) << r.cat_id;
    }
    EXPECT_EQ(used.size(), codes.size());
}

TEST(UcsLookup, CatId) {
    // Matching ignores case and surrounding spaces or tabs but is otherwise exact: a bare code
    // such as AMB, a cut AMBFORS, an extended AMBFORSTX, an inner space and empty or all-blank
    // text each give nullopt.
    const std::pair<const char*, Ref> cases[] = {
        {"AMBFORST", Ref({"AMBIENCE", "FOREST"})},
        {"  ambforst\t", Ref({"AMBIENCE", "FOREST"})},
        {"AEROHELI", Ref({"AIRCRAFT", "HELICOPTER"})},
        {"AMBUndwtr", Ref({"AMBIENCE", "UNDERWATER"})},
        {"AMBURBN", Ref({"AMBIENCE", "URBAN"})},
        {"DOORCREAK", Ref({"DOORS", "CREAK"})},
        {"EQUIPBRIDLE", Ref({"EQUIPMENT", "BRIDLE & TACK"})},
        {"ADR", Ref({"ARCHIVED", "ADR"})},
        {"WTHR", Ref({"WEATHER", "MISC"})},
        {"THUN", Ref({"WEATHER", "THUNDER"})},
        {"AIRBLOW", Ref({"AIR", "BLOW"})},
        {"AMB", std::nullopt},
        {"AMBFORS", std::nullopt},
        {"AMBFORSTX", std::nullopt},
        {"EQUISPRT", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"AMB FORST", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ucs::lookup_cat_id(text), want) << text;
}

TEST(UcsLookup, ShortCode) {
    // A short code gives its category with an empty subcategory; a full CatID such as AMBFORST, or
    // the two-letter AM, is not a code.
    const std::pair<const char*, Ref> cases[] = {
        {"amb", Ref({"AMBIENCE", ""})},
        {"ADR", Ref({"ARCHIVED", ""})},
        {" whsh ", Ref({"SWOOSHES", ""})},
        {"UI", Ref({"USER INTERFACE", ""})},
        {"AMBFORST", std::nullopt},
        {"AM", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ucs::lookup_cat_short(text), want) << text;
    // Full Unicode upper-casing: the sharp s becomes SS, so it cannot match a code by accident.
    EXPECT_EQ(ucs::lookup_cat_short("\u00df"), std::nullopt);
}

TEST(UcsLookup, FileName) {
    // The name is cut at its last dot, then at the first underscore or hyphen, and trimmed; the
    // rest must be a CatID or a short code. DOOR_Slam.wav leaves DOOR, a short code, so the
    // subcategory is empty; a leading _ or - leaves nothing, giving nullopt.
    const std::pair<const char*, Owned> cases[] = {
        {"AMBUrbn_CityTraffic.wav", Owned({"AMBIENCE", "URBAN"})},
        {"AMBForst-Dawn_Birds.wav", Owned({"AMBIENCE", "FOREST"})},
        {"DOOR_Slam.wav", Owned({"DOORS", ""})},
        {"AMBUrbn_Street.take2.wav", Owned({"AMBIENCE", "URBAN"})},
        {"AMBUrbn.wav", Owned({"AMBIENCE", "URBAN"})},
        {"AMBUrbn", Owned({"AMBIENCE", "URBAN"})},
        {" AMBUrbn - x_y.wav", Owned({"AMBIENCE", "URBAN"})},
        {"Take 12.wav", std::nullopt},
        {"_AMBUrbn.wav", std::nullopt},
        {".wav", std::nullopt},
        {"-Night_x.wav", std::nullopt},
        {"", std::nullopt},
        {"AMBUrbn.x_y", Owned({"AMBIENCE", "URBAN"})},  // cut at the last dot, then the underscore
        {"AMB.Urbn_x", Owned({"AMBIENCE", ""})},       // the last dot leaves AMB, a short code
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(ucs::parse_ucs_filename(name), want) << name;
}

TEST(UcsFileName, Build) {
    FileMetadata m;
    m.cat_id = "AMBUrbn";
    m.fx_name = "City Traffic";
    m.recordist = "Field";
    m.source = "Lib";
    m.location = "Paris";
    EXPECT_EQ(embed::build_ucs_filename(m), "AMBUrbn_City Traffic_Field_Lib_Paris.wav");
    m.user_category = "Night";
    m.vendor_category = "Acme";
    // User category joins the CatID with a hyphen, and the vendor category comes before the FX
    // name with a hyphen: AMBUrbn-Night_Acme-City Traffic.
    EXPECT_EQ(embed::build_ucs_filename(m), "AMBUrbn-Night_Acme-City Traffic_Field_Lib_Paris.wav");
    m.notes = "Dawn chorus";
    m.open_tier = "42";
    EXPECT_EQ(embed::build_ucs_filename(m), "AMBUrbn-Night_Acme-City Traffic_Field_Lib_Paris-Dawn chorus-42.wav");

    FileMetadata only_tier;
    only_tier.cat_id = "X";
    only_tier.open_tier = "42";
    // Only the CatID and the tier are set; the expected name joins the tier by underscores rather
    // than by the hyphen it gets after notes above.
    EXPECT_EQ(embed::build_ucs_filename(only_tier), "X__42.wav");

    FileMetadata bare;
    bare.cat_id = "DOORWood";
    // A CatID alone still gives the underscore that stands for the empty FX name.
    EXPECT_EQ(embed::build_ucs_filename(bare), "DOORWood_.wav");
    bare.cat_id = "  ";  // blanks count as present
    EXPECT_EQ(embed::build_ucs_filename(bare), "  _.wav");

    FileMetadata dirty;
    dirty.cat_id = "DOORWood";
    dirty.fx_name = "Door 1/2: Left?";
    dirty.recordist = "J\u00fcrgen";
    // Slash, colon and question mark each become one underscore; the non-ASCII letter in the
    // recordist stays.
    EXPECT_EQ(embed::build_ucs_filename(dirty), "DOORWood_Door 1_2_ Left__J\u00fcrgen.wav");

    FileMetadata no_cat = m;
    no_cat.cat_id.clear();
    EXPECT_EQ(embed::build_ucs_filename(no_cat), std::nullopt);
}

TEST(UcsFileName, Sanitize) {
    EXPECT_EQ(embed::sanitize_path_component("a/\"b\""), "a__b_");
    EXPECT_EQ(embed::sanitize_path_component(""), "");
    // Each of the nine rejected characters maps to one underscore, so nine go in and nine come
    // out.
    EXPECT_EQ(embed::sanitize_path_component("\"*/:<>?\\|"), "_________");
    // Blanks, dots and non-ASCII text are kept as they are.
    const std::string kept = " .. caf\u00e9 \u2215 \u0085";
    EXPECT_EQ(embed::sanitize_path_component(kept), kept);
    // Every control character goes like the rejected ones: a NUL would cut the path short,
    // a line feed from the notes does not belong in a file name.
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string("AMB\0", 4), "AMB_"},
        {std::string("a\0b", 3), "a_b"},
        {"Dawn\nchorus\r", "Dawn_chorus_"},
        {"\t\x01\x1f\x7f \x20", "____  "},
    };
    for (const auto& c : cases) EXPECT_EQ(embed::sanitize_path_component(c.in), c.out);
    std::string all;
    for (int ch = 0; ch < 0x20; ++ch) all += static_cast<char>(ch);
    all += '\x7f';
    // The 32 bytes below 0x20 plus 0x7F make 33 inputs, each replaced one for one.
    EXPECT_EQ(embed::sanitize_path_component(all), std::string(33, '_'));
}
