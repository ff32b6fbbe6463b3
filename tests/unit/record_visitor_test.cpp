// The record visitor on a record of every member kind, including the kinds no application
// record combines yet (optional members in the text form, floats, second keys on nested lists).
#include <gtest/gtest.h>

#include "support/record_visitor.hpp"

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
        json::read_text(text, [&](const Value& v) { return json::read_record<Take>(v); });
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
    const Take read = json::read_text(R"({"name":"a","takeCount":2,"wild":false,"marks":[{"at":1}],"colour":"green"})",
                                      [](const Value& v) { return json::read_record<Take>(v); });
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
