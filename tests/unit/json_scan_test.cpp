// The stream reader's scanner against the library's parser: on every text, the same values with
// the same places, and a stop where the library fails (whose message the reader then asks for).
#include <gtest/gtest.h>

#include <random>

#include "support/json_detail.hpp"
#include "support/json_scan.hpp"

namespace json = support::json;
using namespace json::detail;

namespace {

// Gives each scalar a tagged text, so two logs match only when both kind and value do. A float is
// printed with %a, the exact hexadecimal form, so 1.5 logs as "f0x1.8p+0" and no rounding can hide
// a difference. BigInteger and String read through s.s, which must then point to live text.
std::string describe(const json::Scalar& s) {
    using K = json::Scalar::Kind;
    switch (s.kind) {
        case K::Null: return "null";
        case K::Bool: return s.b ? "true" : "false";
        case K::Unsigned: return "u" + std::to_string(s.u);
        case K::Integer: return "i" + std::to_string(s.i);
        case K::Float: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "f%a", s.d);
            return buf;
        }
        case K::BigInteger: return "big" + *s.s;
        case K::String: return "s<" + *s.s + ">";
    }
    return "?";
}

// What the scanner reads, as a log.
struct Log {
    std::string log;
    // Opens log no place. Scalars, keys and closes carry the place their caller passes after "@".
    // Every event ends in a space, and without_last_place relies on that.
    void scalar(json::Scalar& s, uint64_t last) { log += describe(s) + "@" + std::to_string(last) + " "; }
    void key(std::string_view k, uint64_t last) { log += "k<" + std::string(k) + ">@" + std::to_string(last) + " "; }
    void open(bool object) { log += object ? "{ " : "[ "; }
    void close(uint64_t last) { log += "}@" + std::to_string(last) + " "; }
};

// The same log from the library's parser, through the strict reading the tree reader uses.
struct LibraryLog : Reading {
    using Reading::Reading;
    Log out;
    size_t depth = 0;
    // Always true, so the parse goes on. Of these callbacks, only start can end it early; every
    // other stop comes from the parser's own errors.
    bool put(json::Scalar s, size_t last) {
        out.scalar(s, last);
        return true;
    }
    // Null, booleans, strings, keys and closes take their place from last(), numbers take theirs
    // from number_end(); Reading provides both.
    bool null() { return put({}, last()); }
    bool boolean(bool b) { return put({json::Scalar::Kind::Bool, b}, last()); }
    bool number_integer(json::Value::number_integer_t n) {
        json::Scalar s{json::Scalar::Kind::Integer};
        s.i = n;
        return put(s, number_end());
    }
    bool number_unsigned(json::Value::number_unsigned_t n) {
        json::Scalar s{json::Scalar::Kind::Unsigned};
        s.u = n;
        return put(s, number_end());
    }
    bool number_float(json::Value::number_float_t d, const json::Value::string_t& literal) {
        json::Scalar s{json::Scalar::Kind::Float};
        s.d = d;
        // The literal is copied to a local so that s.s has storage that lives until put has logged
        // it.
        std::string digits = literal;
        // A literal that is_integer_literal accepts is logged as BigInteger with its digits, not
        // as the double.
        if (is_integer_literal(literal)) {
            s.kind = json::Scalar::Kind::BigInteger;
            s.s = &digits;
        }
        return put(s, number_end());
    }
    bool string(json::Value::string_t& v) {
        json::Scalar s{json::Scalar::Kind::String};
        s.s = &v;
        return put(s, last());
    }
    bool key(json::Value::string_t& k) {
        out.key(k, last());
        return true;
    }
    bool start(bool object) {
        // Depth is checked before it grows, so false stops the parse at the nesting too_deep
        // refuses. The table's 126, 127 and 128 brackets sit around that point.
        if (too_deep(depth)) return false;
        ++depth;
        out.open(object);
        return true;
    }
    bool start_object(std::size_t) { return start(true); }
    bool start_array(std::size_t) { return start(false); }
    bool finish() {
        // Arrays also close as "}" in the log; the kind shows only at the open.
        --depth;
        out.close(last());
        return true;
    }
    bool end_object() { return finish(); }
    bool end_array() { return finish(); }
};

// A text's window handed over a few bytes at a time, as a file's pieces are.
struct Trickle {
    std::string_view text;
    size_t step;
    std::string buf;
    // Text offset of buf[0]. offset adds it to a pointer's index, so places stay those of the
    // whole text.
    uint64_t base = 0;
    size_t read = 0;
    // Keeps the bytes from keep onward and appends the next piece. Because buf is rebuilt, any
    // older pointer into it goes stale, so keep and end are set again. With step 3 and text
    // "[1,2]", buf is "[1," with base 0; keeping from buf[2] gives ",2]" with base 2, so buf[0] is
    // again text[2]. Returns false once nothing is left to append.
    bool more(const char*& keep, const char*& end) {
        const size_t k = static_cast<size_t>(keep - buf.data());
        const size_t n = std::min(step, text.size() - read);
        buf = buf.substr(k) + std::string(text.substr(read, n));
        base += k;
        read += n;
        keep = buf.data();
        end = buf.data() + buf.size();
        return n > 0;
    }
    uint64_t offset(const char* p) const { return base + static_cast<uint64_t>(p - buf.data()); }
};

struct Outcome {
    bool taken;
    std::string log;
    // A text that fails at a digit after "0" ends in a digit, which the library's reading takes
    // for a number that ran to the end: the last place of a failed text is left out.
    bool operator==(const Outcome& o) const {
        if (taken != o.taken) return false;
        return taken ? log == o.log : without_last_place(log) == without_last_place(o.log);
    }
    // Cuts from the last "@" only when the one space after it ends the log, that is, when the last
    // event has a place. "[ u1@2 " becomes "[ u1", but "u1@2 [ " ends with an open and is kept
    // whole.
    static std::string without_last_place(const std::string& log) {
        const size_t at = log.rfind('@');
        return at == std::string::npos || log.find(' ', at) != log.size() - 1 ? log : log.substr(0, at);
    }
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << (o.taken ? "taken: " : "stopped: ") << o.log; }

// The library's parse under the same reading. A DecodeError means it stopped, and the log holds
// the events before the stop.
Outcome library(const std::string& text) {
    TextInput input(text);
    LibraryLog events(input);
    try {
        input.parse(events);
    } catch (const json::DecodeError&) {
        return {false, events.out.log};
    }
    return {true, events.out.log};
}

Outcome scanned(const std::string& text) {
    Log log;
    // The whole text is a single window, so no token crosses a window's end.
    TextWindow w{text};
    Scanner<TextWindow, Log> s(w, log, text.data(), text.data() + text.size());
    return {s.run(), log.log};
}

Outcome trickled(const std::string& text, size_t step) {
    Log log;
    Trickle t{text, step, {}};
    // Both pointers start at the empty buffer, so every byte arrives through more.
    Scanner<Trickle, Log> s(t, log, t.buf.data(), t.buf.data());
    return {s.run(), log.log};
}

// Texts near the grammar's edges: values made of telling pieces, then a byte or two changed.
class Texts {
public:
    // A fixed seed makes every run draw the same texts, so a failure repeats.
    explicit Texts(uint32_t seed) : rng_(seed) {}

    // One value in three gets blanks around it. Then up to two edits follow, each erasing a byte,
    // inserting one of bytes_, or inserting one of strings_. The erase index is clamped because at
    // may equal t.size(), and the loop stops on an empty text, where t.size() - 1 would wrap.
    std::string next() {
        std::string t = value(0);
        if (pick(3) == 0) t = blank() + t + blank();
        for (int n = static_cast<int>(pick(3)); n > 0 && !t.empty(); --n) {
            const size_t at = pick(t.size() + 1);
            switch (pick(3)) {
                case 0: t.erase(std::min(at, t.size() - 1), 1); break;
                case 1: t.insert(at, one_of(bytes_)); break;
                default: t.insert(at, one_of(strings_)); break;
            }
        }
        return t;
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    template <size_t N>
    std::string one_of(const char* const (&list)[N]) {
        return list[pick(N)];
    }
    std::string blank() { return one_of(blanks_); }

    std::string value(int depth) {
        // Past depth 4 only the three scalar kinds are drawn, which bounds the nesting that arrays
        // and objects build.
        switch (depth > 4 ? pick(3) : pick(6)) {
            case 0: return one_of(numbers_);
            case 1: return one_of(literals_);
            case 2: return "\"" + text() + "\"";
            case 3: {
                std::string a = "[" + blank();
                for (size_t i = 0, n = pick(4); i < n; ++i) a += (i ? "," : "") + blank() + value(depth + 1) + blank();
                return a + "]";
            }
            case 4: {
                std::string o = "{" + blank();
                for (size_t i = 0, n = pick(4); i < n; ++i)
                    o += (i ? "," : "") + blank() + "\"" + text() + "\"" + blank() + ":" + blank() + value(depth + 1);
                return o + "}";
            }
            default: {
                // Nesting about the limit.
                const size_t n = 125 + pick(4);
                // value(5) always draws a scalar, so the text is n opening brackets, one scalar,
                // then n closing ones.
                return std::string(n, '[') + value(5) + std::string(n, ']');
            }
        }
    }
    std::string text() {
        std::string s;
        for (size_t i = 0, n = pick(4); i < n; ++i) s += one_of(strings_);
        return s;
    }

    std::mt19937 rng_;
    static constexpr const char* numbers_[] = {
        "0", "-0", "7", "01", "-01", "1.5", "1.", "-", "-a", "1e5", "1E+5", "2e-3", "1e", "1e+", "1.5e-", ".5", "+1",
        "1e-400", "1e400", "-1.5e-3", "0.1", "123.456e7", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "9223372036854775807", "123456789012345678901234567890",
        "-123456789012345678901234567890", "1ee5", "00", "4.9e-324", "2.2250738585072014e-308", "1.7976931348623157e308",
        "1.7976931348623159e308",
    };
    static constexpr const char* literals_[] = {"true", "false", "null", "tru", "nul", "falsey", "True", "nulll", "t"};
    static constexpr const char* strings_[] = {
        "a", "take 1", "\\u00e9", "\\u00E9", "\\ud83c\\udfa4", "\\ud800", "\\udc00", "\\ud800\\u0041", "\\ud800x",
        "\\u12", "\\u12g4", "\\x", "\\", "\\\"", "\\\\", "\\/", "\\b\\f\\n\\r\\t", "\\u0000", "\xC3\xA9", "\xE2\x82\xAC",
        "\xF0\x9F\x8E\xA4", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\x80", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xED\xA0\x80",
        "\xEF\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\x80", "\xC3",
        "\xE2\x82", "\x1F", "\x7F", "\t", "\n", "abcdefghijklmnop", "\"",
    };
    static constexpr const char* blanks_[] = {"", " ", "\n", "\r\n", "\t", "        ", "          \n  "};
    static constexpr const char* bytes_[] = {"\"", ",", ":", "{", "}", "[", "]", "1", "-", ".", "e", " ", "\f", "\v",
                                             "\\", "\xC3", "\xEF\xBB\xBF", "\xC2\xA0", "x"};
};

}  // namespace

TEST(JsonScanner, TakesWhatTheLibraryTakesWithTheSameValuesAndPlaces) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs; built from a plain literal, the string would end at
    // the first one.
    const std::vector<std::string> table = {
        "", " ", "{}", "[]", "\xEF\xBB\xBF{}", "{}\0x"s, "[1,\0]"s, "\"a\0b\""s, "[1,]", "{\"a\":1,}", "{\"a\" 1}",
        "{\"a\":1 \"b\":2}", "[1 2]", "1 2", "\"\\ud83c\\udfa4\"", "-0", "[-0.0e0]", "1e400", "-1e400", "1e-400",
        std::string(126, '[') + std::string(126, ']'), std::string(127, '[') + std::string(127, ']'),
        std::string(128, '[') + std::string(128, ']'), "{\"a\":[{\"b\":{}}],\"c\":\"d\"}",
    };
    for (const auto& t : table) {
        const Outcome expected = library(t);
        EXPECT_EQ(scanned(t), expected) << t;
        EXPECT_EQ(trickled(t, 1), expected) << t;
    }
    // The table holds texts the scanner takes, and ones it stops on.
    EXPECT_TRUE(scanned(table[2]).taken);
    EXPECT_FALSE(scanned(table[5]).taken);

    Texts texts(20261217);
    size_t taken = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::string t = texts.next();
        const Outcome expected = library(t);
        taken += expected.taken;
        // ASSERT ends the test at the first text that differs and prints that text.
        ASSERT_EQ(scanned(t), expected) << t;
        // Pieces of a few bytes: every token somewhere across the end of a window.
        if (i % 5 == 0) {
            // Here i is a multiple of five, and five and seven share no factor, so the step cycles
            // through 1 to 7: i = 0, 5 and 10 give steps 1, 6 and 4.
            ASSERT_EQ(trickled(t, 1 + i % 7), expected) << t;
        }
    }
    // Both kinds are well represented.
    EXPECT_GT(taken, 3000u);
    EXPECT_LT(taken, 27000u);
}
