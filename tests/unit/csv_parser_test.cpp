#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "engine/csv_parser.hpp"
#include "lib/dispatcher.hpp"
#include "test_env.hpp"
#include "support/unicode.hpp"

using csv_parser::MetadataMap;
using testsupport::TempDir;

namespace {

MetadataMap parse_text(const std::string& bytes) {
    TempDir dir;
    testsupport::write_file(dir / "session.csv", bytes);
    const std::string path = (dir / "session.csv").string();
    MetadataMap m = csv_parser::parse(path);
    // The scan's reader sees the same keys with the same marker counts.
    csv_parser::MarkerCounts counts = csv_parser::marker_counts(path);
    EXPECT_EQ(counts.size(), m.size());
    for (const auto& [key, record] : m) {
        const uint64_t* n = counts.find(key);
        EXPECT_TRUE(n && *n == record.markers.size()) << key;
    }
    return m;
}

template <typename Read>
std::string error_of_read(Read read, const std::string& path) {
    try {
        read(path);
    } catch (const support::Error& e) {
        return e.what();
    }
    return "<no error>";
}

// The parser's error; the scan's reader of the same file must fail alike.
std::string parse_error_path(const std::string& path) {
    std::string e = error_of_read(csv_parser::parse, path);
    EXPECT_EQ(error_of_read(csv_parser::marker_counts, path), e) << path;
    return e;
}

std::string parse_error(const std::string& bytes) {
    TempDir dir;
    testsupport::write_file(dir / "session.csv", bytes);
    return parse_error_path((dir / "session.csv").string());
}

// One data row under a header, returning the single record.
FileMetadata one_row(const std::string& header, const std::string& row) {
    MetadataMap m = parse_text(header + "\n" + row + "\n");
    EXPECT_EQ(m.size(), 1u);
    return m.empty() ? FileMetadata{} : m.begin()->second;
}

}  // namespace

TEST(CsvParser, NamedColumnsAndDefaults) {
    MetadataMap m = parse_text("RecorderFilename,take,SCENE\nT001.WAV,3,Street\n");
    ASSERT_EQ(m.size(), 1u);
    const FileMetadata& r = m.at("t001.wav");
    FileMetadata expected;
    expected.recorder_filename = "T001.WAV";
    expected.take = 3;
    expected.scene = "Street";
    EXPECT_EQ(r, expected);
}

TEST(CsvParser, FallbackColumnsFollowTheExportLayout) {
    // Header names that are no alias: every field comes from its column position.
    std::string header, row;
    for (int i = 0; i < 29; ++i) {
        header += (i ? "," : "") + std::string("col") + std::to_string(i);
        row += (i ? "," : "") + std::string("v") + std::to_string(i);
    }
    // Typed cells where a conversion applies.
    row = "F.wav,12,v2,v3,v4,v5,v6,v7,v8,v9,v10,v11,v12,v13,v14,v15,v16,v17,v18,v19,v20,v21,v22,v23,"
          "yes,v25,Hit@00:00:01:00,photos/p.jpg,v28";
    FileMetadata r = one_row(header, row);
    EXPECT_EQ(r.recorder_filename, "F.wav");
    EXPECT_EQ(r.take, 12u);
    EXPECT_EQ(r.scene, "v2");
    EXPECT_EQ(r.cat_id, "v6");
    EXPECT_EQ(r.fx_name, "v7");
    EXPECT_EQ(r.longitude, "v15");
    EXPECT_EQ(r.altitude, "v16");  // column 16, unlike its place in the record
    EXPECT_EQ(r.user_category, "v17");
    EXPECT_EQ(r.open_tier, "v20");
    EXPECT_EQ(r.session_notes, "v23");
    EXPECT_TRUE(r.wild_track);
    EXPECT_EQ(r.timecode_start, "v25");
    ASSERT_EQ(r.markers.size(), 1u);
    EXPECT_EQ(r.photo_filename, "p.jpg");
    EXPECT_EQ(r.creation_date, "v28");
}

TEST(CsvParser, HeaderMatching) {
    // The preferred alias wins whatever the column order.
    EXPECT_EQ(one_row("FileName,RecorderFilename", "a.wav,b.wav").recorder_filename, "b.wav");
    EXPECT_EQ(one_row("RecorderFilename,FileName", "b.wav,a.wav").recorder_filename, "b.wav");
    // The first alias found ends the search even when its cell is empty.
    EXPECT_EQ(one_row("filename,Photo,Artwork", "a.wav,,art.jpg").photo_filename, "");
    // Later duplicate header cells win.
    EXPECT_EQ(one_row("filename,Notes,Notes", "a.wav,first,second").notes, "second");
    // Header cells are trimmed (Unicode White_Space) and lower-cased; inner blanks stay.
    EXPECT_EQ(one_row("filename,\u00a0 TAKE \t", "a.wav,5").take, 5u);
    FileMetadata r = one_row("Recorder Filename,filename,x", "ignored,a.wav,s");
    EXPECT_EQ(r.recorder_filename, "a.wav");
    EXPECT_EQ(r.take, 1u);  // fallback column 1 holds "a.wav"
    // Cells are trimmed, including non-ASCII white space.
    EXPECT_EQ(one_row("filename,scene", " a.wav ,\u3000Street\u2003").scene, "Street");
}

TEST(CsvParser, KeysAndSkippedRows) {
    MetadataMap m = parse_text("filename,scene\nA.wav,first\n   ,skipped\nb.wav,x\na.WAV,second\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.at("a.wav").recorder_filename, "a.WAV");
    EXPECT_EQ(m.at("a.wav").scene, "second");
    EXPECT_EQ(m.at("b.wav").scene, "x");
    // Unicode lower-casing of the key, not ASCII only.
    m = parse_text("filename\n\u00c4RGER_\u03a3.WAV\n");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->first, support::unicode::to_lower("\u00c4RGER_\u03a3.WAV"));
    EXPECT_EQ(m.begin()->first.substr(0, 2), "\u00e4");
}

TEST(CsvParser, TakeConversion) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"+12", 12}, {"007", 7}, {"0", 0}, {"", 1}, {"-3", 1}, {"-0", 1}, {"+", 1}, {"12a", 1},
        {"1 2", 1}, {"4294967296", 1}, {"4294967295", 4294967295u}, {"99999999999999999999", 1},
        {"\u0663", 1},  // a non-ASCII digit is no digit here
        {" 42 ", 42},
    };
    for (auto [cell, want] : cases) EXPECT_EQ(one_row("filename,take", std::string("a,") + cell).take, want) << cell;
}

TEST(CsvParser, WildTrackConversion) {
    const std::pair<const char*, bool> cases[] = {
        {"yes", true}, {"True", true}, {"1", true}, {" YES ", true},
        {"Y", false}, {"on", false}, {"2", false}, {"", false}, {"yes!", false},
    };
    for (auto [cell, want] : cases) EXPECT_EQ(one_row("filename,wild", std::string("a,") + cell).wild_track, want) << cell;
}

TEST(CsvParser, PhotoFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"photos/IMG_0042.jpg", "IMG_0042.jpg"}, {"IMG.jpg", "IMG.jpg"}, {"a/b/", "b"},
        {"a/b/.", "b"}, {"./x.jpg", "x.jpg"}, {"/abs/x.jpg", "x.jpg"}, {"a//b", "b"},
        {"", ""}, {".", "."}, {"/", "/"}, {"//", "//"}, {"a/..", "a/.."}, {"..", ".."},
        {"../x.jpg", "x.jpg"}, {"...", "..."}, {".hidden", ".hidden"}, {"a\\b.jpg", "a\\b.jpg"},
    };
    for (auto [cell, want] : cases)
        EXPECT_EQ(one_row("filename,photo", std::string("a,") + cell).photo_filename, want) << cell;
}

TEST(CsvParser, Markers) {
    struct Case {
        const char* text;
        std::vector<MarkerData> want;
    };
    const Case cases[] = {
        {"Intro@01:00:00:00[Door slam];Outro@01:00:10:12",
         {{"Intro", "01:00:00:00", "Door slam"}, {"Outro", "01:00:10:12", ""}}},
        {"Intro@01:00:00:00 [late]", {{"Intro", "01:00:00:00", ""}}},
        {"A@00:00:01:00[a;b@c]", {{"A", "00:00:01:00", "a;b@c"}}},
        {"x", {}},
        {"A@", {}},
        {"   ", {}},
        {"", {}},
        {"junk;B@00:00:02:00", {{"B", "00:00:02:00", ""}}},
        {" Two words @ 1", {}},  // a blank after @ is no timecode
        {" Two words @1 ; C @2", {{"Two words", "1", ""}, {"C", "2", ""}}},
        {"A@1[unclosed;B@2", {{"A", "1", ""}, {"B", "2", ""}}},
        {"A@1[unclosed B@2", {{"A", "1", ""}, {"[unclosed B", "2", ""}}},
        {"A@1[]]", {{"A", "1", "]"}}},             // the comment takes at least one character
        {"A@1[]", {{"A", "1", ""}, }},             // ...so "[]" is no comment
        {"A@1[x\ny]B@2", {{"A", "1", ""}, {"[x\ny]B", "2", ""}}},  // no line feed inside a comment
        {"A@1[ spaced ]", {{"A", "1", "spaced"}}},
        {"A@1[x]]", {{"A", "1", "x"}}},            // the first closing bracket ends it
        {"Line\nbreak@1", {{"Line\nbreak", "1", ""}}},
        {"A@@1;B@1", {{"B", "1", ""}}},
        {"A@\u0663\u0664:\u0966[c]", {{"A", "\u0663\u0664:\u0966", "c"}}},  // Unicode digits
        {"A@1:2:3B@4", {{"A", "1:2:3", ""}, {"B", "4", ""}}},
        {"n@1[a]m@2[b]", {{"n", "1", "a"}, {"m", "2", "b"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_parser::parse_markers(c.text), c.want) << c.text;
}

// The hand-written matcher against RE2 running the pattern itself, on random texts drawn
// from the characters that matter.
TEST(CsvParser, MarkersAgreeWithTheRegularExpression) {
    const RE2 re(R"(([^@;]+)@([\p{Nd}:]+)(?:\[(.+?)\])?)");
    ASSERT_TRUE(re.ok());
    const std::vector<std::string> alphabet = {"a", "b", " ", "@", ";", "[", "]", "\n", "1", "9", ":",
                                               "\u0663", "\u00e9", "\t", "\u00a0", "\r"};
    std::mt19937 rng(12345);
    for (int iter = 0; iter < 20000; ++iter) {
        std::string text;
        size_t len = rng() % 24;
        for (size_t i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
        std::vector<MarkerData> want;
        re2::StringPiece in(text);
        std::string g1, g2, g3;
        while (RE2::FindAndConsume(&in, re, &g1, &g2, &g3)) {
            auto t = [](const std::string& s) { return std::string(support::unicode::trim(s)); };
            want.push_back({t(g1), t(g2), t(g3)});
        }
        ASSERT_EQ(csv_parser::parse_markers(text), want) << testing::PrintToString(text);
    }
}

TEST(CsvParser, ReaderSettings) {
    // Quoted cells: delimiters, doubled quotes, line breaks; text after a closing quote.
    FileMetadata r = one_row("filename,scene,notes,fxname",
                             "a.wav,\"Street, \"\"main\"\"\",\"two\nlines\r\nhere\",\"ab\"cd");
    EXPECT_EQ(r.scene, "Street, \"main\"");
    EXPECT_EQ(r.notes, "two\nlines\r\nhere");
    EXPECT_EQ(r.fx_name, "abcd");
    // A quote inside an unquoted cell is kept.
    EXPECT_EQ(one_row("filename,scene", "a.wav,5\" tape").scene, "5\" tape");
    // CR, LF and CRLF line ends; empty lines skipped; no final line end; BOM skipped.
    MetadataMap m = parse_text("\xEF\xBB\xBF" "filename,scene\r\n\r\na.wav,1\r\r\nb.wav,2\n\nc.wav,3");
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m.at("c.wav").scene, "3");
    EXPECT_EQ(parse_text("\xEF\xBB\xBF" "RecorderFilename\nx.wav\n").count("x.wav"), 1u);
    // Empty file, header only, BOM only.
    EXPECT_TRUE(parse_text("").empty());
    EXPECT_TRUE(parse_text("filename,take\n").empty());
    EXPECT_TRUE(parse_text("\xEF\xBB\xBF").empty());
    // A trailing comma is one more (empty) field.
    EXPECT_EQ(parse_text("filename,scene,\na.wav,s,\n").at("a.wav").scene, "s");
}

TEST(CsvParser, FieldCountErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"a,b\n1,2,3\n",
         "CSV error: record 1 (line: 2, byte: 4): found record with 3 fields, but the previous record has 2 fields"},
        // A line of blanks is a record of one field.
        {"a,b\nx,y\n   \n",
         "CSV error: record 2 (line: 3, byte: 8): found record with 1 fields, but the previous record has 2 fields"},
        // The position is where the record began, before the empty lines it skipped; skipped
        // rows count as records.
        {"a,b\n,skip\n\n\n1\n",
         "CSV error: record 2 (line: 3, byte: 10): found record with 1 fields, but the previous record has 2 fields"},
        // Line breaks inside quotes count as lines.
        {"a,b\nx,\"1\n2\"\n1,2,3",
         "CSV error: record 2 (line: 4, byte: 12): found record with 3 fields, but the previous record has 2 fields"},
        // The reader stops after the CR of a CRLF; the LF is read as part of the next record.
        {"a,b\r\n1,2,3\r\n",
         "CSV error: record 1 (line: 1, byte: 4): found record with 3 fields, but the previous record has 2 fields"},
        // Byte offsets count the byte-order mark.
        {"\xEF\xBB\xBF" "a,b\n1\n",
         "CSV error: record 1 (line: 2, byte: 7): found record with 1 fields, but the previous record has 2 fields"},
        // The field count is checked before UTF-8.
        {"a,b\n\xff\n",
         "CSV error: record 1 (line: 2, byte: 4): found record with 1 fields, but the previous record has 2 fields"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(parse_error(text), want) << text;
}

TEST(CsvParser, Utf8Errors) {
    const std::pair<const char*, const char*> cases[] = {
        {"filename,scene\nx,ab\xc3(\n",
         "CSV parse error: record 1 (line 2, field: 1, byte: 15): invalid utf-8: invalid UTF-8 in field 1 near byte index 2"},
        {"\xEF\xBB\xBF" "a,\xff\n",
         "CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: invalid UTF-8 in field 1 near byte index 0"},
        // Inside quotes the index counts the field's text, not the file's bytes.
        {"a\n\"\"\"\xed\xa0\x80\"\n",  // an encoded surrogate is not UTF-8
         "CSV parse error: record 1 (line 2, field: 0, byte: 2): invalid utf-8: invalid UTF-8 in field 0 near byte index 1"},
        // Rows after an error are not read, and rows before it are not returned.
        {"a\nok\n\xc0\xaf\nok2\n",
         "CSV parse error: record 2 (line 3, field: 0, byte: 5): invalid utf-8: invalid UTF-8 in field 0 near byte index 0"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(parse_error(text), want) << text;
}

TEST(CsvParser, FileErrors) {
    TempDir dir;
    EXPECT_EQ(parse_error_path((dir / "missing.csv").string()), "No such file or directory (os error 2)");
    EXPECT_EQ(parse_error_path(dir.path().string()), "Is a directory (os error 21)");
}

// Records much longer than the read buffer, with quoted cells and CRLFs across its edges.
TEST(CsvParser, LargeFileStreams) {
    std::string text = "filename,notes,take\r\n";
    const int rows = 3000;
    for (int i = 0; i < rows; ++i) {
        std::string notes(static_cast<size_t>(i % 97) * 11, 'x');
        notes += ",\"q\"\n";
        std::string quoted = "\"";
        for (char c : notes) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        text += "F" + std::to_string(i) + ".WAV," + quoted + "," + std::to_string(i) + "\r\n";
    }
    ASSERT_GT(text.size(), 4u * 64 * 1024);
    MetadataMap m = parse_text(text);
    ASSERT_EQ(m.size(), static_cast<size_t>(rows));
    for (int i = 0; i < rows; i += 7) {
        const FileMetadata& r = m.at("f" + std::to_string(i) + ".wav");
        EXPECT_EQ(r.take, static_cast<uint32_t>(i));
        EXPECT_EQ(r.notes, std::string(static_cast<size_t>(i % 97) * 11, 'x') + ",\"q\"");
    }
    // An error far into the file still reports where its record began.
    std::string bad = text + "\n" + "x\n";
    size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(parse_error(bad), "CSV error: record " + std::to_string(rows + 1) + " (line: " +
                                    std::to_string(lines - 1) + ", byte: " + std::to_string(text.size() - 1) +
                                    "): found record with 1 fields, but the previous record has 3 fields");
}

// Records without quotes, across the read buffer's edges, ended by LF, CRLF and CR in turn, with
// empty lines and empty cells between them: the same records, and an error far into the file
// still reports where its record began.
TEST(CsvParser, PlainRecordsAcrossTheBuffer) {
    std::string text = "filename,take,notes\n";
    const char* ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
    const int rows = 6000;
    for (int i = 0; i < rows; ++i)
        text += "F" + std::to_string(i) + ".WAV," + std::to_string(i) + "," + std::string(size_t(i % 53), 'y') +
                (i % 11 == 0 ? "" : "-z") + ends[i % 5];
    ASSERT_GT(text.size(), 3u * 64 * 1024);
    MetadataMap m = parse_text(text);
    ASSERT_EQ(m.size(), static_cast<size_t>(rows));
    for (int i = 0; i < rows; i += 13) {
        const FileMetadata& r = m.at("f" + std::to_string(i) + ".wav");
        EXPECT_EQ(r.take, static_cast<uint32_t>(i));
        EXPECT_EQ(r.notes, std::string(size_t(i % 53), 'y') + (i % 11 == 0 ? "" : "-z")) << i;
    }
    // The last record ends at the CR of a CRLF: the next one begins at its LF, before the lines
    // it skips.
    ASSERT_TRUE(text.ends_with("\r\n\r\n"));
    const size_t begins = text.size() - 3;
    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + long(begins), '\n'));
    EXPECT_EQ(parse_error(text + "\nx,1\n"), "CSV error: record " + std::to_string(rows + 1) + " (line: " +
                                                   std::to_string(line) + ", byte: " + std::to_string(begins) +
                                                   "): found record with 2 fields, but the previous record has 3 fields");
}

TEST(CsvParser, ParseCsvCommand) {
    TempDir dir;
    testsupport::write_file(dir / "s.csv", "RecorderFilename,Take\nTAKE1.wav,2\ntake1.WAV,3\n");
    lib::ManagedState managed;
    auto args = [&](const std::filesystem::path& p) {
        support::json::Value a = support::json::Value::object();
        a["csvPath"] = p.string();
        return a;
    };
    auto reply = lib::dispatch("parse_csv", args(dir / "s.csv"), managed);
    ASSERT_TRUE(reply && reply->resolved) << (reply ? reply->json : "");
    support::json::Value v = support::json::parse(reply->json);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["recorder_filename"], "take1.WAV");
    EXPECT_EQ(v[0]["take"], 3);
    EXPECT_EQ(v[0].size(), 29u);

    reply = lib::dispatch("parse_csv", args(dir / "nope.csv"), managed);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->resolved);
    EXPECT_EQ(reply->json, "\"No such file or directory (os error 2)\"");
}

// Inputs kept from fuzzing (tests/fuzz/corpus/csv_parser/): each parses or fails with an
// Error, never otherwise; under the sanitizers this replays every finding.
TEST(CsvParser, FuzzCorpusReplays) {
    const auto corpus = testsupport::source_dir() / "tests/fuzz/corpus/csv_parser";
    ASSERT_TRUE(std::filesystem::is_directory(corpus));
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        try {
            csv_parser::parse(entry.path().string());
        } catch (const support::Error&) {
        }
        std::string text = testsupport::read_file(entry.path());
        if (support::unicode::is_valid_utf8(text)) csv_parser::parse_markers(text);
    }
}
