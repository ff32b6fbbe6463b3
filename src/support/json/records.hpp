#pragma once
// Records list their fields once, in one function per record, that every JSON form visits: the
// value writer, the compact and pretty text writers, and the reader (from text, a file or a tree).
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
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/json/reader.hpp"
#include "support/json/write.hpp"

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
// Reads straight from the reader's events into the record through its `fields`: no value tree
// is made, and the elements of a list may be handed over one at a time instead of being stored
// (Sinks), so that a large file is never held as records. A tree is read by giving its values to
// the same frames.
//
//   json::Reader reader(path, limit, not_utf8, json::Bom::read);
//   json::Sinks sinks;
//   sinks.each<ImportRecord>([&](ImportRecord&& r) { ... });
//   json::read_record_stream(reader, history, sinks);   // history.imports stays empty

// The lists whose elements go to a function as each is read whole, by element type: a
// std::vector<T> member read with these stays empty.
class Sinks {
public:
    template <typename T>
    Sinks& each(std::function<void(T&&)> fn) {
        fns_.emplace_back(&tag<T>, std::make_shared<std::function<void(T&&)>>(std::move(fn)));
        return *this;
    }
    template <typename T>
    const std::function<void(T&&)>* find() const {
        for (const auto& [t, fn] : fns_)
            if (t == &tag<T>) return static_cast<const std::function<void(T&&)>*>(fn.get());
        return nullptr;
    }

private:
    template <typename T>
    static constexpr char tag = 0;
    std::vector<std::pair<const void*, std::shared_ptr<void>>> fns_;
};

namespace stream {

// Types whose JSON form may be an array or an object.
template <typename T>
constexpr bool takes_container = visit::Record<T> || visit::is_vector<T>;
template <typename T>
constexpr bool takes_container<std::optional<T>> = takes_container<T>;

template <typename T>
void scalar_into(T& v, Scalar& s) {
    if constexpr (visit::is_optional<T>) {
        if (s.kind == Scalar::Kind::Null) {
            v.reset();
            return;
        }
        typename T::value_type inner{};
        scalar_into(inner, s);
        v = std::move(inner);
    } else if constexpr (visit::Record<T>) {
        invalid_type(s, "struct " + std::string(record_name(T{})));
    } else if constexpr (visit::is_vector<T>) {
        invalid_type(s, "a sequence");
    } else {
        read_scalar(s, v);
    }
}

// What is said of an array or object in place of a `T` that takes neither.
template <typename T>
std::string refusal(bool object) {
    Scalar s{object ? Scalar::Kind::Map : Scalar::Kind::Sequence};
    T dummy{};
    try {
        scalar_into(dummy, s);
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "invalid type";
}

template <typename T>
std::unique_ptr<Frame> open_into(T& v, bool object, const Sinks& sinks);

// Where the next value goes: a member of some type, behind two functions.
struct Slot {
    void* p = nullptr;
    void (*scalar)(void*, Scalar&) = nullptr;
    std::unique_ptr<Frame> (*open)(void*, bool, const Sinks&) = nullptr;

    template <typename T>
    static Slot of(T& v) {
        return {&v, [](void* p, Scalar& s) { scalar_into(*static_cast<T*>(p), s); },
                [](void* p, bool object, const Sinks& sinks) { return open_into(*static_cast<T*>(p), object, sinks); }};
    }
};

// Visits a record's fields to find one by position or by member.
struct Find {
    enum class By { Index, Member } by = By::Index;
    size_t index = 0;
    const void* member = nullptr;

    size_t count = 0;
    bool found = false;
    size_t at = 0;
    Slot slot{};

    template <typename T>
    void field(const char*, T& v, const char* = nullptr) {
        visit(v);
    }
    template <typename T>
    void defaulted(const char*, T& v, const char* = nullptr) {
        visit(v);
    }
    template <typename T>
    void visit(T& v) {
        const size_t i = count++;
        if (found) return;
        switch (by) {
            case By::Index: found = index == i; break;
            case By::Member: found = member == static_cast<const void*>(&v); break;
        }
        if (!found) return;
        at = i;
        slot = Slot::of(v);
    }
};

// A record's fields for FieldRules, collected once for its type: an optional member may be left
// out of the object form only (records need every field in the array form).
template <typename R>
class Fields {
public:
    static const std::vector<FieldRules::Field>& of() {
        static const std::vector<FieldRules::Field> list = [] {
            Fields f;
            R r{};
            fields(f, r);
            return std::move(f.list_);
        }();
        return list;
    }
    template <typename T>
    void field(const char* k, T&, const char* other = nullptr) {
        add(k, other, visit::is_optional<T> ? FieldRules::Kind::Optional : FieldRules::Kind::Required);
    }
    template <typename T>
    void defaulted(const char* k, T&, const char* other = nullptr) {
        add(k, other, FieldRules::Kind::Defaulted);
    }

private:
    void add(const char* k, const char* other, FieldRules::Kind kind) {
        list_.push_back({k, other ? std::string_view(other) : std::string_view(), kind});
    }
    std::vector<FieldRules::Field> list_;
};

template <typename R>
class RecordFrame final : public Frame {
public:
    RecordFrame(R& r, bool object, const Sinks& sinks)
        : r_(r), object_(object), sinks_(sinks), rules_(record_name(r), Fields<R>::of()) {}

    void key(std::string_view k) override {
        const size_t at = rules_.key(k);
        next_ = at == FieldRules::none ? Slot{} : slot_at(at);  // another key: skipped
    }
    void scalar(Scalar& s) override {
        const Slot slot = next();
        if (slot.p) slot.scalar(slot.p, s);
    }
    std::unique_ptr<Frame> open(bool object) override {
        const Slot slot = next();
        return slot.p ? slot.open(slot.p, object, sinks_) : skip_frame();
    }
    void close() override { rules_.end(object_); }
    bool has_read(const void* member) const override {
        Find f{Find::By::Member};
        f.member = member;
        fields(f, r_);
        return f.found && rules_.seen(f.at);
    }

private:
    // The member the next value goes to: that of the key just read, or in the array form the
    // next field (none past the last: the array is refused when it ends).
    Slot next() {
        if (object_) return next_;
        const size_t i = rules_.element();
        return i == FieldRules::none ? Slot{} : slot_at(i);
    }
    Slot slot_at(size_t i) {
        Find f{Find::By::Index};
        f.index = i;
        fields(f, r_);
        return f.slot;
    }

    R& r_;
    bool object_;
    const Sinks& sinks_;
    FieldRules rules_;
    Slot next_{};
};

template <typename E>
class ListFrame final : public Frame {
public:
    ListFrame(std::vector<E>& v, const Sinks& sinks) : v_(v), sinks_(sinks), sink_(sinks.find<E>()) {}

    void scalar(Scalar& s) override {
        E one{};
        scalar_into(one, s);
        if (sink_)
            (*sink_)(std::move(one));
        else
            v_.push_back(std::move(one));
    }
    std::unique_ptr<Frame> open(bool object) override {
        if constexpr (!takes_container<E>) {
            return refuse_frame(refusal<E>(object));
        } else if (sink_) {
            pending_ = E{};
            return open_into(pending_, object, sinks_);
        } else {
            v_.emplace_back();
            return open_into(v_.back(), object, sinks_);
        }
    }
    void done() override {
        if (sink_) (*sink_)(std::move(pending_));
    }

private:
    std::vector<E>& v_;
    const Sinks& sinks_;
    const std::function<void(E&&)>* sink_;
    E pending_{};
};

// An array or object into `v`: read afresh, replacing what `v` held.
template <typename T>
std::unique_ptr<Frame> open_into(T& v, bool object, const Sinks& sinks) {
    if constexpr (visit::is_optional<T> && takes_container<T>) {
        v.emplace();
        return open_into(*v, object, sinks);
    } else if constexpr (visit::is_vector<T>) {
        if (object) return refuse_frame(refusal<T>(object));
        v.clear();
        return std::make_unique<ListFrame<typename T::value_type>>(v, sinks);
    } else if constexpr (visit::Record<T>) {
        v = T{};
        return std::make_unique<RecordFrame<T>>(v, object, sinks);
    } else {
        return refuse_frame(refusal<T>(object));
    }
}

// The text's one value, into the record.
template <typename R>
class RootFrame final : public Frame {
public:
    RootFrame(R& r, const Sinks& sinks) : r_(r), sinks_(sinks) {}
    void scalar(Scalar& s) override { scalar_into(r_, s); }
    std::unique_ptr<Frame> open(bool object) override { return open_into(r_, object, sinks_); }

private:
    R& r_;
    const Sinks& sinks_;
};

// Gives a tree's value `v` to `frame` as the reader would give it from text. Trees read as
// records come from strict reads, nested at most 127 levels.
inline void replay(const Value& v, Frame& frame) {
    if (!v.is_object() && !v.is_array()) {
        Scalar s = Scalar::of(v);
        frame.scalar(s);
        return;
    }
    const std::unique_ptr<Frame> inner = frame.open(v.is_object());
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (v.is_object()) inner->key(it.key());
        replay(it.value(), *inner);
    }
    inner->close();
    frame.done();
}

}  // namespace stream

// Reads `record` from the reader's text, handing the elements of the lists that `sinks` names
// over one at a time. Throws DecodeError (syntax anywhere first, then the first refusal, each
// with its line and column); the sinks may have been given records by then.
template <typename R>
void read_record_stream(Reader& reader, R& record, const Sinks& sinks = {}) {
    stream::RootFrame<R> root(record, sinks);
    reader.run(root);
}

// A whole record from JSON text, strictly (no byte order mark).
template <typename R>
R read_record_text(std::string_view text) {
    R record{};
    Reader reader(text);
    read_record_stream(reader, record);
    return record;
}

// A value of a record's member type from a tree (std::optional, std::vector, records, scalars).
template <typename T>
void read_value(const Value& v, T& out) {
    const Sinks none;
    stream::RootFrame<T> root(out, none);
    stream::replay(v, root);
}

// A record from a value tree (a strict read's, so that a repeated key is refused), with the
// same rules and messages as from text, but no place.
template <typename R>
R read_record(const Value& v) {
    R record{};
    read_value(v, record);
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
