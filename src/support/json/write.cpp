// The writer: texts escaped a run of plain bytes at a time, numbers in the library's forms.
#include "support/json/write.hpp"

#include <cstdint>
#include <cstring>

#include "support/unicode.hpp"

namespace support::json {

namespace unicode = support::unicode;

namespace {

// Escapes one text; invalid UTF-8 becomes U+FFFD. Runs of plain bytes are copied whole,
// which keeps large answers (match lists, photo data URLs) cheap.
// 1: must be escaped; 2: start of a multi-byte sequence (the text needs a UTF-8 check).
struct ByteClass {
    unsigned char c[256]{};
    constexpr ByteClass() {
        for (int i = 0; i < 0x20; ++i) c[i] = 1;
        c[static_cast<unsigned char>('"')] = 1;
        c[static_cast<unsigned char>('\\')] = 1;
        for (int i = 0x80; i < 256; ++i) c[i] = 2;
    }
};
constexpr ByteClass byte_class;

// Eight bytes that are all plain ASCII (none below 0x20, no '"', no '\\', none above 0x7F).
bool plain_word(const char* p) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    uint64_t w;
    std::memcpy(&w, p, 8);
    auto has_zero_byte = [](uint64_t v) { return ((v - ones) & ~v & high) != 0; };
    if (w & high) return false;
    if ((w - ones * 0x20) & ~w & high) return false;  // a byte below 0x20
    return !has_zero_byte(w ^ (ones * '"')) && !has_zero_byte(w ^ (ones * '\\'));
}

// True when no byte of `s` is escaped or starts a multi-byte sequence: file names, paths and
// keys nearly always are so.
bool plain_ascii(std::string_view s) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8)
        if (!plain_word(s.data() + i)) return false;
    for (; i < s.size(); ++i)
        if (byte_class.c[static_cast<unsigned char>(s[i])] != 0) return false;
    return true;
}

void append_string(std::string& out, std::string_view raw) {
    if (plain_ascii(raw)) {
        out.push_back('"');
        out.append(raw);
        out.push_back('"');
        return;
    }
    static const char* hex = "0123456789abcdef";
    std::string fixed;
    std::string_view s = raw;
    bool checked = false;
    out.push_back('"');
    const char* p = s.data();
    size_t n = s.size();
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        while (n - i >= 8 && plain_word(p + i)) i += 8;
        if (n - i < 8 && n >= 8 && plain_word(p + n - 8)) break;  // a plain last word ends it
        if (i == n) break;
        unsigned char c = static_cast<unsigned char>(p[i]);
        unsigned char k = byte_class.c[c];
        if (k == 0) continue;
        if (k == 2) {
            if (!checked) {
                checked = true;
                if (!unicode::is_valid_utf8(raw)) {
                    // Go on with the repaired rest: bytes before `run` are already written.
                    fixed = unicode::lossy_utf8(std::string_view(raw).substr(run));
                    s = fixed;
                    p = s.data();
                    n = s.size();
                    i = static_cast<size_t>(-1);
                    run = 0;
                }
            }
            continue;
        }
        out.append(p + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(p + run, n - run);
    out.push_back('"');
}

void append_compact(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                append_string(out, it.key());
                out.push_back(':');
                append_compact(out, it.value());
            }
            out.push_back('}');
            return;
        }
        case Value::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                append_compact(out, e);
            }
            out.push_back(']');
            return;
        }
        case Value::value_t::string: append_string(out, v.get_ref<const std::string&>()); return;
        case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case Value::value_t::null: out += "null"; return;
        case Value::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
        case Value::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return;
        case Value::value_t::binary:
            if (auto digits = big_integer(v)) {
                out += *digits;
                return;
            }
            out += v.dump();
            return;
        default:
            // Floats keep the library's shortest round-trip form ("25.0", "0.1").
            out += v.dump();
            return;
    }
}

}  // namespace

std::string write_compact(const Value& v) {
    std::string out;
    append_compact(out, v);
    return out;
}

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }

std::string write_pretty(const Value& v) {
    return v.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_pretty(std::string& out, const Value& v, int level) {
    const std::string text = write_pretty(v);
    // A line break stands only between tokens: strings carry theirs escaped.
    size_t from = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
        out.append(text, from, nl + 1 - from);
        out.append(2 * static_cast<size_t>(level), ' ');
        from = nl + 1;
    }
    out.append(text, from, std::string::npos);
}

void append_pretty_string(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            if (unicode::is_valid_utf8(text)) break;
            out += write_pretty(Value(std::string(text)));  // the library's replacements
            return;
        }
    }
    append_string(out, text);
}

}  // namespace support::json
