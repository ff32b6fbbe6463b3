// The record visitor on a record of every member kind, including the kinds no application
// record combines yet (optional members in the text form, floats, second keys on nested lists).
#include <gtest/gtest.h>

#include "support/json/records.hpp"
#include "support/unicode.hpp"
#include "test_env.hpp"

namespace json = support::json;
using json::Value;

namespace visitor_test {

struct Mark {
    int64_t at = 0;
    std::string label;
    bool operator==(const Mark&) const = default;
};

struct Take {
    std::string name;
    uint32_t count = 0;
    bool wild = false;
    std::optional<double> level;
    std::optional<std::string> note;
    std::vector<Mark> marks;
    std::string color = "red";
    bool operator==(const Take&) const = default;
};

static const char* record_name(const Mark&) { return "Mark"; }
static const char* record_name(const Take&) { return "Take"; }

static void fields(auto& v, support::RecordOf<Mark> auto& m) {
    v.field("at", m.at);
    v.defaulted("label", m.label);
}

static void fields(auto& v, support::RecordOf<Take> auto& t) {
    v.field("name", t.name);
    v.field("count", t.count, "takeCount");
    v.field("wild", t.wild);
    v.field("level", t.level);
    v.field("note", t.note);
    v.field("marks", t.marks);
    v.defaulted("color", t.color, "colour");
}

}  // namespace visitor_test

namespace {

using visitor_test::Mark;
using visitor_test::Take;

std::string read_error(const std::string& text) {
    try {
        json::read_record_text<Take>(text);
    } catch (const json::DecodeError& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(RecordVisitor, TextFormIsTheValueFormToTheByte) {
    const Take cases[] = {
        Take{},
        Take{"a \"b\"\n\xFF", 4294967295u, true, 0.25, "n", {{-5, "x"}, {7, ""}}, "blue"},
        Take{"", 0, false, std::nullopt, std::nullopt, {}, ""},
    };
    for (const auto& t : cases) {
        std::string text;
        json::append_record(text, t);
        EXPECT_EQ(text, json::write_compact(json::value_of(t)));
        std::string list;
        json::append_value(list, std::vector<Take>{t, t});
        EXPECT_EQ(list, "[" + text + "," + text + "]");
    }
}

TEST(RecordVisitor, ReadsWhatWasWritten) {
    const Take t{"a", 3, true, 1.5, std::nullopt, {{-5, "x"}}, "blue"};
    EXPECT_EQ(json::read_record<Take>(json::value_of(t)), t);
    // Second keys, defaults and absent optional members.
    const Take read = json::read_record_text<Take>(R"({"name":"a","takeCount":2,"wild":false,"marks":[{"at":1}],"colour":"green"})");
    EXPECT_EQ(read, (Take{"a", 2, false, std::nullopt, std::nullopt, {{1, ""}}, "green"}));
    // The array form: fields by position; a defaulted field may be left out.
    EXPECT_EQ(json::read_record<Take>(Value::parse(R"(["a",1,true,null,"n",[]])")),
              (Take{"a", 1, true, std::nullopt, "n", {}, "red"}));
}

TEST(RecordVisitor, ReaderMessages) {
    const std::string marks = R"(,"wild":true,"marks":[{"at":1,"at":2}])";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"missing", R"({"count":1})", "missing field `name` at line 1 column 11"},
        {"wrong type", R"({"name":"a","count":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
        {"nested wrong type", R"({"name":"a","count":1,"wild":true,"marks":[{"at":"x"}]})",
         "invalid type: string \"x\", expected i64 at line 1 column 52"},
        {"duplicate in a nested record refused", R"({"name":"a","count":1)" + marks + "}",
         "duplicate field `at` at line 1 column 55"},
        {"second key counts as the first", R"({"name":"a","count":1,"takeCount":2})",
         "duplicate field `count` at line 1 column 33"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_error(c.text), c.error);
    }
}

TEST(RecordVisitor, FieldNamesIncludeSecondKeys) {
    EXPECT_EQ((json::field_names<Take, Mark>()),
              (std::unordered_set<std::string>{"name", "count", "takeCount", "wild", "level", "note", "marks", "color",
                                                "colour", "at", "label"}));
}

// ---- the streaming reader and the pretty writer ----

namespace {

const std::string not_utf8 = "not UTF-8";

// What a read gives: the record's compact form, or the failure's text and kind.
template <typename Read>
std::string outcome(Read&& read) {
    try {
        return "ok " + json::write_compact(json::value_of(read()));
    } catch (const json::DecodeError& e) {
        return std::string("decode ") + e.what();
    } catch (const support::Error& e) {
        return std::string("error ") + e.what();
    }
}

// A record read from a tree (command arguments): the text read strictly, then the record.
std::string tree_read(const std::string& text) {
    return outcome([&] { return json::read_record<Take>(json::parse_strict(text)); });
}

std::string stream_read(const std::string& text) {
    return outcome([&] { return json::read_record_text<Take>(text); });
}

std::string file_read(const testsupport::TempDir& dir, const std::string& text, json::Bom bom = json::Bom::refuse) {
    // A new file each time: rewriting one in place would have the file system flush it.
    const auto path = dir / "t.json";
    testsupport::write_file(path, text);
    const std::string got = outcome([&] {
        Take t;
        json::Reader reader(path.string(), 1u << 30, not_utf8, bom);
        json::read_record_stream(reader, t);
        return t;
    });
    std::filesystem::remove(path);
    return got;
}

// What the reader says of a text in memory, for a file: one that is not UTF-8 is refused first.
std::string text_read_file(const std::string& text) {
    return support::unicode::is_valid_utf8(text) ? stream_read(text) : "error " + not_utf8;
}

const std::string take_text =
    R"({"name":"a\u00e9\n","count":7,"wild":false,"level":-2.5e1,"note":null,"marks":[{"at":-3,"label":"x"},)"
    R"([9,"é"]],"colour":"green","other":[{"x":[1,{"y":null}]},true]})";

}  // namespace

// A record is read alike from a text, from a file and from a tree (whose failures have no place):
// checked on a table of texts and on every text one byte away from them (a byte left out, or one
// of a few telling bytes put in).
TEST(RecordStream, TextsFilesAndTreesReadAlike) {
    using namespace std::string_literals;
    const std::vector<std::string> texts = {
        take_text,
        R"(["a",1,true,null,"n",[[5]]])",
        R"({"name":"a","count":1,"wild":true,"marks":[],"name":"b"})",
        R"({"name":"a","count":4294967296,"wild":true,"marks":[]})",
        R"({"name":"a","count":99999999999999999999,"wild":true,"marks":{}})",
        R"({"name":{"x":1},"count":1})",
        R"({"name":"a","count":1,"wild":true,"marks":[{"at":1,"label":["x"]}]})",
        R"({"name":"a","count":1,"wild":true,"marks":[1]})",
        R"({"name":"a","count":1,"wild":true,"level":18446744073709551616,"marks":[]})",
        R"(["a",1,true,null,"n",[],"c","extra"])",
        R"(["a",1,true])",
        "\"x\"", "[]", "{}", "null", "", " ", "\xEF\xBB\xBF{}",
        "{\"name\":\"a\",\"count\":1,\"wild\":true,\"marks\":[]}\n \0x"s,
        std::string(130, '[') + std::string(130, ']'),
    };
    const std::string inserted[] = {"\"", ",", "{", "]", ":", "1", "-", ".", "\n", "\0"s, "\xC3", "\xE2\x82", "\\"};
    testsupport::TempDir dir;
    size_t files = 0;
    auto check = [&](const std::string& text, bool always_from_file = false) {
        const std::string read = stream_read(text), tree = tree_read(text);
        ASSERT_TRUE(read == tree || read.starts_with(tree + " at line ")) << text << "\n" << read << "\n" << tree;
        // From a file: every text of the table, and a sample of the rest (each is a file write).
        if (always_from_file || files++ % 23 == 0) {
            ASSERT_EQ(file_read(dir, text), text_read_file(text)) << text;
        }
    };
    for (const std::string& t : texts) {
        check(t, true);
        for (size_t i = 0; i <= t.size() && i < 200; ++i) {
            if (i < t.size()) check(t.substr(0, i) + t.substr(i + 1));
            for (const std::string& b : inserted) check(t.substr(0, i) + b + t.substr(i));
        }
    }
    EXPECT_EQ(stream_read(take_text).substr(0, 3), "ok ");
}

// A file is read a MiB at a time: what stands across the end of a piece reads as it would whole.
TEST(RecordStream, FilePiecesJoinSeamlessly) {
    using namespace std::string_literals;
    constexpr size_t piece = size_t{1} << 20;
    // `head` then `at` starting `back` bytes before the end of the first piece, then `tail`.
    auto across = [&](const std::string& head, size_t back, const std::string& at, const std::string& tail) {
        const size_t pad = piece - back - head.size();
        return head + std::string(pad, ' ') + at + tail;
    };
    const std::string name = R"({"count":1,"wild":true,"marks":[],"name":)";
    const std::string num = R"({"name":"n","wild":true,"marks":[],"count":)";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"two bytes split", across(name, 1, "\"\xC3\xA9\"", "}")},
        {"three bytes split after one", across(name, 2, "\"\xE2\x82\xAC\"", "}")},
        {"three bytes split after two", across(name, 3, "\"\xE2\x82\xAC\"", "}")},
        {"four bytes split", across(name, 3, "\"\xF0\x9F\x8E\xA4\"", "}")},
        {"a lead byte then no continuation", across(name, 2, "\"\xE2" "ab\"", "}")},
        {"a sequence cut at the end", across(name, 1, "\"x\"}", "\n\xE2\x82")},
        {"a surrogate across", across(name, 2, "\"\xED\xA0\x80\"", "}")},
        {"a number to the end of the piece", across(num, 4, "12}", "")},
        {"a number to the end of the file", across(num, 4, "12", "")},
        {"a number across", across(num, 2, "123456", "}")},
        {"a number ending the file, refused", std::string(piece - 1, ' ') + "12"},
        {"a number ending a piece, refused", std::string(piece - 2, ' ') + "12 "},
        {"a NUL in the next piece", across(name, 4, "\"x\"}", "\n\n \0 x"s)},
        {"a syntax failure lines later", across(name, 4, "\"x\"\n", "\n\n ,}")},
        {"a record failure in the next piece", across(num, 2, "-1", "}")},
        {"a failure, then bytes that are not UTF-8", across(name, 4, "\"x\",,", "}\xFF")},
        {"a sequence split, then a failure", across(name, 2, "\"\xE2\x82\xAC\",,", "}")},
        {"an escape across", across(name, 4, "\"a\\u00e9\"", "}")},
        {"a surrogate pair across", across(name, 7, "\"\\ud83c\\udfa4\"", "}")},
        {"a literal across", across(R"({"name":"n","count":1,"marks":[],"wild":)", 2, "true}", "")},
        {"a name longer than a piece", name + "\"" + std::string(piece + piece / 2, 'n') + "\\n\"}"},
        {"blanks across", across(name, 3, "\"x\"        ", "        }")},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(file_read(dir, c.text), text_read_file(c.text));
    }
    auto text_of = [&](std::string_view what) {
        for (const auto& c : cases)
            if (c.what == what) return c.text;
        return std::string();
    };
    EXPECT_EQ(file_read(dir, text_of("two bytes split")).substr(0, 3), "ok ");
    for (const char* whole : {"a surrogate pair across", "a literal across", "a name longer than a piece"})
        EXPECT_EQ(file_read(dir, text_of(whole)).substr(0, 3), "ok ") << whole;
    EXPECT_EQ(file_read(dir, text_of("a lead byte then no continuation")), "error " + not_utf8);
    const std::string lines_later = file_read(dir, text_of("a syntax failure lines later"));
    EXPECT_TRUE(lines_later.ends_with(" at line 4 column 3")) << lines_later;
}

// A leading byte order mark: the history's file reader reads one (and only one); texts (the
// cloud's records, command arguments) and files read without it refuse it as no value.
TEST(RecordStream, ByteOrderMarkReadOnlyWhereAllowed) {
    testsupport::TempDir dir;
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(file_read(dir, bom + take_text, json::Bom::read), stream_read(take_text));
    EXPECT_EQ(file_read(dir, bom + R"({"count":1})", json::Bom::read), "decode missing field `name` at line 1 column 14");
    EXPECT_EQ(file_read(dir, bom + bom + take_text, json::Bom::read),
              "decode syntax error while parsing value - invalid literal; last read: '" + bom + "\xEF' at line 1 column 4");
    EXPECT_EQ(file_read(dir, bom + take_text), "decode expected value at line 1 column 1");
    EXPECT_EQ(stream_read(bom + take_text), "decode expected value at line 1 column 1");
}

// Elements of a list handed over one at a time, with the fields met before them known.
TEST(RecordStream, SinksTakeElementsAsTheyAreRead) {
    for (const bool name_first : {true, false}) {
        const std::string marks = R"("marks":[{"at":1},{"at":2,"label":"b"}])";
        const std::string name = R"("name":"n")";
        const std::string text = "{" + (name_first ? name + "," + marks : marks + "," + name) + R"(,"count":1,"wild":true})";
        Take t;
        json::Reader reader(text);
        std::vector<Mark> got;
        std::vector<bool> name_known;
        json::Sinks sinks;
        sinks.each<Mark>([&](Mark&& m) {
            got.push_back(std::move(m));
            name_known.push_back(reader.has_read(&t.name));
        });
        json::read_record_stream(reader, t, sinks);
        EXPECT_EQ(got, (std::vector<Mark>{{1, ""}, {2, "b"}}));
        EXPECT_TRUE(t.marks.empty());
        EXPECT_EQ(t.name, "n");
        EXPECT_EQ(name_known, (std::vector<bool>{name_first, name_first}));
        EXPECT_FALSE(reader.has_read(&t.name));  // only while reading
    }
}

// The pretty form written from the records is the library's pretty form of their value form.
TEST(RecordStream, PrettyFormIsTheLibrarysToTheByte) {
    const Take cases[] = {
        Take{},
        Take{"a \"b\"\n\x01\x7f/é\xFF\xC3", 4294967295u, true, 0.1, "n", {{-5, "x"}, {7, ""}}, "blue"},
        Take{"\xE2\x82 \xED\xA0\x80 \xF4\x90\x80\x80", 0, false, std::nullopt, std::nullopt, {}, ""},
        Take{"", 1, false, 1e300, "\t", {{0, "\xC0\xAF"}}, "red"},
    };
    for (const auto& t : cases) {
        const std::string expected = json::write_pretty(json::value_of(t));
        std::string text;
        json::append_pretty_value(text, t, 0);
        EXPECT_EQ(text, expected);
        // Written with its list an element at a time.
        Take without = t;
        without.marks.clear();
        json::PrettyListStream<Take, Mark> form(without, without.marks);
        std::string streamed;
        form.head(streamed);
        for (const Mark& m : t.marks) form.add(streamed, m);
        form.tail(streamed);
        EXPECT_EQ(streamed, expected);
        // As a member deeper down.
        std::string nested;
        json::append_pretty_value(nested, std::vector<std::vector<Take>>{{t}, {}}, 0);
        EXPECT_EQ(nested, json::write_pretty(Value::array({Value::array({json::value_of(t)}), Value::array()})));
    }
}
