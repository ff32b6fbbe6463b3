/*
 * Reads typed values out of the JSON tree and builds the reader's error messages. Integers wider
 * than 64 bits are kept as their digits in a tagged binary value. Scalar is a light view of one
 * value that the conversions and messages share. FieldRules tracks which fields of a record have
 * been seen, in object or array form. StructReader registers field readers and drives a fresh
 * FieldRules over a value; a record's checks run only after every member has been handed to its
 * reader.
 */
#include "support/json/value.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "support/json/write.hpp"

namespace support::json {

// Kept as its digits, in a binary value of this subtype (a JSON text has no binary values).
constexpr std::uint64_t big_integer_tag = 0x4249;

// The digits are copied byte for byte into the binary value. The subtype tag is what later marks
// them as a big integer.
Value big_integer_value(std::string_view digits) {
    return Value::binary(Value::binary_t::container_type(digits.begin(), digits.end()), big_integer_tag);
}

// Only a binary value carrying exactly this subtype yields digits; any other binary value, or any
// non-binary value, gives nullopt.
std::optional<std::string> big_integer(const Value& v) {
    if (!v.is_binary()) return std::nullopt;
    const auto& b = v.get_binary();
    if (!b.has_subtype() || b.subtype() != big_integer_tag) return std::nullopt;
    return std::string(b.begin(), b.end());
}

// For a string, `s` points into `v` itself. Containers record only their kind, never their
// elements.
Scalar Scalar::of(const Value& v) {
    using K = Kind;
    Scalar s;
    switch (v.type()) {
        case Value::value_t::null: break;
        case Value::value_t::boolean: s.kind = K::Bool, s.b = v.get<bool>(); break;
        case Value::value_t::number_unsigned: s.kind = K::Unsigned, s.u = v.get<uint64_t>(); break;
        case Value::value_t::number_integer: s.kind = K::Integer, s.i = v.get<int64_t>(); break;
        case Value::value_t::number_float: s.kind = K::Float, s.d = v.get<double>(); break;
        case Value::value_t::string: s.kind = K::String, s.s = &v.get_ref<const std::string&>(); break;
        case Value::value_t::array: s.kind = K::Sequence; break;
        case Value::value_t::object: s.kind = K::Map; break;
        // The digits live in one thread-local buffer, so a BigInteger scalar's text holds only
        // until the next call on that thread reaches this branch. An untagged binary value gets
        // empty digits. For digits "18446744073709551616", `d` becomes about
        // 1.8446744073709552e19.
        default: {
            // A big integer: its digits stand in the binary value, not as a string.
            static thread_local std::string digits;
            digits = big_integer(v).value_or("");
            s.kind = K::BigInteger;
            s.s = &digits;
            s.d = std::strtod(digits.c_str(), nullptr);
        }
    }
    return s;
}

// A Sequence or Map gives an empty container, because the scalar holds no elements.
Value Scalar::value() const {
    switch (kind) {
        case Kind::Null: return nullptr;
        case Kind::Bool: return b;
        case Kind::Unsigned: return u;
        case Kind::Integer: return i;
        case Kind::Float: return d;
        case Kind::BigInteger: return big_integer_value(*s);
        case Kind::String: return *s;
        case Kind::Sequence: return Value::array();
        case Kind::Map: return Value::object();
    }
    return nullptr;
}

namespace {
// An integral finite value below 1e16 keeps a ".0" (25 gives "25.0"). Anything else takes the
// compact writer's shortest form (0.1 gives "0.1").
std::string float_text(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f", d);
        return buf;
    }
    return write_compact(Value(d));
}
}  // namespace

std::string describe(const Scalar& s) {
    using K = Scalar::Kind;
    switch (s.kind) {
        case K::Null: return "null";
        case K::Bool: return std::string("boolean `") + (s.b ? "true" : "false") + "`";
        case K::Integer: return "integer `" + std::to_string(s.i) + "`";
        case K::Unsigned: return "integer `" + std::to_string(s.u) + "`";
        case K::BigInteger: return "integer `" + *s.s + "`";
        case K::Float: return "floating point `" + float_text(s.d) + "`";
        case K::String: {
            std::string out = "string ";
            append_json_string(out, *s.s);
            return out;
        }
        case K::Sequence: return "sequence";
        case K::Map: return "map";
    }
    return "value";
}

// A binary value without the tag is called "value", so it is never described as an integer with
// empty digits.
std::string describe(const Value& v) {
    if (v.is_binary() && !big_integer(v)) return "value";
    return describe(Scalar::of(v));
}

void invalid_type(const Scalar& found, std::string_view expected) {
    throw DecodeError("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

void invalid_type(const Value& found, std::string_view expected) { invalid_type(Scalar::of(found), expected); }

// When `movable` is set the text is moved out, leaving the source string emptied. Otherwise it is
// copied.
void read_scalar(Scalar& s, std::string& out) {
    if (s.kind != Scalar::Kind::String) invalid_type(s, "a string");
    if (s.movable)
        out = std::move(*s.movable);
    else
        out = *s.s;
}

void read_scalar(Scalar& s, bool& out) {
    if (s.kind != Scalar::Kind::Bool) invalid_type(s, "a boolean");
    out = s.b;
}

namespace {
// Integer -1 read as u32 fails with "invalid value: integer `-1`, expected u32". A float such as
// 7.5 fails with "invalid type: floating point `7.5`, expected i32". A BigInteger is out of range
// for every 64-bit type.
template <typename T>
void read_int(const Scalar& s, T& out, std::string_view type_name) {
    using K = Scalar::Kind;
    auto out_of_range = [&]() {
        throw DecodeError("invalid value: " + describe(s) + ", expected " + std::string(type_name));
    };
    if (s.kind == K::Unsigned) {
        if (s.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) out_of_range();
        out = static_cast<T>(s.u);
        return;
    }
    if (s.kind == K::Integer) {
        if constexpr (std::is_unsigned_v<T>) {
            if (s.i < 0 || static_cast<uint64_t>(s.i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                out_of_range();
        } else {
            if (s.i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                s.i > static_cast<int64_t>(std::numeric_limits<T>::max()))
                out_of_range();
        }
        out = static_cast<T>(s.i);
        return;
    }
    if (s.kind == K::BigInteger) out_of_range();
    invalid_type(s, type_name);
}
}  // namespace

void read_scalar(Scalar& s, int32_t& out) { read_int(s, out, "i32"); }
void read_scalar(Scalar& s, uint32_t& out) { read_int(s, out, "u32"); }
void read_scalar(Scalar& s, int64_t& out) { read_int(s, out, "i64"); }
void read_scalar(Scalar& s, uint64_t& out) { read_int(s, out, "u64"); }

void read_scalar(Scalar& s, double& out) {
    using K = Scalar::Kind;
    switch (s.kind) {
        case K::Unsigned: out = static_cast<double>(s.u); return;
        case K::Integer: out = static_cast<double>(s.i); return;
        // The nearest float, as the parser gives for any number (the range was checked then).
        case K::Float:
        case K::BigInteger: out = s.d; return;
        default: invalid_type(s, "f64");
    }
}

// `fields_` is held by reference, so the vector must outlive these rules. `seen_` keeps one flag
// per field.
FieldRules::FieldRules(std::string_view record, const std::vector<Field>& fields, size_t array_min)
    : record_(record), fields_(fields), array_min_(array_min), seen_(fields.size(), false) {}

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// A key matches a field's name or its non-empty second key. A repeat is reported under the field's
// name, even when the second key was used.
size_t FieldRules::key(std::string_view k) {
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        if (f.name != k && (f.other.empty() || f.other != k)) continue;
        if (seen_[i]) throw DecodeError(duplicate_field(f.name));
        seen_[i] = true;
        return i;
    }
    return none;
}

// `elements_` keeps counting past the last field, so end() can refuse an array that is too long.
size_t FieldRules::element() {
    const size_t i = elements_++;
    if (i >= fields_.size()) return none;
    seen_[i] = true;
    return i;
}

// With fields Required, Optional, Defaulted and array_min 1, a one-element array passes, since
// index 1 is at or past array_min and index 2 has a default. An empty array fails at index 0 with
// "invalid length 0, expected struct R with 3 elements". When array_min is SIZE_MAX, an optional
// field is always needed.
void FieldRules::end(bool object) const {
    const size_t total = fields_.size();
    if (object) {
        for (size_t i = 0; i < total; ++i)
            if (!seen_[i] && fields_[i].kind == Kind::Required)
                throw DecodeError("missing field `" + std::string(fields_[i].name) + "`");
        return;
    }
    // A field past the array's end takes its default, if it has one; the first that has none
    // is where the array fell short.
    for (size_t i = elements_; i < total; ++i) {
        const Kind k = fields_[i].kind;
        if (k == Kind::Defaulted || (k == Kind::Optional && i >= array_min_)) continue;
        throw DecodeError("invalid length " + std::to_string(i) + ", expected struct " + std::string(record_) + " with " +
                          std::to_string(total) + " elements");
    }
    // Four elements against three fields gives "invalid length 4, expected fewer elements in
    // array".
    if (elements_ > total)
        throw DecodeError("invalid length " + std::to_string(elements_) + ", expected fewer elements in array");
}

StructReader::StructReader(std::string name, size_t array_min) : name_(std::move(name)), array_min_(array_min) {}

// The field and its reader are pushed together, so one index finds both.
StructReader& StructReader::add(std::string_view name, FieldRules::Kind kind, FieldFn read) {
    fields_.push_back({name, {}, kind});
    readers_.push_back(std::move(read));
    return *this;
}

StructReader& StructReader::field(std::string_view name, FieldFn read) {
    return add(name, FieldRules::Kind::Required, std::move(read));
}

StructReader& StructReader::optional(std::string_view name, FieldFn read) {
    return add(name, FieldRules::Kind::Optional, std::move(read));
}

StructReader& StructReader::with_default(std::string_view name, FieldFn read) {
    return add(name, FieldRules::Kind::Defaulted, std::move(read));
}

// This must follow a registration, because it changes the last field pushed.
StructReader& StructReader::alias(std::string_view other) {
    fields_.back().other = other;
    return *this;
}

// A fresh FieldRules per call starts every field unseen. Readers run as members are met, so the
// target may already be partly filled when end() throws for a missing field or a bad length.
void StructReader::read(const Value& v) {
    if (!v.is_object() && !v.is_array()) invalid_type(v, "struct " + name_);
    FieldRules rules(name_, fields_, array_min_);
    const bool object = v.is_object();
    // Members are read in the order they stand, as the stream reader reads them.
    for (auto it = v.begin(); it != v.end(); ++it) {
        const size_t at = object ? rules.key(it.key()) : rules.element();
        if (at != FieldRules::none) readers_[at](it.value());
    }
    rules.end(object);
}

// Both "b" and {"b": null} give the index of `b`. An unknown name fails with "unknown variant `x`,
// expected one of `a`, `b`". An object with two keys fails before any name is checked.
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
        throw DecodeError("unknown variant `" + name + "`, expected " + expected());
    };
    if (v.is_string()) return find(v.get<std::string>());
    if (v.is_object()) {
        if (v.size() != 1) throw DecodeError("invalid value: map, expected map with a single key");
        auto it = v.begin();
        size_t idx = find(it.key());
        if (!it.value().is_null()) invalid_type(it.value(), "unit variant");
        return idx;
    }
    // invalid_type never returns, so no value is returned after it.
    invalid_type(v, "string or map");
}

}  // namespace support::json
