#pragma once
// What the strict parses of json_parse.cpp and json_stream.cpp share: the places and reasons of
// failures, and where the parser stands in its input. Not for use outside support/.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace support::json::detail {

constexpr size_t max_depth = 127;

// " at line {} column {}" for the byte at `offset` (past the end: just after the last byte).
std::string place_text(std::string_view text, size_t offset);
// The parser's reason for a failure at a byte; it takes a NUL outside a string for the end of
// the text, so a NUL (`nul`) is named as what it is there.
std::string reason_at(bool nul, int id, const std::string& what);
// The failure of a value that ended where a NUL stands, at `place`.
[[noreturn]] void refuse_nul(const std::string& place);
// An integer too long for 64 bits comes as a float: it stays an integer (its digits).
bool is_integer_literal(const std::string& literal);

// Where the parser stands in what it reads.
class Input {
public:
    virtual ~Input() = default;
    // Bytes the parser has read.
    virtual size_t consumed() const = 0;
    // The input has ended, with a digit: the parser could not read past a number there.
    virtual bool ended_in_digit() const = 0;
    virtual bool nul_at(size_t offset) const = 0;
};

// An input iterator over a text in memory that reports how far the parser has read.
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

// A text in memory, read strictly.
class TextInput final : public Input {
public:
    explicit TextInput(std::string_view text) : text_(text), read_to_(text.data()) {}
    size_t consumed() const override { return static_cast<size_t>(read_to_ - text_.data()); }
    bool ended_in_digit() const override {
        const size_t c = consumed();
        return c == text_.size() && c > 0 && text_[c - 1] >= '0' && text_[c - 1] <= '9';
    }
    bool nul_at(size_t offset) const override { return offset < text_.size() && text_[offset] == '\0'; }

    // Runs the parser over the text with `handler`: a byte order mark, a failure of the parser
    // (its handler's `error` at `error_at`) or text after a NUL is thrown as a DecodeError.
    template <typename Handler>
    void parse(Handler& handler) {
        // The parser would skip a byte order mark; it is no blank, so the text is refused.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") throw DecodeError("expected value" + place_text(text_, 0));
        CountingIter first{text_.data(), &read_to_}, last{text_.data() + text_.size(), &read_to_};
        if (!Value::sax_parse(first, last, &handler))
            throw DecodeError(handler.error + place_text(text_, handler.error_at));
        // The parser stops at a NUL as at the end of the text: whatever follows a value that
        // ended there is refused like any other trailing text.
        if (const size_t nul = text_.find('\0'); nul != std::string_view::npos) refuse_nul(place_text(text_, nul));
    }

private:
    std::string_view text_;
    const char* read_to_;
};

// Where the parser stands, and its failure: what every strict handler shares.
struct Reading {
    explicit Reading(const Input& in) : input(in) {}
    const Input& input;
    std::string error;
    size_t error_at = 0;

    size_t consumed() const { return input.consumed(); }
    // The last byte read: that of a string, a literal, a key or a bracket just met.
    size_t last() const { return consumed() - 1; }
    // The parser reads one byte past a number unless the input ends there.
    size_t number_end() const {
        const size_t c = consumed();
        if (input.ended_in_digit()) return c - 1;
        return c >= 2 ? c - 2 : 0;
    }
    bool too_deep(size_t open) {
        if (open < max_depth) return false;
        error = "recursion limit exceeded";
        error_at = last();
        return true;
    }
    bool binary(Value::binary_t&) { return false; }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& e) {
        error_at = position == 0 ? 0 : position - 1;
        error = reason_at(input.nul_at(error_at), e.id, e.what());
        return false;
    }
};

}  // namespace support::json::detail
