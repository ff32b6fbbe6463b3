// Parsing JSON text: the library's tree (parse), and the strict trees records are read from
// (parse_strict, TextDocument), each failure with its line and column.
#include "support/json.hpp"

#include <iterator>

namespace support::json {

namespace {

// " at line {} column {}" for the byte at `offset` (past the end: just after the last byte).
std::string place_text(std::string_view text, size_t offset) {
    if (offset > text.size()) offset = text.size();
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

// nlohmann's text: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while ..."
std::string reason_of(const std::string& what) {
    auto colon = what.find(": ");
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

// The parser's reason for an error at `offset`. It takes a NUL byte outside a string for the
// end of the text, so a NUL is named as what it is there.
std::string reason_at(std::string_view text, size_t offset, int id, const std::string& what) {
    if (id == 406) return "number out of range";  // beyond the float range
    std::string reason = reason_of(what);
    static const std::string eof = "unexpected end of input";
    if (offset < text.size() && text[offset] == '\0') {
        if (auto at = reason.find(eof); at != std::string::npos) reason.replace(at, eof.size(), "unexpected NUL character");
    }
    return reason;
}

// The parser stops at a NUL as at the end of the text: whatever follows a value that ended
// there is refused like any other trailing text.
void refuse_after_nul(std::string_view text) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        throw DecodeError("syntax error while parsing value - unexpected NUL character; expected end of input" +
                          place_text(text, nul));
}

// The library's tree builder (the last of a repeated key wins), keeping where it failed.
struct DomBuilder : nlohmann::detail::json_sax_dom_parser<Value> {
    using json_sax_dom_parser::json_sax_dom_parser;
    std::string_view text;
    std::string error;
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& e) {
        const size_t at = position == 0 ? 0 : position - 1;
        error = reason_at(text, at, e.id, e.what()) + place_text(text, at);
        return false;
    }
};

}  // namespace

Value parse(std::string_view text) {
    Value out;
    DomBuilder b(out, false);
    b.text = text;
    if (!Value::sax_parse(text.begin(), text.end(), &b)) throw DecodeError(b.error);
    refuse_after_nul(text);
    return out;
}

namespace {

constexpr size_t max_depth = 127;

// An input iterator over the text that reports how far the parser has read, so that every
// value gets the offset where it ends.
struct CountingIter {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    const char* p;
    const char** seen;
    reference operator*() const { return *p; }
    CountingIter& operator++() {
        *seen = ++p;
        return *this;
    }
    CountingIter operator++(int) {
        CountingIter old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIter& o) const { return p == o.p; }
    bool operator!=(const CountingIter& o) const { return p != o.p; }
};

// Builds the value tree from the parser's events, keeping repeated keys and each value's place
// (in document order; containers get their end when they close).
struct Builder {
    std::string_view text;
    const char* read_to;
    Value root;
    std::vector<Value*> open;          // containers being filled
    std::vector<size_t> open_places;   // their entries in `places`
    std::vector<TextDocument::Place> places;
    std::string pending_key;
    size_t key_end = 0;
    std::string error;
    size_t error_at = 0;

    size_t consumed() const { return static_cast<size_t>(read_to - text.data()); }
    // The parser reads one byte past a number unless the text ends there.
    size_t number_end() const {
        const size_t c = consumed();
        if (c == text.size() && c > 0 && text[c - 1] >= '0' && text[c - 1] <= '9') return c - 1;
        return c >= 2 ? c - 2 : 0;
    }

    Value* add(Value v, size_t end) {
        TextDocument::Place place{end, 0};
        Value* slot;
        if (open.empty()) {
            root = std::move(v);
            slot = &root;
        } else if (open.back()->is_array()) {
            auto& arr = open.back()->get_ref<Value::array_t&>();
            arr.push_back(std::move(v));
            slot = &arr.back();
        } else {
            // Straight into the member list: a repeated key stays a member of its own.
            auto& members = static_cast<Value::object_t::Container&>(open.back()->get_ref<Value::object_t&>());
            members.emplace_back(std::move(pending_key), std::move(v));
            slot = &members.back().second;
            place.key_end = key_end;
        }
        places.push_back(place);
        return slot;
    }
    bool scalar(Value v, size_t end) {
        add(std::move(v), end);
        return true;
    }
    bool start(Value v) {
        if (open.size() >= max_depth) {
            error = "recursion limit exceeded";
            error_at = consumed() - 1;
            return false;
        }
        open_places.push_back(places.size());
        open.push_back(add(std::move(v), 0));
        return true;
    }
    bool finish() {
        places[open_places.back()].end = consumed() - 1;
        open_places.pop_back();
        open.pop_back();
        return true;
    }

    bool null() { return scalar(nullptr, consumed() - 1); }
    bool boolean(bool b) { return scalar(b, consumed() - 1); }
    bool number_integer(Value::number_integer_t n) { return scalar(n, number_end()); }
    bool number_unsigned(Value::number_unsigned_t n) { return scalar(n, number_end()); }
    bool number_float(Value::number_float_t d, const Value::string_t& literal) {
        // An integer too long for 64 bits comes as a float: keep it an integer (its digits).
        if (literal.find_first_of(".eE") == std::string::npos)
            return scalar(big_integer_value(literal), number_end());
        return scalar(d, number_end());
    }
    bool string(Value::string_t& s) { return scalar(std::move(s), consumed() - 1); }
    bool binary(Value::binary_t&) { return false; }
    bool start_object(std::size_t) { return start(Value::object()); }
    bool key(Value::string_t& k) {
        pending_key = std::move(k);
        key_end = consumed() - 1;
        return true;
    }
    bool end_object() { return finish(); }
    bool start_array(std::size_t) { return start(Value::array()); }
    bool end_array() { return finish(); }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& e) {
        error_at = position == 0 ? 0 : position - 1;
        error = reason_at(text, error_at, e.id, e.what());
        return false;
    }
};

// Parses `b.text` strictly into `b` (see TextDocument).
void build(Builder& b) {
    const std::string_view text = b.text;
    // The parser would skip a byte order mark; it is no blank, so the text is refused.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") throw DecodeError("expected value" + place_text(text, 0));
    CountingIter first{text.data(), &b.read_to}, last{text.data() + text.size(), &b.read_to};
    if (!Value::sax_parse(first, last, &b)) throw DecodeError(b.error + place_text(text, b.error_at));
    refuse_after_nul(text);
}

}  // namespace

Value parse_strict(std::string_view text) {
    Builder b{text, text.data(), nullptr, {}, {}, {}, {}, 0, {}, 0};
    build(b);
    return std::move(b.root);
}

TextDocument::TextDocument(std::string_view text) : text_(text) {
    Builder b{text, text.data(), nullptr, {}, {}, {}, {}, 0, {}, 0};
    build(b);
    root_ = std::move(b.root);
    // The tree no longer moves: give each value its place, in the order the builder met them.
    size_t next = 0;
    auto walk = [&](auto&& self, const Value& v) -> void {
        places_[&v] = b.places[next++];
        if (v.is_object()) {
            for (auto it = v.begin(); it != v.end(); ++it) self(self, it.value());
        } else if (v.is_array()) {
            for (const auto& e : v) self(self, e);
        }
    };
    walk(walk, root_);
}

void TextDocument::fail(const DecodeError& e) const {
    size_t offset = text_.size();
    auto found = e.at ? places_.find(e.at) : places_.end();
    if (found == places_.end()) found = places_.find(&root_);
    if (found != places_.end()) offset = e.at_key && found->first == e.at ? found->second.key_end : found->second.end;
    throw DecodeError(std::string(e.what()) + place_text(text_, offset));
}

}  // namespace support::json
