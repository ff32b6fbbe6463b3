// Parsing JSON text into trees: the library's (parse), and the strict ones records are read
// from (parse_strict, TextDocument), each failure with its line and column.
#include "support/json.hpp"

#include "support/json_detail.hpp"

namespace support::json {

namespace detail {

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

namespace {
// nlohmann's text: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while ..."
std::string reason_of(const std::string& what) {
    auto colon = what.find(": ");
    return colon == std::string::npos ? what : what.substr(colon + 2);
}
}  // namespace

std::string reason_at(bool nul, int id, const std::string& what) {
    if (id == 406) return "number out of range";  // beyond the float range
    std::string reason = reason_of(what);
    static const std::string eof = "unexpected end of input";
    if (nul) {
        if (auto at = reason.find(eof); at != std::string::npos) reason.replace(at, eof.size(), "unexpected NUL character");
    }
    return reason;
}

void refuse_nul(const std::string& place) {
    throw DecodeError("syntax error while parsing value - unexpected NUL character; expected end of input" + place);
}

bool is_integer_literal(const std::string& literal) { return literal.find_first_of(".eE") == std::string::npos; }

}  // namespace detail

using namespace detail;

namespace {

// The library's tree builder (the last of a repeated key wins), keeping where it failed.
struct DomBuilder : nlohmann::detail::json_sax_dom_parser<Value> {
    using json_sax_dom_parser::json_sax_dom_parser;
    std::string_view text;
    std::string error;
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& e) {
        const size_t at = position == 0 ? 0 : position - 1;
        error = reason_at(at < text.size() && text[at] == '\0', e.id, e.what()) + place_text(text, at);
        return false;
    }
};

}  // namespace

Value parse(std::string_view text) {
    Value out;
    DomBuilder b(out, false);
    b.text = text;
    if (!Value::sax_parse(text.begin(), text.end(), &b)) throw DecodeError(b.error);
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) refuse_nul(place_text(text, nul));
    return out;
}

namespace {

struct OverText {
    TextInput text_input;
};

// Builds the value tree from the parser's events, keeping repeated keys and each value's place
// (in document order; containers get their end when they close).
struct Builder : OverText, Reading {
    explicit Builder(std::string_view t) : OverText{TextInput(t)}, Reading(text_input) {}
    Value root;
    std::vector<Value*> open;          // containers being filled
    std::vector<size_t> open_places;   // their entries in `places`
    std::vector<TextDocument::Place> places;
    std::string pending_key;
    size_t key_end = 0;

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
        if (too_deep(open.size())) return false;
        open_places.push_back(places.size());
        open.push_back(add(std::move(v), 0));
        return true;
    }
    bool finish() {
        places[open_places.back()].end = last();
        open_places.pop_back();
        open.pop_back();
        return true;
    }

    bool null() { return scalar(nullptr, last()); }
    bool boolean(bool b) { return scalar(b, last()); }
    bool number_integer(Value::number_integer_t n) { return scalar(n, number_end()); }
    bool number_unsigned(Value::number_unsigned_t n) { return scalar(n, number_end()); }
    bool number_float(Value::number_float_t d, const Value::string_t& literal) {
        if (is_integer_literal(literal)) return scalar(big_integer_value(literal), number_end());
        return scalar(d, number_end());
    }
    bool string(Value::string_t& s) { return scalar(std::move(s), last()); }
    bool start_object(std::size_t) { return start(Value::object()); }
    bool key(Value::string_t& k) {
        pending_key = std::move(k);
        key_end = last();
        return true;
    }
    bool end_object() { return finish(); }
    bool start_array(std::size_t) { return start(Value::array()); }
    bool end_array() { return finish(); }
};

void build(Builder& b) { b.text_input.parse(b); }

}  // namespace

Value parse_strict(std::string_view text) {
    Builder b(text);
    build(b);
    return std::move(b.root);
}

TextDocument::TextDocument(std::string_view text) : text_(text) {
    Builder b(text);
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
