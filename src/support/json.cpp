/*
 * Writes and reads nlohmann JSON values (Value). Writing goes through append_compact, which
 * recurses over objects and arrays and sends every key and string through append_string. That
 * escaper copies plain ASCII eight bytes at a time and repairs invalid UTF-8; the pretty forms use
 * the library's own dump. Integers too big for the library's number types travel as binary values
 * tagged with big_integer_tag and are written back as their bare digits. Reading checks types and
 * ranges and throws DecodeError with text built by describe, while StructReader maps object keys
 * or array positions onto registered field readers.
 */
#include "support/json.hpp"

#include "support/unicode.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>

namespace support::json {

namespace unicode = support::unicode;

// Kept as its digits, in a binary value of this subtype (a JSON text has no binary values).
constexpr std::uint64_t big_integer_tag = 0x4249;

// Keeps the digits as the bytes of a binary value tagged with big_integer_tag, so that
// append_compact can write them back unchanged and the read functions can tell them apart from
// other values.
Value big_integer_value(std::string_view digits) {
    return Value::binary(Value::binary_t::container_type(digits.begin(), digits.end()), big_integer_tag);
}

// Gives the digits only for a binary value carrying the tag; every other value, including binary
// ones with no subtype or another one, gives nothing.
std::optional<std::string> big_integer(const Value& v) {
    if (!v.is_binary()) return std::nullopt;
    const auto& b = v.get_binary();
    if (!b.has_subtype() || b.subtype() != big_integer_tag) return std::nullopt;
    return std::string(b.begin(), b.end());
}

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
// Built at compile time; every byte not marked 1 or 2 is 0, meaning it is copied as it is.
constexpr ByteClass byte_class;

// Eight bytes that are all plain ASCII (none below 0x20, no '"', no '\\', none above 0x7F).
bool plain_word(const char* p) {
    // Word tricks on eight bytes at once: (v - ones) & ~v & high is non-zero exactly when some
    // byte of v is zero.
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    uint64_t w;
    // memcpy reads the eight bytes whatever their alignment.
    std::memcpy(&w, p, 8);
    auto has_zero_byte = [](uint64_t v) { return ((v - ones) & ~v & high) != 0; };
    if (w & high) return false;
    // With no high bit set, subtracting 0x20 from every byte borrows into the high bit of any byte
    // below 0x20, and ~w keeps that bit set, so a 0x0A byte flags the word.
    if ((w - ones * 0x20) & ~w & high) return false;  // a byte below 0x20
    // XOR turns every '"' or '\\' byte into zero, which has_zero_byte then finds.
    return !has_zero_byte(w ^ (ones * '"')) && !has_zero_byte(w ^ (ones * '\\'));
}

// True when no byte of `s` is escaped or starts a multi-byte sequence: file names, paths and
// keys nearly always are so.
bool plain_ascii(std::string_view s) {
    // Whole words first, then the up to seven remaining bytes one by one through the table.
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8)
        if (!plain_word(s.data() + i)) return false;
    for (; i < s.size(); ++i)
        if (byte_class.c[static_cast<unsigned char>(s[i])] != 0) return false;
    return true;
}

// Writes `raw` as a quoted JSON string. Plain text is copied in one append. Otherwise `run` marks
// the first byte not yet written, and each escaped byte first flushes the plain bytes before it
// and then writes its escape.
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
        // When fewer than eight bytes remain and the last eight, which overlap them, are plain,
        // the rest needs no escape and the final append writes it.
        if (n - i < 8 && n >= 8 && plain_word(p + n - 8)) break;  // a plain last word ends it
        if (i == n) break;
        unsigned char c = static_cast<unsigned char>(p[i]);
        unsigned char k = byte_class.c[c];
        if (k == 0) continue;
        // Non-ASCII bytes are copied as they are; the whole text is checked only once, at the
        // first such byte.
        if (k == 2) {
            if (!checked) {
                checked = true;
                if (!unicode::is_valid_utf8(raw)) {
                    // Go on with the repaired rest: bytes before `run` are already written.
                    fixed = unicode::lossy_utf8(std::string_view(raw).substr(run));
                    s = fixed;
                    p = s.data();
                    n = s.size();
                    // The loop's increment turns this into 0, so the scan starts over at the
                    // beginning of the repaired text.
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
    // Writes the pending plain bytes, either the whole text or its last run, then the closing
    // quote.
    out.append(p + run, n - run);
    out.push_back('"');
}

// Recurses over containers in their stored order; keys go through the same escaper as string
// values.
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
        // A tagged big integer is written as its bare digits, so it stays a JSON number; other
        // binary values fall back to the library's dump.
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

// Indents by two spaces, keeps non-ASCII characters as they are, and replaces invalid UTF-8
// instead of throwing.
std::string write_pretty(const Value& v) {
    return v.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Places a pretty value inside a document already indented `level` steps. Each line after the
// first gets 2 * level more spaces, so at level 1 an object's inner lines sit at four spaces and
// its closing brace at two. The first line gets no indent; the caller writes it where it stands.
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

// ASCII text and valid UTF-8 go through append_string. Invalid UTF-8 goes through the library's
// dump, so pretty output shows the library's replacements rather than those of lossy_utf8.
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

namespace {
// Whole numbers below 1e16 in magnitude keep one decimal, so 25 gives "25.0"; other values,
// infinities and NaN included, take the library's dump.
std::string float_text(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f", d);
        return buf;
    }
    Value tmp = d;
    return tmp.dump();
}
}  // namespace

// Names a value's type, with the value itself for scalars, for DecodeError messages: 7 gives
// "integer `7`", and a string is shown in compact JSON with its quotes.
std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Value::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Value::value_t::string: return "string " + write_compact(v);
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        case Value::value_t::binary:
            if (auto digits = big_integer(v)) return "integer `" + *digits + "`";
            return "value";
        default: return "value";
    }
}

// Always throws; the read functions rely on this instead of returning after the call.
void invalid_type(const Value& found, std::string_view expected) {
    throw DecodeError("invalid type: " + describe(found) + ", expected " + std::string(expected), &found);
}

std::string read_string(const Value& v) {
    if (!v.is_string()) invalid_type(v, "a string");
    return v.get<std::string>();
}

// null reads as absent; any other type must be a string.
std::optional<std::string> read_opt_string(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return read_string(v);
}

bool read_bool(const Value& v) {
    if (!v.is_boolean()) invalid_type(v, "a boolean");
    return v.get<bool>();
}

namespace {
// Checks that the number fits T before narrowing it. A big integer is out of range for every T,
// and a non-number is a type error.
template <typename T>
T read_int(const Value& v, std::string_view type_name) {
    auto out_of_range = [&]() {
        throw DecodeError("invalid value: " + describe(v) + ", expected " + std::string(type_name), &v);
    };
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        // For read_u32, 5000000000 exceeds 4294967295 and throws "invalid value: integer
        // `5000000000`, expected u32".
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) out_of_range();
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        // A negative value never fits an unsigned T: -1 read as u32 is an invalid value, not a
        // type error.
        if constexpr (std::is_unsigned_v<T>) {
            if (i < 0) out_of_range();
            if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())) out_of_range();
        } else {
            if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                i > static_cast<int64_t>(std::numeric_limits<T>::max()))
                out_of_range();
        }
        return static_cast<T>(i);
    }
    if (big_integer(v)) out_of_range();
    invalid_type(v, type_name);
}
}  // namespace

int32_t read_i32(const Value& v) { return read_int<int32_t>(v, "i32"); }
uint32_t read_u32(const Value& v) { return read_int<uint32_t>(v, "u32"); }
uint64_t read_u64(const Value& v) { return read_int<uint64_t>(v, "u64"); }
int64_t read_i64(const Value& v) { return read_int<int64_t>(v, "i64"); }

double read_f64(const Value& v) {
    // The nearest float, as the parser gives for any number (the range was checked then).
    if (auto digits = big_integer(v)) return std::strtod(digits->c_str(), nullptr);
    // Integers of either kind convert to double as well; only non-numbers are refused.
    if (!v.is_number()) invalid_type(v, "f64");
    return v.get<double>();
}

StructReader::StructReader(std::string name, size_t array_min) : name_(std::move(name)), array_min_(array_min) {}

// Fields are registered in order. That order gives each field's position when the value is an
// array, and the order of the missing-field check.
StructReader& StructReader::field(std::string name, FieldFn read) {
    fields_.push_back({std::move(name), {}, Kind::Required, std::move(read)});
    return *this;
}

StructReader& StructReader::optional(std::string name, FieldFn read) {
    fields_.push_back({std::move(name), {}, Kind::Optional, std::move(read)});
    return *this;
}

StructReader& StructReader::with_default(std::string name, FieldFn read) {
    fields_.push_back({std::move(name), {}, Kind::Defaulted, std::move(read)});
    return *this;
}

// Adds another key for the field registered last, so it must follow field, optional or
// with_default.
StructReader& StructReader::alias(std::string other) {
    fields_.back().aliases.push_back(std::move(other));
    return *this;
}

// An object is matched by key and an array by position; any other value is a type error naming the
// struct. Readers of absent fields are never called, so optional and defaulted fields keep
// whatever the caller set.
void StructReader::read(const Value& v) {
    if (v.is_object()) {
        std::vector<bool> seen(fields_.size(), false);
        // Keys are read in the order they stand in the object, as a streaming reader would.
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string& key = it.key();
            for (size_t i = 0; i < fields_.size(); ++i) {
                const Field& f = fields_[i];
                // Keys that match no field or alias are ignored. A field given twice, even once by
                // name and once by alias, is a duplicate.
                bool match = f.name == key;
                for (const auto& a : f.aliases) match = match || a == key;
                if (!match) continue;
                if (seen[i]) throw DecodeError("duplicate field `" + f.name + "`", &it.value(), true);
                f.read(it.value());
                seen[i] = true;
                break;
            }
        }
        // Only required fields must appear; optional and defaulted ones may be absent from an
        // object whatever array_min_ says.
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (!seen[i] && fields_[i].kind == Kind::Required)
                throw DecodeError("missing field `" + fields_[i].name + "`", &v);
        }
        return;
    }
    if (v.is_array()) {
        const size_t total = fields_.size();
        const size_t n = v.size();
        // Elements are read before any length check, so the readers for the leading fields run
        // even when the array turns out too short or too long.
        for (size_t i = 0; i < total && i < n; ++i) fields_[i].read(v[i]);
        // A field past the array's end takes its default, if it has one; the first that has
        // none is where the array fell short.
        for (size_t i = n; i < total; ++i) {
            const Kind k = fields_[i].kind;
            // With three fields, array_min_ 1 and a one-element array, an optional second field is
            // skipped, while a required one throws "invalid length 1, expected struct ... with 3
            // elements".
            if (k == Kind::Defaulted || (k == Kind::Optional && i >= array_min_)) continue;
            throw DecodeError("invalid length " + std::to_string(i) + ", expected struct " + name_ + " with " +
                                  std::to_string(total) + " elements",
                              &v);
        }
        if (n > total)
            throw DecodeError("invalid length " + std::to_string(n) + ", expected fewer elements in array", &v);
        return;
    }
    invalid_type(v, "struct " + name_);
}

// Accepts a unit variant given as its name or as a single-key map whose value is null, and returns
// its index in `variants`.
size_t read_unit_enum(const Value& v, const std::vector<std::string_view>& variants) {
    auto expected = [&]() {
        std::string s = "one of ";
        for (size_t i = 0; i < variants.size(); ++i) {
            if (i) s += ", ";
            s += "`" + std::string(variants[i]) + "`";
        }
        return s;
    };
    auto find = [&](const std::string& name) -> size_t {
        for (size_t i = 0; i < variants.size(); ++i)
            if (variants[i] == name) return i;
        // With variants a and b, "c" throws "unknown variant `c`, expected one of `a`, `b`".
        throw DecodeError("unknown variant `" + name + "`, expected " + expected(), &v);
    };
    if (v.is_string()) return find(v.get<std::string>());
    if (v.is_object()) {
        if (v.size() != 1) throw DecodeError("invalid value: map, expected map with a single key", &v);
        auto it = v.begin();
        size_t idx = find(it.key());
        // A variant given as a map must carry null; any payload is a type error.
        if (!it.value().is_null()) invalid_type(it.value(), "unit variant");
        return idx;
    }
    invalid_type(v, "string or map");
}

}  // namespace support::json
