#pragma once
// Records read from JSON text straight into their typed form through their `fields` (see
// record_visitor.hpp), without a value tree: the same forms, messages and places as
// read_text(text, read_record<R>). The elements of a list may be handed over one at a time
// instead of being stored, so that a large file is never held as records.
//
//   json::StreamReader reader(text);
//   json::Sinks sinks;
//   sinks.each<ImportRecord>([&](ImportRecord&& r) { ... });
//   json::read_record_stream(reader, history, sinks);   // history.imports stays empty
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json_stream.hpp"
#include "support/record_visitor.hpp"

namespace support::json {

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

// A scalar into `v`, as read_value reads it: the common cases directly, the rest (refusals
// included) through the value reader.
template <typename T>
void scalar_into(T& v, Scalar& s) {
    using K = Scalar::Kind;
    if constexpr (visit::is_optional<T>) {
        if (s.kind == K::Null) {
            v.reset();
            return;
        }
        typename T::value_type inner{};
        scalar_into(inner, s);
        v = std::move(inner);
        return;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (s.kind == K::String) {
            v = std::move(*s.s);
            return;
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        if (s.kind == K::Bool) {
            v = s.b;
            return;
        }
    } else if constexpr (std::is_integral_v<T>) {
        if (s.kind == K::Unsigned && s.u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
            v = static_cast<T>(s.u);
            return;
        }
        if constexpr (std::is_signed_v<T>) {
            if (s.kind == K::Integer && s.i >= std::numeric_limits<T>::min() && s.i <= std::numeric_limits<T>::max()) {
                v = static_cast<T>(s.i);
                return;
            }
        }
    }
    read_value(s.value(), v);
}

// What the value reader says of an array or object in place of a `T` that takes neither.
template <typename T>
std::string refusal(bool object) {
    T dummy{};
    try {
        read_value(object ? Value::object() : Value::array(), dummy);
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

enum class Kind { Required, Optional, Defaulted };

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

// A record's keys, collected once for its type: each field's name and second key, in order.
template <typename R>
class Keys {
public:
    static const Keys& of() {
        static const Keys keys = [] {
            Keys k;
            R r{};
            fields(k, r);
            return k;
        }();
        return keys;
    }
    size_t count() const { return names_.size(); }
    const char* name(size_t i) const { return names_[i].data(); }
    // The first field whose name or second key is `key`, or count().
    size_t find(std::string_view key) const {
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == key || (others_[i].data() && others_[i] == key)) return i;
        return names_.size();
    }

    template <typename T>
    void field(const char* k, T&, const char* other = nullptr) {
        add(k, other);
    }
    template <typename T>
    void defaulted(const char* k, T&, const char* other = nullptr) {
        add(k, other);
    }

private:
    void add(const char* k, const char* other) {
        names_.emplace_back(k);
        others_.push_back(other ? std::string_view(other) : std::string_view());
    }
    std::vector<std::string_view> names_, others_;
};

// Which fields have been met: one word for records of up to 64 fields.
class Seen {
public:
    explicit Seen(size_t n) {
        if (n > 64) many_.assign(n, false);
    }
    bool operator[](size_t i) const { return many_.empty() ? (bits_ >> i) & 1 : many_[i]; }
    void set(size_t i) {
        if (many_.empty())
            bits_ |= uint64_t{1} << i;
        else
            many_[i] = true;
    }

private:
    uint64_t bits_ = 0;
    std::vector<bool> many_;
};

// The first field in order that may not be left out: of the object form (`object`), or of the
// array form past its `from` first elements; none when all may.
struct FirstNeeded {
    bool object;
    size_t from = 0;
    const Seen* seen = nullptr;
    size_t i = 0;
    const char* name = nullptr;
    size_t at = 0;

    template <typename T>
    void field(const char* k, T&, const char* = nullptr) {
        // An optional member is needed in the array form only (records are read with every
        // field needed there).
        consider(k, object && visit::is_optional<T> ? Kind::Optional : Kind::Required);
    }
    template <typename T>
    void defaulted(const char* k, T&, const char* = nullptr) {
        consider(k, Kind::Defaulted);
    }
    void consider(const char* k, Kind kind) {
        const size_t n = i++;
        if (name || kind != Kind::Required) return;
        if (object ? (*seen)[n] : n < from) return;
        name = k;
        at = n;
    }
};

template <typename R>
class RecordFrame final : public Frame {
public:
    RecordFrame(R& r, bool object, const Sinks& sinks)
        : r_(r), object_(object), sinks_(sinks), total_(Keys<R>::of().count()), seen_(total_) {}

    void key(std::string_view k) override {
        const Keys<R>& keys = Keys<R>::of();
        const size_t at = keys.find(k);
        next_ = Slot{};
        if (at == total_) return;  // not a field: skipped
        if (seen_[at]) throw DecodeError("duplicate field `" + std::string(keys.name(at)) + "`");
        seen_.set(at);
        next_ = slot_at(at);
    }
    void scalar(Scalar& s) override {
        const Slot slot = next();
        if (slot.p) slot.scalar(slot.p, s);
    }
    std::unique_ptr<Frame> open(bool object) override {
        const Slot slot = next();
        return slot.p ? slot.open(slot.p, object, sinks_) : skip_frame();
    }
    void close() override {
        FirstNeeded need{object_, elements_, &seen_};
        fields(need, r_);
        if (object_) {
            if (need.name) throw DecodeError("missing field `" + std::string(need.name) + "`");
            return;
        }
        if (need.name)
            throw DecodeError("invalid length " + std::to_string(need.at) + ", expected struct " +
                              record_name(r_) + " with " + std::to_string(total_) + " elements");
        if (elements_ > total_)
            throw DecodeError("invalid length " + std::to_string(elements_) + ", expected fewer elements in array");
    }
    bool has_read(const void* member) const override {
        Find f{Find::By::Member};
        f.member = member;
        fields(f, r_);
        return f.found && seen_[f.at];
    }

private:
    // The member the next value goes to: that of the key just read, or in the array form the
    // next field (none past the last: the array is refused when it ends).
    Slot next() {
        if (object_) return next_;
        const size_t i = elements_++;
        if (i >= total_) return {};
        seen_.set(i);
        return slot_at(i);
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
    size_t total_;
    size_t elements_ = 0;
    Seen seen_;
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

// An array or object into `v`: read afresh, as read_value replaces what `v` held.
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

}  // namespace stream

// Reads `record` from the reader's text as read_text(text, read_record<R>) would, handing the
// elements of the lists that `sinks` names over one at a time. Throws DecodeError (syntax
// anywhere first, then the first refusal, each with its line and column); the sinks may have
// been given records by then.
template <typename R>
void read_record_stream(StreamReader& reader, R& record, const Sinks& sinks = {}) {
    stream::RootFrame<R> root(record, sinks);
    reader.run(root);
}

// The same for a whole record.
template <typename R>
R read_record_text(std::string_view text) {
    R record{};
    StreamReader reader(text);
    read_record_stream(reader, record);
    return record;
}

}  // namespace support::json
