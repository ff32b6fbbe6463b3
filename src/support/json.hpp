#pragma once
// JSON values, the writer (compact and pretty), and the typed reader every record uses.
//
// The reader's messages are the command interface's: "missing field `{}`",
// "invalid type: {}, expected {}", "invalid value: {}, expected {}",
// "invalid length {}, expected {}", "unknown variant `{}`, expected {}".
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace support::json {

// Objects keep their keys in insertion order, so records write their fields in field order.
using Value = nlohmann::ordered_json;

// A failed read; the message is the whole reason. `at` is the value where the problem was met
// (its key when `at_key`), so that a read from text can tell where that stands.
class DecodeError : public Error {
public:
    using Error::Error;
    DecodeError(const std::string& message, const Value* where, bool key = false)
        : Error(message), at(where), at_key(key) {}
    const Value* at = nullptr;
    bool at_key = false;
};

// ---- writing ----
// Compact form: no blanks between tokens. Invalid UTF-8 in texts becomes U+FFFD; an integer
// beyond 64 bits from parse_strict is written as it was read.
std::string write_compact(const Value& v);
// Appends `text` as a JSON string (quoted, escaped, invalid UTF-8 as U+FFFD).
void append_json_string(std::string& out, std::string_view text);
// Pretty form: two blanks per level, ": " between key and value, "[]" for empty arrays, no trailing newline.
std::string write_pretty(const Value& v);
// Appends the pretty form of `v` standing `level` levels deep (its inner lines indented to match).
void append_pretty(std::string& out, const Value& v, int level);
// Appends `text` as write_pretty writes a string: escaped as append_json_string does, but each
// invalid UTF-8 sequence replaced as the library's writer does.
void append_pretty_string(std::string& out, std::string_view text);

// ---- parsing text ----
// Parses JSON text as the library does (a byte order mark skipped, the last of a repeated key
// kept); every failure, syntax or number range, is a DecodeError "{reason} at line {} column {}".
// Text after a NUL byte is refused like any other trailing text.
Value parse(std::string_view text);

// Parses JSON text as TextDocument does (strictly, repeated keys kept, integers beyond 64 bits
// kept as integers), for values read as records that need no positions: command arguments.
Value parse_strict(std::string_view text);

// A JSON text parsed for reading records, strictly: exactly one value with blanks around it
// (nothing after it, a NUL byte included), no byte order mark, arrays and objects nested at
// most 127 levels (the top level is the first), numbers within the float range. A key given
// twice is kept twice, in order, so a record can refuse it; an integer beyond 64 bits stays an
// integer, which integer fields refuse as out of range and float fields take as the nearest
// float. Knows where each value stands, so every failure of a read from it ends in
// " at line {} column {}" (counted from 1, columns in bytes).
class TextDocument {
public:
    // Throws DecodeError for text that is not one well-formed JSON value.
    explicit TextDocument(std::string_view text);
    TextDocument(const TextDocument&) = delete;
    TextDocument& operator=(const TextDocument&) = delete;

    const Value& root() const { return root_; }
    // Throws `e` again with the place of its value appended.
    [[noreturn]] void fail(const DecodeError& e) const;

    struct Place {
        size_t end = 0;      // offset of the value's last byte
        size_t key_end = 0;  // offset of its key's last byte, for object members
    };

private:
    std::string_view text_;
    Value root_;
    std::unordered_map<const Value*, Place> places_;
};

// Reads a record from JSON text with `read` (a reader taking a Value); every failure, of the
// text or of the record, reads "{message} at line {} column {}".
template <typename Fn>
auto read_text(std::string_view text, Fn&& read) -> decltype(read(std::declval<const Value&>())) {
    TextDocument doc(text);
    try {
        return read(doc.root());
    } catch (const DecodeError& e) {
        doc.fail(e);
    }
}

// An integer literal beyond 64 bits as parse_strict and TextDocument keep it (its digits), and
// the digits of such a value (none for any other value).
Value big_integer_value(std::string_view digits);
std::optional<std::string> big_integer(const Value& v);

// ---- the typed reader ----
// What a value is, in the reader's wording: null, boolean `true`, integer `7`,
// floating point `7.5`, string "x", sequence, map.
std::string describe(const Value& v);
[[noreturn]] void invalid_type(const Value& found, std::string_view expected);

std::string read_string(const Value& v);                 // expected "a string"
std::optional<std::string> read_opt_string(const Value& v);  // null -> none
bool read_bool(const Value& v);                          // expected "a boolean"
int32_t read_i32(const Value& v);
uint32_t read_u32(const Value& v);
uint64_t read_u64(const Value& v);
int64_t read_i64(const Value& v);
double read_f64(const Value& v);                         // any number

template <typename T, typename Fn>
std::vector<T> read_vec(const Value& v, Fn&& read_one) {
    if (!v.is_array()) invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(read_one(e));
    return out;
}

// Reads a record from its object form (keys name fields, unknown keys skipped, a field given
// twice by its name or an alias refused with "duplicate field `{}`") or its array form (fields
// by position). Register fields in field order, then call read().
//
//   StructReader r("FileMetadata", 29);
//   r.field("take", [&](const Value& v) { m.take = read_u32(v); });
//   r.optional("output_folder", ...);      // absent -> keeps the prefilled default
//   r.read(value);
class StructReader {
public:
    // `array_min` is the fewest array elements accepted; defaults to every field.
    explicit StructReader(std::string name, size_t array_min = SIZE_MAX);

    using FieldFn = std::function<void(const Value&)>;
    // A required field: absent -> "missing field `{}`".
    StructReader& field(std::string name, FieldFn read);
    // An optional field: absent from an object leaves the target as it was prefilled; in the
    // array form it is needed below `array_min`.
    StructReader& optional(std::string name, FieldFn read);
    // A field with a default: absent in either form leaves the target as it was prefilled.
    StructReader& with_default(std::string name, FieldFn read);
    // Another key accepted for the most recently registered field.
    StructReader& alias(std::string other);

    void read(const Value& v);

private:
    enum class Kind { Required, Optional, Defaulted };
    struct Field {
        std::string name;
        std::vector<std::string> aliases;
        Kind kind;
        FieldFn read;
    };
    std::string name_;
    size_t array_min_;
    std::vector<Field> fields_;
};

// Reads a unit-only enumeration: a string naming a variant, or an object with exactly one
// key naming a variant and null as its value. Returns the variant's index.
size_t read_unit_enum(const Value& v, const std::vector<std::string_view>& variants);

}  // namespace support::json
