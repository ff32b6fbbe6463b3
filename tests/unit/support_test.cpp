#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/error.hpp"
#include "support/json/records.hpp"
#include "support/paths.hpp"
#include "support/threads.hpp"
#include "test_env.hpp"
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

// ASCII is checked a word at a time: a bad byte or sequence is found at every place of a word,
// after and across a run of ASCII, and so is a sequence cut by the end.
TEST(Support, Utf8ValidityAtEveryOffset) {
    for (size_t at = 0; at < 20; ++at) {
        const std::string run(at, 'a');
        for (const char* bad : {"\xff", "\xC0\xAF", "\xE2\x82", "\xED\xA0\x80", "\x80"}) {
            EXPECT_FALSE(u::is_valid_utf8(run + bad + "tail of ascii")) << at;
            EXPECT_FALSE(u::is_valid_utf8(run + bad)) << at;
        }
        for (const char* good : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA4", ""})
            EXPECT_TRUE(u::is_valid_utf8(run + good + "tail of ascii" + good)) << at;
    }
    EXPECT_TRUE(u::is_valid_utf8(std::string("nul\0inside", 11)));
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
    // Plain text is passed over eight bytes at a time: every byte that needs care is seen at
    // every place of a word, and an invalid sequence is repaired after a long plain run.
    struct Special {
        std::string in, out;
    } specials[] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
                    {std::string(1, '\0'), "\\u0000"}, {"\x7f", "\x7f"}, {" ", " "}, {"\xC3\xA9", "\xC3\xA9"},
                    {"\xff", "\xEF\xBF\xBD"}};
    for (size_t at = 0; at < 18; ++at) {
        for (const auto& sp : specials) {
            const std::string before(at, 'a'), after(9, 'b');
            std::string out;
            support::json::append_json_string(out, before + sp.in + after);
            EXPECT_EQ(out, "\"" + before + sp.out + after + "\"") << at << " " << sp.out;
        }
    }
}

// Plain text is looked at eight bytes at a time: a byte to escape or to repair is found at
// any place in such a block, at its edges and in the short tail after the last one.
TEST(Support, JsonTextEscapesAtAnyPlace) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> special = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"},
                                       {"\x1f", "\\u001f"}, {"\x7f", "\x7f"}, {" ", " "}, {"é", "é"},
                                       {"\xff", "\xEF\xBF\xBD"}};
    for (const Case& c : special) {
        for (size_t at = 0; at <= 17; ++at) {
            const std::string before(at, 'a'), after(17 - at, 'b');
            std::string out;
            support::json::append_json_string(out, before + c.in + after);
            EXPECT_EQ(out, "\"" + before + c.out + after + "\"") << at;
            EXPECT_EQ(u::is_valid_utf8(before + c.in + after), c.in != "\xff") << at;
            EXPECT_EQ(u::lossy_utf8(before + c.in + after), before + (c.in == "\xff" ? "\xEF\xBF\xBD" : c.in) + after);
        }
    }
}

namespace support_test {
struct Count {
    uint32_t n = 0;
};
static const char* record_name(const Count&) { return "Count"; }
static void fields(auto& v, support::RecordOf<Count> auto& c) { v.field("n", c.n); }
}  // namespace support_test

namespace {

// The message of the DecodeError `f` throws; another exception type is a failure of its own.
std::string decode_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const support::json::DecodeError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a DecodeError: ") + e.what();
    }
    return "(no error)";
}

}  // namespace

// Every reader of JSON text fails with our error type and the place, whatever the library met:
// numbers beyond the float range, and text after a NUL byte (where the library's parser stops
// as at the end of the text).
TEST(Support, JsonReadersRefuseWithTheirPlace) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"float beyond range", "[1,\n 1e400]", "number out of range at line 2 column 6"},
        {"NUL then junk", "{\"a\":1}\0 junk"s, "syntax error while parsing value - unexpected NUL character; expected end of input at line 1 column 8"},
        {"NUL after blanks", "[]\n \0"s, "syntax error while parsing value - unexpected NUL character; expected end of input at line 2 column 2"},
        {"NUL inside a value", "{\"a\":\0}"s, "syntax error while parsing value - unexpected NUL character; expected '[', '{', or a literal at line 1 column 6"},
        {"x for the NUL", "{\"a\":1}x", "syntax error while parsing value - invalid literal; last read: '1}x'; expected end of input at line 1 column 8"},
        // The library quotes all it read of the token: only its last 40 bytes are kept.
        {"a bad literal after a MiB of blanks", std::string(1 << 20, ' ') + "tru ",
         "syntax error while parsing value - invalid literal; last read: '..." + std::string(36, ' ') + "tru ' at line 1 column 1048580"},
        {"cut after a control byte, not inside its name", "[1," + std::string(100, '\n') + std::string(30, ' ') + "\x01",
         "syntax error while parsing value - invalid literal; last read: '..." + std::string(30, ' ') + "<U+0001>' at line 101 column 31"},
        {"cut after a UTF-8 sequence, not inside it", "[\"" + std::string(45, 'a') + "\xC3\xA9" + std::string(31, 'a') + "\x01\"]",
         "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: '..." + std::string(31, 'a') + "<U+0001>' at line 1 column 81"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode_error_of([&] { support::json::parse(c.text); }), c.error);
        EXPECT_EQ(decode_error_of([&] { support::json::parse_strict(c.text); }), c.error);
        EXPECT_EQ(decode_error_of([&] { support::json::read_record_text<std::vector<int64_t>>(c.text); }), c.error);
    }
    EXPECT_EQ(support::json::parse("{\"a\":1}  \n"), Value::parse("{\"a\":1}"));
}

// An integer literal beyond 64 bits stays an integer in a strict read: integer fields refuse it
// as out of range, float fields take the nearest float, and it is written back as it was.
TEST(Support, JsonIntegersBeyond64Bits) {
    namespace json = support::json;
    const Value v = json::parse_strict(R"([18446744073709551616, -99999999999999999999, 18446744073709551615])");
    EXPECT_EQ(decode_error_of([&] { json::read_u64(v[0]); }), "invalid value: integer `18446744073709551616`, expected u64");
    EXPECT_EQ(decode_error_of([&] { json::read_i64(v[1]); }), "invalid value: integer `-99999999999999999999`, expected i64");
    EXPECT_EQ(decode_error_of([&] { json::read_u32(v[0]); }), "invalid value: integer `18446744073709551616`, expected u32");
    EXPECT_EQ(decode_error_of([&] { json::read_string(v[0]); }),
              "invalid type: integer `18446744073709551616`, expected a string");
    EXPECT_EQ(json::read_u64(v[2]), UINT64_MAX);
    EXPECT_DOUBLE_EQ(json::read_f64(v[0]), 18446744073709551616.0);
    EXPECT_DOUBLE_EQ(json::read_f64(v[1]), -1e20);
    EXPECT_EQ(json::write_compact(v), "[18446744073709551616,-99999999999999999999,18446744073709551615]");
    // Read from a document, the place is that of the number.
    EXPECT_EQ(decode_error_of([] { json::read_record_text<support_test::Count>("{\"n\": 99999999999999999999999}"); }),
              "invalid value: integer `99999999999999999999999`, expected u32 at line 1 column 29");
}

// A message is never cut at a NUL: it is shown as \0.
TEST(Support, PathComponents) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(support::paths::components("a//./b/"), (V{"a", "b"}));
    EXPECT_EQ(support::paths::components("/x/../y"), (V{"x", "..", "y"}));
    EXPECT_EQ(support::paths::components("./."), V{});
    EXPECT_EQ(support::paths::components(""), V{});
    EXPECT_EQ(support::paths::components(".hidden/..."), (V{".hidden", "..."}));
}

TEST(Support, ErrorMessagesShowANul) {
    EXPECT_STREQ(support::Error(std::string("Invalid \"s1\0x\" here", 19)).what(), "Invalid \"s1\\0x\" here");
    testsupport::TempDir dir;
    const std::string path = (dir / "a").string() + std::string("\0b.json", 7);
    EXPECT_EQ(testsupport::error_of([&] { support::paths::read_whole_file(path); }),
              "Path contains a NUL character: " + (dir / "a").string() + "\\0b.json");
}

// A file read whole under a bound is refused by name and size before it is read.
TEST(Support, ReadWholeFileBound) {
    testsupport::TempDir dir;
    const auto p = dir / "f.json";
    testsupport::write_file(p, std::string(10, 'x'));
    EXPECT_EQ(support::paths::read_whole_file(p.string(), 10), std::string(10, 'x'));
    EXPECT_EQ(testsupport::error_of([&] { support::paths::read_whole_file(p.string(), 9); }),
              "File too large to read: " + p.string() + " is 10 bytes (the limit is 9)");
}

// Every index is handed out once, whatever the number of helpers, and one set of helpers
// serves run after run.
TEST(Workers, EachIndexOnceOnAnyNumberOfThreads) {
    for (size_t helpers : {0u, 1u, 3u}) {
        support::Workers workers(helpers);
        for (size_t count : {0u, 1u, 2u, 7u, 500u}) {
            std::vector<std::atomic<int>> calls(count);
            std::mutex lock;
            std::set<std::thread::id> threads;
            workers.for_each_index(count, [&](size_t i) {
                ++calls[i];
                std::lock_guard<std::mutex> hold(lock);
                threads.insert(std::this_thread::get_id());
            });
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i], 1) << helpers << " helpers, index " << i;
            EXPECT_LE(threads.size(), helpers + 1);
        }
    }
}

// The first failure is thrown once every thread has stopped, no index is handed out after it,
// and the set still serves the next run; start() runs one call on each helper.
TEST(Workers, FailureEndsTheRunAndStartRunsOnEachHelper) {
    support::Workers workers(3);
    std::atomic<size_t> calls{0};
    EXPECT_THROW(workers.for_each_index(2000,
                                        [&](size_t i) {
                                            ++calls;
                                            if (i == 10) throw std::runtime_error("index 10");
                                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        }),
                 std::runtime_error);
    EXPECT_LT(calls.load(), 1000u);  // all of them would take 2000 / 4 ms
    std::atomic<int> sum{0};
    workers.for_each_index(4, [&](size_t i) { sum += static_cast<int>(i); });
    EXPECT_EQ(sum, 6);
    std::atomic<int> runs{0};
    workers.start(8, [&] { ++runs; });
    workers.wait();
    EXPECT_EQ(runs, 3);
    support::for_each_index(3, 2, [&](size_t) { ++runs; });
    EXPECT_EQ(runs, 6);
}
