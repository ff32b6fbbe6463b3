/*
 * Tests the JSON conversion of records. FileMetadata is written with to_json and read back from
 * both its object form and its array form. The tests pin the exact refusal messages, the
 * EmbedSettings defaults, the MetadataStrategy forms and the MatchResult output, and check that
 * json_text gives the same text as write_compact of to_json_array.
 */
#include <gtest/gtest.h>

#include "engine/records.hpp"

using support::json::DecodeError;
using support::json::Value;

namespace {

// Quotes, non-ASCII text and a marker with an empty comment check that escaping survives the round
// trip.
FileMetadata sample() {
    FileMetadata m;
    m.recorder_filename = "Take_01.wav";
    m.take = 7;
    m.fx_name = "Door \"slam\"";
    m.description = "ünïcode ✓";
    m.wild_track = true;
    m.markers = {{"Hit", "00:00:01:00", ""}, {"End", "00:00:02:12", "last"}};
    m.altitude = "12.5";
    m.creation_date = "2026-03-01T10:00:00";
    return m;
}

// Returns the DecodeError text, or "<no error>" when fn returns normally; other exceptions pass
// through to the test.
std::string read_error(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(Records, FileMetadataRoundTripsAndKeepsFieldOrder) {
    FileMetadata m = sample();
    Value v = to_json(m);
    std::vector<std::string> keys;
    // The object keeps the key order to_json gives it, so the key positions checked below are
    // stable.
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    ASSERT_EQ(keys.size(), 29u);
    EXPECT_EQ(keys[26], "photo_filename");
    EXPECT_EQ(keys[27], "altitude");
    EXPECT_EQ(read_file_metadata(v), m);

    // Array form in field order, and an extra unknown key in object form.
    Value arr = Value::array();
    // The values are taken in the object's key order, so reading this array relies on that field
    // order.
    for (auto& [k, x] : v.items()) arr.push_back(x);
    EXPECT_EQ(read_file_metadata(arr), m);
    // An unknown key in object form is ignored rather than refused.
    v["unknown_key"] = 1;
    EXPECT_EQ(read_file_metadata(v), m);
}

TEST(Records, FileMetadataRefusals) {
    Value v = to_json(sample());
    Value no_take = v;
    no_take.erase("take");
    no_take.erase("altitude");
    // Both take and altitude are missing, but only take is named in the message.
    EXPECT_EQ(read_error([&] { read_file_metadata(no_take); }), "missing field `take`");

    struct Case {
        Value take;
        std::string message;
    };
    // A float is refused as the wrong type. -1 and 4294967296 (2^32) fall outside u32 and are
    // refused as values. The string "7" is refused rather than converted.
    std::vector<Case> cases = {
        {Value::parse("7.0"), "invalid type: floating point `7.0`, expected u32"},
        {Value::parse("-1"), "invalid value: integer `-1`, expected u32"},
        {Value::parse("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {Value("7"), "invalid type: string \"7\", expected u32"},
    };
    for (const auto& c : cases) {
        Value w = v;
        w["take"] = c.take;
        EXPECT_EQ(read_error([&] { read_file_metadata(w); }), c.message);
    }
    Value w = v;
    // 4294967295 (2^32 - 1) is the upper edge of u32 and is accepted.
    w["take"] = 4294967295u;
    EXPECT_EQ(read_file_metadata(w).take, 4294967295u);

    EXPECT_EQ(read_error([&] { read_file_metadata(Value("x")); }),
              "invalid type: string \"x\", expected struct FileMetadata");
    EXPECT_EQ(read_error([&] { read_file_metadata(Value::array({"a"})); }),
              "invalid length 1, expected struct FileMetadata with 29 elements");
}

TEST(Records, MarkerCommentMustBeText) {
    // A null comment is refused, while the empty string below is accepted.
    EXPECT_EQ(read_error([] { read_marker_data(Value::parse(R"({"name":"a","timecode":"t","comment":null})")); }),
              "invalid type: null, expected a string");
    EXPECT_EQ(read_marker_data(Value::parse(R"(["a","t",""])")), (MarkerData{"a", "t", ""}));
}

TEST(Records, EmbedSettingsDefaultsAndForms) {
    // Fields left out take their defaults: no output_folder, photos_dir or session_name, the Merge
    // strategy and rename_files false.
    EmbedSettings s = read_embed_settings(Value::parse(R"({"csv_path":"a.csv","wav_folder":"w","fps":25})"));
    EXPECT_EQ(s.csv_path, "a.csv");
    EXPECT_FALSE(s.output_folder);
    EXPECT_FALSE(s.photos_dir);
    EXPECT_FALSE(s.session_name);
    EXPECT_EQ(s.metadata_strategy, MetadataStrategy::Merge);
    EXPECT_FALSE(s.rename_files);
    EXPECT_DOUBLE_EQ(s.fps, 25.0);

    s = read_embed_settings(Value::parse(R"({"csv_path":"a","wav_folder":"w","fps":24,"output_folder":null,
        "metadata_strategy":"AppendOnly","rename_files":true})"));
    EXPECT_FALSE(s.output_folder);
    EXPECT_EQ(s.metadata_strategy, MetadataStrategy::AppendOnly);
    EXPECT_TRUE(s.rename_files);

    // Five elements are enough because the three trailing fields are optional, while four are
    // refused below.
    s = read_embed_settings(Value::parse(R"(["a","w","out",null,29.97])"));
    EXPECT_EQ(*s.output_folder, "out");
    EXPECT_EQ(s.metadata_strategy, MetadataStrategy::Merge);

    EXPECT_EQ(read_error([] { read_embed_settings(Value::parse(R"(["a","w",null,null])")); }),
              "invalid length 4, expected struct EmbedSettings with 8 elements");
    EXPECT_EQ(read_error([] { read_embed_settings(Value::parse(R"(["a","w",null,null,25,null,"Merge",false,1])")); }),
              "invalid length 9, expected fewer elements in array");
    EXPECT_EQ(read_error([] {
                  // Variant names must match in case, so "merge" is unknown.
                  read_embed_settings(Value::parse(R"({"csv_path":"a","wav_folder":"w","fps":25,"metadata_strategy":"merge"})"));
              }),
              "unknown variant `merge`, expected one of `Replace`, `Merge`, `AppendOnly`");
    EXPECT_EQ(read_error([] { read_embed_settings(Value::parse(R"({"csv_path":"a","fps":25})")); }),
              "missing field `wav_folder`");
}

TEST(Records, StrategyForms) {
    EXPECT_EQ(read_metadata_strategy(Value("Replace")), MetadataStrategy::Replace);
    // A strategy is accepted either as a bare string or as a one-key map.
    EXPECT_EQ(read_metadata_strategy(Value::parse(R"({"AppendOnly":null})")), MetadataStrategy::AppendOnly);
    EXPECT_EQ(read_error([] { read_metadata_strategy(Value(3)); }), "invalid type: integer `3`, expected string or map");
}

TEST(Records, MatchResultJson) {
    // When csv_key is empty it is left out of the output, and a Ready status is written as a bare
    // string.
    MatchResult r{"a.wav", "/x/a.wav", 2, true, MatchStatus::ready(), std::nullopt};
    EXPECT_EQ(support::json::write_compact(to_json(r)),
              R"({"filename":"a.wav","wav_path":"/x/a.wav","marker_count":2,"has_metadata":true,"status":"Ready"})");
    r.csv_key = "a.wav";
    // A failed status is written as a map of Error to its message.
    r.status = MatchStatus::failed("Not a WAVE file");
    EXPECT_EQ(support::json::write_compact(to_json(r)),
              R"({"filename":"a.wav","wav_path":"/x/a.wav","marker_count":2,"has_metadata":true,)"
              R"("status":{"Error":"Not a WAVE file"},"csv_key":"a.wav"})");
}

TEST(Records, DirectListTextMatchesTheValueForm) {
    // A default FileMetadata is included so that empty values are compared too.
    std::vector<FileMetadata> metas = {sample(), FileMetadata{}};
    EXPECT_EQ(json_text(metas), support::json::write_compact(to_json_array(metas)));
    // The cases cover a quote inside a filename and every status kind.
    std::vector<MatchResult> results = {
        {"a.wav", "/x/a.wav", 2, true, MatchStatus::ready(), std::string("a.wav")},
        {"b\"c.wav", "/x/b", 0, false, MatchStatus::no_match(), std::nullopt},
        {"d.wav", "/x/d", 0, true, MatchStatus::failed("Not a RIFF file: /x/d"), std::string("d.wav")},
        {"e.wav", "/x/e", 1, true, MatchStatus::embedded(), std::string("e.wav")},
    };
    EXPECT_EQ(json_text(results), support::json::write_compact(to_json_array(results)));
    // An empty list is written as "[]".
    EXPECT_EQ(json_text(std::vector<MatchResult>{}), "[]");
}
