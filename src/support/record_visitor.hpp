#pragma once
// Records list their fields once, in one function per record, that every JSON form visits:
//
//   static const char* record_name(const Take&) { return "Take"; }   // for the reader's messages
//   static void fields(auto& v, support::RecordOf<Take> auto& t) {
//       v.field("name", t.name);              // required; a std::optional member may be absent
//       v.field("file_count", t.count, "fileCount");  // and a second key the reader accepts
//       v.defaulted("color", t.color);         // absent: the record's default
//   }
//
// `fields` takes the record as const when writing and as mutable when reading. Both hooks sit
// beside the record's type (its namespace), where the visitors below find them. A member is a
// text, flag, number, std::optional or std::vector of those, another record, or a type with a
// JSON form of its own: to_json(x) for the value writer, append_json(out, x) for the text writer.
#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "support/json.hpp"

namespace support {

template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

namespace json {

namespace visit {

template <typename T>
constexpr bool is_optional = false;
template <typename T>
constexpr bool is_optional<std::optional<T>> = true;
template <typename T>
constexpr bool is_vector = false;
template <typename T>
constexpr bool is_vector<std::vector<T>> = true;

// Accepts every field: tells records from other types.
struct Probe {
    template <typename T>
    void field(const char*, const T&, const char* = nullptr) {}
    template <typename T>
    void defaulted(const char*, const T&, const char* = nullptr) {}
};

template <typename T>
concept Record = requires(Probe& p, const T& r) { fields(p, r); };

template <typename T>
concept Text = std::is_convertible_v<const T&, std::string_view>;

}  // namespace visit

// ---- the value form (a JSON object per record, fields in field order) ----

template <typename R>
Value value_of(const R& record);

template <typename T>
Value to_value(const T& x) {
    if constexpr (visit::is_optional<T>) {
        return x ? to_value(*x) : Value(nullptr);
    } else if constexpr (visit::is_vector<T>) {
        Value a = Value::array();
        for (const auto& e : x) a.push_back(to_value(e));
        return a;
    } else if constexpr (visit::Record<T>) {
        return value_of(x);
    } else if constexpr (std::is_arithmetic_v<T> || visit::Text<T>) {
        return Value(x);
    } else {
        return to_json(x);
    }
}

struct ValueWriter {
    Value o = Value::object();
    template <typename T>
    void field(const char* key, const T& v, const char* = nullptr) {
        o[key] = to_value(v);
    }
    template <typename T>
    void defaulted(const char* key, const T& v, const char* = nullptr) {
        o[key] = to_value(v);
    }
};

template <typename R>
Value value_of(const R& record) {
    ValueWriter w;
    fields(w, record);
    return std::move(w.o);
}

// ---- the compact text form, written straight into `out` (large lists) ----
// The same bytes as write_compact(value_of(record)).

template <typename R>
void append_record(std::string& out, const R& record);
template <typename T>
void append_value(std::string& out, const T& x);

// A list of `count` values, item(i) giving each (made one at a time).
template <typename Item>
void append_list(std::string& out, size_t count, Item&& item) {
    out += '[';
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        append_value(out, item(i));
    }
    out += ']';
}

template <typename T>
void append_value(std::string& out, const T& x) {
    if constexpr (visit::is_optional<T>) {
        if (x)
            append_value(out, *x);
        else
            out += "null";
    } else if constexpr (visit::is_vector<T>) {
        append_list(out, x.size(), [&x](size_t i) -> const auto& { return x[i]; });
    } else if constexpr (visit::Record<T>) {
        append_record(out, x);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += x ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, x).ptr);
    } else if constexpr (std::is_floating_point_v<T>) {
        out += write_compact(Value(x));  // the value form's digits
    } else if constexpr (visit::Text<T>) {
        append_json_string(out, x);
    } else {
        append_json(out, x);
    }
}

struct TextWriter {
    std::string& out;
    bool first = true;
    template <typename T>
    void field(const char* key, const T& v, const char* = nullptr) {
        // `{"key":` or `,"key":` as one piece: large lists write millions of them.
        const size_t n = std::char_traits<char>::length(key), at = out.size();
        out.resize(at + n + 4);
        char* p = out.data() + at;
        p[0] = first ? '{' : ',';
        p[1] = '"';
        std::char_traits<char>::copy(p + 2, key, n);
        p[n + 2] = '"';
        p[n + 3] = ':';
        first = false;
        append_value(out, v);
    }
    template <typename T>
    void defaulted(const char* key, const T& v, const char* = nullptr) {
        field(key, v);
    }
    void end() { out += first ? "{}" : "}"; }
};

template <typename R>
void append_record(std::string& out, const R& record) {
    TextWriter w{out};
    fields(w, record);
    w.end();
}

// ---- the pretty text form (files), written straight into `out` ----
// The same bytes as write_pretty(value_of(record)), for a value standing `level` levels deep.

template <typename T>
void append_pretty_value(std::string& out, const T& x, int level);

namespace visit {
inline void indent(std::string& out, int level) { out.append(2 * static_cast<size_t>(level), ' '); }

// Writes the members of an object at `level`, from its "{" (`first`: none written yet).
struct PrettyMembers {
    std::string& out;
    int level;
    bool first = true;
    void begin(const char* key) {
        out += first ? "{\n" : ",\n";
        first = false;
        indent(out, level + 1);
        append_pretty_string(out, key);
        out += ": ";
    }
    void end() {
        if (first) {
            out += "{}";
            return;
        }
        out += '\n';
        indent(out, level);
        out += '}';
    }
};

struct PrettyWriter : PrettyMembers {
    template <typename T>
    void field(const char* key, const T& v, const char* = nullptr) {
        begin(key);
        append_pretty_value(out, v, level + 1);
    }
    template <typename T>
    void defaulted(const char* key, const T& v, const char* = nullptr) {
        field(key, v);
    }
};
}  // namespace visit

template <typename T>
void append_pretty_value(std::string& out, const T& x, int level) {
    if constexpr (visit::is_optional<T>) {
        if (x)
            append_pretty_value(out, *x, level);
        else
            out += "null";
    } else if constexpr (visit::is_vector<T>) {
        if (x.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (size_t i = 0; i < x.size(); ++i) {
            if (i) out += ",\n";
            visit::indent(out, level + 1);
            append_pretty_value(out, x[i], level + 1);
        }
        out += '\n';
        visit::indent(out, level);
        out += ']';
    } else if constexpr (visit::Record<T>) {
        visit::PrettyWriter w{{out, level}};
        fields(w, x);
        w.end();
    } else if constexpr (std::is_same_v<T, bool>) {
        out += x ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(x);
    } else if constexpr (std::is_floating_point_v<T>) {
        out += write_pretty(Value(x));
    } else if constexpr (visit::Text<T>) {
        append_pretty_string(out, x);
    } else {
        append_pretty(out, to_json(x), level);
    }
}

// The pretty form of a record whose member `list` is written an element at a time, in three
// parts: head() up to the list's first element, add() for each element, tail() the rest.
// Together the same bytes as write_pretty(value_of(record)) with those elements in `list`.
template <typename R, typename E>
class PrettyListStream {
public:
    PrettyListStream(const R& record, const std::vector<E>& list) : record_(record), list_(&list) {}
    void head(std::string& out) {
        Part p{{out, 0}, list_, true};
        fields(p, record_);
    }
    void add(std::string& out, const E& e) {
        out += count_++ ? ",\n" : "[\n";
        visit::indent(out, 2);
        append_pretty_value(out, e, 2);
    }
    void tail(std::string& out) {
        if (count_) {
            out += '\n';
            visit::indent(out, 1);
            out += ']';
        } else {
            out += "[]";
        }
        Part p{{out, 0, false}, list_, false};
        fields(p, record_);
        p.end();
    }

private:
    // The members before the list (the head, up to the list's key) or after it (the tail).
    struct Part : visit::PrettyMembers {
        const void* list;
        bool head;
        bool before = true;
        template <typename T>
        void field(const char* key, const T& v, const char* = nullptr) {
            const bool is_list = static_cast<const void*>(&v) == list;
            if (before) {
                if (is_list) before = false;
                if (!head) return;
                begin(key);
                if (!is_list) append_pretty_value(out, v, 1);
            } else if (!head) {
                begin(key);
                append_pretty_value(out, v, 1);
            }
        }
        template <typename T>
        void defaulted(const char* key, const T& v, const char* = nullptr) {
            field(key, v);
        }
    };
    const R& record_;
    const std::vector<E>* list_;
    size_t count_ = 0;
};

// ---- the reader ----

template <typename R>
R read_record(const Value& v);

template <typename T>
void read_value(const Value& x, T& v) {
    if constexpr (visit::is_optional<T>) {
        if (x.is_null()) {
            v.reset();
        } else {
            typename T::value_type inner{};
            read_value(x, inner);
            v = std::move(inner);
        }
    } else if constexpr (visit::is_vector<T>) {
        using E = typename T::value_type;
        v = read_vec<E>(x, [](const Value& e) {
            E one{};
            read_value(e, one);
            return one;
        });
    } else if constexpr (visit::Record<T>) {
        v = read_record<T>(x);
    } else if constexpr (std::is_same_v<T, std::string>) {
        v = read_string(x);
    } else if constexpr (std::is_same_v<T, bool>) {
        v = read_bool(x);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        v = read_i32(x);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        v = read_u32(x);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        v = read_i64(x);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        v = read_u64(x);
    } else {
        static_assert(std::is_same_v<T, double>, "no reader for this member type");
        v = read_f64(x);
    }
}

// Registers each visited field with a StructReader: `field` as required (as optional for a
// std::optional member), `defaulted` as with_default, the second key as an alias.
struct FieldReader {
    StructReader& r;
    template <typename T>
    void field(const char* key, T& v, const char* other = nullptr) {
        if constexpr (visit::is_optional<T>)
            r.optional(key, reader(v));
        else
            r.field(key, reader(v));
        if (other) r.alias(other);
    }
    template <typename T>
    void defaulted(const char* key, T& v, const char* other = nullptr) {
        r.with_default(key, reader(v));
        if (other) r.alias(other);
    }

private:
    template <typename T>
    StructReader::FieldFn reader(T& v) const {
        return [&v](const Value& x) { read_value(x, v); };
    }
};

template <typename R>
R read_record(const Value& v) {
    R record{};
    StructReader r(record_name(record));
    FieldReader fr{r};
    fields(fr, record);
    r.read(v);
    return record;
}

// ---- the field names ----

namespace visit {
struct Names {
    std::unordered_set<std::string> s;
    template <typename T>
    void field(const char* key, const T&, const char* other = nullptr) {
        s.insert(key);
        if (other) s.insert(other);
    }
    template <typename T>
    void defaulted(const char* key, const T& v, const char* other = nullptr) {
        field(key, v, other);
    }
    template <typename R>
    void add(const R& record) {
        fields(*this, record);
    }
};
}  // namespace visit

// Every key the records R... visit (second keys included).
template <typename... R>
std::unordered_set<std::string> field_names() {
    visit::Names names;
    (names.add(R{}), ...);
    return std::move(names.s);
}

}  // namespace json
}  // namespace support
