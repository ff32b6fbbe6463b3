#include <gtest/gtest.h>

#include <cerrno>

#include "support/error.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace u = support::unicode;
using support::json::Value;

TEST(Support, OsErrorText) {
    EXPECT_EQ(support::os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(Support, UnicodeCaseAndTrim) {
    EXPECT_EQ(u::to_upper("straße"), "STRASSE");
    EXPECT_EQ(u::to_lower("ÀÉÎ.WAV"), "àéî.wav");
    EXPECT_EQ(u::to_lower("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(u::trim("\u3000\t x y \u00a0\n"), "x y");
    EXPECT_EQ(u::trim(""), "");
    EXPECT_TRUE(u::is_alphabetic(U'ß'));
    EXPECT_TRUE(u::is_numeric(U'٣'));
    EXPECT_TRUE(u::is_numeric(U'½'));
    EXPECT_FALSE(u::is_alphanumeric(U'-'));
}

TEST(Support, LossyUtf8) {
    EXPECT_EQ(u::lossy_utf8("ok"), "ok");
    EXPECT_EQ(u::lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated three-byte sequence is one maximal subpart: one replacement.
    EXPECT_EQ(u::lossy_utf8("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
    EXPECT_EQ(u::lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Support, JsonWriterForms) {
    Value v = Value::object();
    v["a"] = Value::array();
    v["b"] = 25.0;
    v["c"] = "x\ny";
    EXPECT_EQ(support::json::write_compact(v), R"({"a":[],"b":25.0,"c":"x\ny"})");
    EXPECT_EQ(support::json::write_pretty(v), "{\n  \"a\": [],\n  \"b\": 25.0,\n  \"c\": \"x\\ny\"\n}");
}

TEST(Support, JsonParseErrorsCarryPosition) {
    try {
        support::json::parse("{\n  \"a\": tru }");
        FAIL();
    } catch (const support::json::DecodeError& e) {
        EXPECT_NE(std::string(e.what()).find("at line 2 column"), std::string::npos) << e.what();
    }
}

TEST(Support, JsonTextEscapesAndRepairs) {
    struct Case {
        std::string in, out;
    };
    std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\x01\t\n\r\b\f", R"("\u0001\t\n\r\b\f")"},
        {"ü\"x", "\"ü\\\"x\""},
        {"a\"\xff" "b\n", "\"a\\\"\xEF\xBF\xBD" "b\\n\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        support::json::append_json_string(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(support::json::write_compact(Value(support::unicode::lossy_utf8(c.in))), c.out);
    }
}
