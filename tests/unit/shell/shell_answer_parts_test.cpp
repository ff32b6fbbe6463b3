/*
 * Checks two helpers for JSON answer text. reads_as_literal decides whether the text may be used
 * as it stands: it refuses any spelling of __proto__, including escaped ones, and certain escapes.
 * array_runs cuts a top-level array into comma-free runs of whole elements; any other input comes
 * back as one run.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/pure/answer_parts.hpp"
#include "support/json/json.hpp"

using namespace shell;
using support::json::Value;

TEST(ShellAnswerParts, ReadsAsLiteral) {
    struct Case {
        std::string text;
        bool literal;
    };
    // Control characters, line and paragraph separators, negative zero and an overflowing exponent
    // are accepted. A __proto__ key or value is refused, even when spelled with unicode escapes,
    // and so is a surrogate pair escape.
    const Case cases[] = {
        {R"([{"a":"x\n\u0001\u001f\"\\"},1.5,null,-0,1e400])", true},
        {"[\"line\xE2\x80\xA8para\xE2\x80\xA9\"]", true},
        {R"({"__proto__":1})", false},
        {R"(["__proto__"])", false},
        {R"({"\u005f_proto__":1})", false},
        {R"({"__pr\u006fto__":1})", false},
        {R"(["\ud83d\udc26"])", false},
        {R"(["a\\u0070"])", false},  // an escaped backslash before "u": refused too, harmlessly
    };
    for (const auto& c : cases) EXPECT_EQ(reads_as_literal(c.text), c.literal) << c.text;
}

// Builds 202 elements whose strings hold commas, brackets, braces, quotes and backslashes. For
// each target size it cuts the compact text into runs, wraps each run in brackets and parses it
// again. The joined elements must equal the original, and every run except the last must be at
// least the target length.
TEST(ShellAnswerParts, ArrayRunsHoldEveryElementInOrder) {
    // Elements with commas, brackets, braces, quotes and backslashes inside their texts.
    Value all = Value::array();
    for (int i = 0; i < 200; ++i)
        all.push_back({{"name", "t, [" + std::to_string(i) + "] {\"q\"} \\"}, {"list", {i, {{"x", "]"}}, Value::array()}}});
    all.push_back("\\");
    all.push_back(Value::array());
    std::string text = support::json::write_compact(all);
    for (size_t target : {size_t(1), size_t(100), size_t(1000), text.size() / 2}) {
        auto runs = array_runs(text, target);
        EXPECT_GT(runs.size(), 1u) << target;
        Value joined = Value::array();
        for (size_t k = 0; k < runs.size(); ++k) {
            std::string run = "[";
            run.append(runs[k]).append("]");
            Value part = Value::parse(run);
            if (k + 1 < runs.size()) {
                EXPECT_GE(runs[k].size(), target);
            }
            for (auto& e : part) joined.push_back(e);
        }
        EXPECT_EQ(joined, all) << target;
    }
}

TEST(ShellAnswerParts, AnythingElseIsOneRun) {
    // Input that is not a well-formed top-level array of at least two elements comes back whole as
    // a single run: an object, a quoted string, [], [1], trailing text, an unclosed array or an
    // extra bracket.
    for (std::string text : {R"({"a":[1,2,3]})", R"("[1,2]")", "[]", "[1]", "  [1,2]x", "[1,2", R"(["a,b)", "[1]]", "17"}) {
        auto runs = array_runs(text, 1);
        ASSERT_EQ(runs.size(), 1u) << text;
        EXPECT_EQ(runs[0], text);
    }
    // A large target leaves the array whole, brackets included. A target of 1 splits every
    // element, and the surrounding whitespace and brackets are dropped from the pieces.
    EXPECT_EQ(array_runs("[1,2,3]", 100), std::vector<std::string_view>{"[1,2,3]"});
    EXPECT_EQ(array_runs(" [1,2,3] ", 1), (std::vector<std::string_view>{"1", "2", "3"}));
}
