#pragma once
// The strict JSON grammar read straight from bytes, for the stream reader. The library's parser
// reads a character at a time through an iterator and copies every token's text, which made it
// most of the time of reading a large history. This reader only takes or stops: at the first
// byte it does not take it gives up, and the library's parser is asked why (json_stream.cpp),
// so that every message stays the library's own. It takes exactly what that parser takes.
// Not for use outside support/.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <locale.h>

#include "support/json_detail.hpp"
#include "support/json_stream.hpp"

namespace support::json::detail {

// A text in memory as a source: all of it is there from the start.
struct TextWindow {
    std::string_view text;
    bool more(const char*&, const char*&) { return false; }
    uint64_t offset(const char* p) const { return static_cast<uint64_t>(p - text.data()); }
};

// Source, the bytes the scanner reads:
//   bool more(const char*& keep, const char*& end)
//       more bytes after `end`, with [keep, end) kept readable before them (both pointers are
//       moved with the bytes, also when there are no more); false at the end of the input.
//   uint64_t offset(const char* p) const   -- the input offset of a byte in the window.
// Sink, what is read, each with the offset of its last byte:
//   void scalar(Scalar&, uint64_t last); void key(std::string_view, uint64_t last);
//   void open(bool object); void close(uint64_t last);
template <typename Source, typename Sink>
class Scanner {
public:
    Scanner(Source& src, Sink& sink, const char* begin, const char* end)
        : src_(src), sink_(sink), p_(begin), end_(end) {}

    // True when the input is one value with nothing but blanks around it. False at the first
    // byte that cannot continue it, at the end of an unfinished one, or one level too deep; the
    // sink has then been given everything before that byte.
    bool run() {
        bool object[max_depth];
        size_t depth = 0;
        for (;;) {
            if (!blank()) return false;
            if (*p_ == '{' || *p_ == '[') {
                if (depth >= max_depth) return false;
                const bool is_object = *p_ == '{';
                ++p_;
                sink_.open(is_object);
                object[depth++] = is_object;
                if (!blank()) return false;
                if (*p_ != (is_object ? '}' : ']')) {
                    if (is_object && !member_key()) return false;
                    continue;
                }
                sink_.close(offset(p_));
                ++p_;
                --depth;
            } else if (!scalar()) {
                return false;
            }
            // After a value: the next one, or the ends of the containers it closes.
            for (;;) {
                if (depth == 0) return !blank();
                if (!blank()) return false;
                const bool in_object = object[depth - 1];
                if (*p_ == ',') {
                    ++p_;
                    if (in_object && !(blank() && member_key())) return false;
                    break;
                }
                if (*p_ != (in_object ? '}' : ']')) return false;
                sink_.close(offset(p_));
                ++p_;
                --depth;
            }
        }
    }

    // The offset of the byte it stopped at.
    uint64_t stopped_at() const { return offset(p_); }

private:
    uint64_t offset(const char* p) const { return src_.offset(p); }

    // More bytes, keeping those from `keep` on (keep <= p_), which may move them.
    bool fill(const char*& keep) {
        const size_t at = static_cast<size_t>(p_ - keep);
        const bool more = src_.more(keep, end_);
        p_ = keep + at;
        return more;
    }
    // At least `n` bytes from p_ on, keeping those from `keep` on.
    bool need(size_t n, const char*& keep) {
        while (static_cast<size_t>(end_ - p_) < n)
            if (!fill(keep)) return false;
        return true;
    }
    // Skips blanks: true when a byte follows them.
    bool blank() {
        for (;;) {
            // Indents come as runs of spaces.
            while (end_ - p_ >= 8 && std::memcmp(p_, "        ", 8) == 0) p_ += 8;
            while (p_ < end_) {
                const char c = *p_;
                if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return true;
                ++p_;
            }
            const char* keep = p_;
            if (!fill(keep)) return false;
        }
    }

    // A member's key (p_ at its quote), the blanks after it and its colon.
    bool member_key() {
        if (*p_ != '"') return false;
        std::string_view k;
        uint64_t last = 0;
        if (!string(key_, k, last)) return false;
        sink_.key(k, last);
        if (!blank() || *p_ != ':') return false;
        ++p_;
        return true;
    }

    bool scalar() {
        Scalar s;
        switch (*p_) {
            case '"': {
                std::string_view v;
                uint64_t last = 0;
                if (!string(str_, v, last)) return false;
                if (v.data() != str_.data()) str_.assign(v);
                s.kind = Scalar::Kind::String;
                s.s = &str_;
                sink_.scalar(s, last);
                return true;
            }
            case 't': return literal("true", 4, s, Scalar::Kind::Bool, true);
            case 'f': return literal("false", 5, s, Scalar::Kind::Bool, false);
            case 'n': return literal("null", 4, s, Scalar::Kind::Null, false);
            default: return number();
        }
    }

    bool literal(const char* word, size_t n, Scalar& s, Scalar::Kind kind, bool b) {
        const char* keep = p_;
        if (!need(n, keep) || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        s.kind = kind;
        s.b = b;
        sink_.scalar(s, offset(p_ - 1));
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number() {
        const char* tok = p_;
        char c = *p_;
        // The next byte in `c`; false at the end of the input.
        auto peek = [&] {
            if (p_ == end_ && !fill(tok)) return false;
            c = *p_;
            return true;
        };
        auto digits = [&] {
            while (peek() && digit(c)) ++p_;
        };
        const bool negative = c == '-';
        if (negative) {
            ++p_;
            if (!peek()) return false;
        }
        if (!digit(c)) return false;
        ++p_;
        if (c != '0') digits();
        bool integer = true;
        if (peek() && c == '.') {
            integer = false;
            ++p_;
            if (!peek() || !digit(c)) return false;
            digits();
        }
        if (peek() && (c == 'e' || c == 'E')) {
            integer = false;
            ++p_;
            if (!peek()) return false;
            if (c == '+' || c == '-') {
                ++p_;
                if (!peek()) return false;
            }
            if (!digit(c)) return false;
            digits();
        }
        const std::string_view text(tok, static_cast<size_t>(p_ - tok));
        const uint64_t last = offset(p_ - 1);
        Scalar s;
        if (integer) {
            uint64_t v = 0;
            bool over = false;
            for (const char d : text.substr(negative ? 1 : 0))
                over = over || __builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(d - '0'), &v);
            constexpr uint64_t most_negative = uint64_t{1} << 63;
            if (!over && !negative) {
                s.kind = Scalar::Kind::Unsigned;
                s.u = v;
                sink_.scalar(s, last);
                return true;
            }
            if (!over && v <= most_negative) {
                s.kind = Scalar::Kind::Integer;
                s.i = v == most_negative ? INT64_MIN : -static_cast<int64_t>(v);
                sink_.scalar(s, last);
                return true;
            }
        }
        // A fraction, an exponent or an integer too long for 64 bits: a double, read as the
        // library reads it (strtod in the C locale, whatever the process's); beyond the float
        // range it is refused.
        num_.assign(text);
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        s.d = strtod_l(num_.c_str(), nullptr, c_locale);
        if (!std::isfinite(s.d)) return false;
        s.kind = integer ? Scalar::Kind::BigInteger : Scalar::Kind::Float;
        if (integer) s.s = &num_;
        sink_.scalar(s, last);
        return true;
    }

    // The length of the UTF-8 sequence a byte of 0x80 or more starts, 0 for none.
    static size_t sequence_length(unsigned char b) {
        if (b >= 0xC2 && b <= 0xDF) return 2;
        if (b >= 0xE0 && b <= 0xEF) return 3;
        if (b >= 0xF0 && b <= 0xF4) return 4;
        return 0;
    }
    // A well-formed sequence of `n` bytes (no overlong form, no surrogate, nothing past U+10FFFF).
    static bool well_formed(const unsigned char* s, size_t n) {
        unsigned char lo = 0x80, hi = 0xBF;
        if (s[0] == 0xE0) lo = 0xA0;
        if (s[0] == 0xED) hi = 0x9F;
        if (s[0] == 0xF0) lo = 0x90;
        if (s[0] == 0xF4) hi = 0x8F;
        if (s[1] < lo || s[1] > hi) return false;
        for (size_t i = 2; i < n; ++i)
            if (s[i] < 0x80 || s[i] > 0xBF) return false;
        return true;
    }

    // Bytes that end a run of plain text in a string.
    static bool special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }
    // Moves p_ over plain text, eight bytes at a time while none of them is special.
    void plain_run() {
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        while (end_ - p_ >= 8) {
            uint64_t w;
            std::memcpy(&w, p_, 8);
            const uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
            // A byte is flagged when it is 0 (after the xor), below 0x20, or 0x80 and above.
            const uint64_t flagged = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w) | w;
            if (flagged & highs) break;
            p_ += 8;
        }
        while (p_ < end_ && !special(static_cast<unsigned char>(*p_))) ++p_;
    }

    // A string, p_ at its opening quote: its text in the window (`view`) while it has no escape,
    // else built in `out`; `last` is the offset of its closing quote.
    bool string(std::string& out, std::string_view& view, uint64_t& last) {
        ++p_;
        const char* seg = p_;  // what is not yet in `out`: all of it until an escape
        bool copied = false;
        for (;;) {
            plain_run();
            if (p_ == end_) {
                if (!fill(seg)) return false;
                continue;
            }
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                last = offset(p_);
                if (copied) {
                    out.append(seg, p_);
                    view = out;
                } else {
                    view = std::string_view(seg, static_cast<size_t>(p_ - seg));
                }
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!copied) out.clear();
                copied = true;
                out.append(seg, p_);
                seg = p_;
                if (!escape(out, seg)) return false;
                seg = p_;
                continue;
            }
            const size_t n = sequence_length(c);
            if (n == 0 || !need(n, seg) || !well_formed(reinterpret_cast<const unsigned char*>(p_), n)) return false;
            p_ += n;
        }
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // The four hex digits after "\u" at p_, or -1.
    int unit(const char* at) const {
        int v = 0;
        for (int i = 2; i < 6; ++i) {
            const int h = hex(at[i]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    // An escape at p_ into `out`.
    bool escape(std::string& out, const char*& keep) {
        if (!need(2, keep)) return false;
        char plain = 0;
        switch (p_[1]) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return false;
        }
        if (plain) {
            out += plain;
            p_ += 2;
            return true;
        }
        if (!need(6, keep)) return false;
        int cp = unit(p_);
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        size_t len = 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate stands only before a low one.
            if (!need(12, keep) || p_[6] != '\\' || p_[7] != 'u') return false;
            const int low = unit(p_ + 6);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            len = 12;
        }
        p_ += len;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return true;
    }

    Source& src_;
    Sink& sink_;
    const char* p_;
    const char* end_;
    std::string str_, key_, num_;
};

}  // namespace support::json::detail
