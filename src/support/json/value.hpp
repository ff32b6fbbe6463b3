#pragma once
// The JSON value, the scalar as the reader meets it, and the typed reading of both: every rule
// of a record's fields (a key given twice, a missing field, the array form's length) and of a
// scalar's conversion is here, once, for the tree and the stream alike.
//
// The messages are the command interface's: "missing field `{}`", "duplicate field `{}`",
// "invalid type: {}, expected {}", "invalid value: {}, expected {}",
// "invalid length {}, expected {}", "unknown variant `{}`, expected {}".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace support::json {

// Objects keep their keys in insertion order, so records write their fields in field order.
using Value = nlohmann::ordered_json;

// A failed read; the message is the whole reason.
class DecodeError : public Error {
public:
    using Error::Error;
};

// An integer literal beyond 64 bits as a strict read keeps it (its digits), and the digits of
// such a value (none for any other value).
Value big_integer_value(std::string_view digits);
std::optional<std::string> big_integer(const Value& v);

// A value as the reader meets it: a scalar, or (for messages only) the kind of a container.
// Made a Value only when one is wanted.
struct Scalar {
    enum class Kind { Null, Bool, Unsigned, Integer, Float, BigInteger, String, Sequence, Map };
    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;                    // Float, and the nearest float of a BigInteger
    const std::string* s = nullptr;  // String: the text; BigInteger: the digits
    std::string* movable = nullptr;  // the same text when a reader may take it

    // A view of `v` (which must outlive it).
    static Scalar of(const Value& v);
    Value value() const;
};

// What a value is, in the reader's wording: null, boolean `true`, integer `7`,
// floating point `7.5`, string "x", sequence, map.
std::string describe(const Scalar& s);
std::string describe(const Value& v);
[[noreturn]] void invalid_type(const Scalar& found, std::string_view expected);
[[noreturn]] void invalid_type(const Value& found, std::string_view expected);

// The scalar conversions: a text, a flag, an integer in its type's range, any number as a float,
// and null as none for an optional.
void read_scalar(Scalar& s, std::string& out);  // expected "a string"
void read_scalar(Scalar& s, bool& out);         // expected "a boolean"
void read_scalar(Scalar& s, int32_t& out);
void read_scalar(Scalar& s, uint32_t& out);
void read_scalar(Scalar& s, int64_t& out);
void read_scalar(Scalar& s, uint64_t& out);
void read_scalar(Scalar& s, double& out);  // "f64"
template <typename T>
void read_scalar(Scalar& s, std::optional<T>& out) {
    if (s.kind == Scalar::Kind::Null) {
        out.reset();
        return;
    }
    T inner{};
    read_scalar(s, inner);
    out = std::move(inner);
}

// The same conversions of a value in a tree.
template <typename T>
T read_as(const Value& v) {
    Scalar s = Scalar::of(v);
    T out{};
    read_scalar(s, out);
    return out;
}
inline std::string read_string(const Value& v) { return read_as<std::string>(v); }
inline std::optional<std::string> read_opt_string(const Value& v) { return read_as<std::optional<std::string>>(v); }
inline bool read_bool(const Value& v) { return read_as<bool>(v); }
inline int32_t read_i32(const Value& v) { return read_as<int32_t>(v); }
inline uint32_t read_u32(const Value& v) { return read_as<uint32_t>(v); }
inline uint64_t read_u64(const Value& v) { return read_as<uint64_t>(v); }
inline int64_t read_i64(const Value& v) { return read_as<int64_t>(v); }
inline double read_f64(const Value& v) { return read_as<double>(v); }

template <typename T, typename Fn>
std::vector<T> read_vec(const Value& v, Fn&& read_one) {
    if (!v.is_array()) invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(read_one(e));
    return out;
}

// "duplicate field `{name}`": why a key given twice is refused, by records and by the readers of
// command arguments and page calls alike.
std::string duplicate_field(std::string_view name);

// The rules of a record's fields, whichever reader meets the record: its object form (keys name
// fields, unknown keys skipped, a field given twice by its name or its second key refused) or
// its array form (fields by position).
class FieldRules {
public:
    enum class Kind { Required, Optional, Defaulted };
    struct Field {
        std::string_view name, other;  // `other`: a second key, or empty
        Kind kind;
    };
    // `array_min`: the fewest array elements accepted (an optional field below it is needed).
    FieldRules(std::string_view record, const std::vector<Field>& fields, size_t array_min = SIZE_MAX);

    static constexpr size_t none = SIZE_MAX;
    // Object form: the field a key names (none for another key); a field met twice is refused.
    size_t key(std::string_view k);
    // Array form: the field the next element fills (none past the last).
    size_t element();
    // The record has ended: a field that may not be left out is refused as missing (object
    // form) or as where the array fell short; an array longer than the fields is refused.
    void end(bool object) const;
    bool seen(size_t i) const { return seen_[i]; }

private:
    std::string_view record_;
    const std::vector<Field>& fields_;
    size_t array_min_;
    size_t elements_ = 0;
    std::vector<bool> seen_;
};

// Reads a record from a value with hand-written field readers. Register fields in field order,
// then call read().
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
    StructReader& field(std::string_view name, FieldFn read);
    // An optional field: absent from an object leaves the target as it was prefilled; in the
    // array form it is needed below `array_min`.
    StructReader& optional(std::string_view name, FieldFn read);
    // A field with a default: absent in either form leaves the target as it was prefilled.
    StructReader& with_default(std::string_view name, FieldFn read);
    // Another key accepted for the most recently registered field.
    StructReader& alias(std::string_view other);

    void read(const Value& v);

private:
    StructReader& add(std::string_view name, FieldRules::Kind kind, FieldFn read);

    std::string name_;
    size_t array_min_;
    std::vector<FieldRules::Field> fields_;
    std::vector<FieldFn> readers_;
};

// Reads a unit-only enumeration: a string naming a variant, or an object with exactly one
// key naming a variant and null as its value. Returns the variant's index.
size_t read_unit_enum(const Value& v, const std::vector<std::string_view>& variants);

}  // namespace support::json
