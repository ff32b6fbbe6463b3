// The reader: the library's parser over a text or a file, its events handed to frames.
#include "support/json/reader.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace support::json {

namespace {

constexpr std::string_view bom_bytes = "\xEF\xBB\xBF";

std::string place_of(size_t line, size_t column) {
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// " at line {} column {}" for the byte at `offset` (past the end: just after the last byte).
std::string place_text(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] != '\n') continue;
        ++line;
        line_start = i + 1;
    }
    return place_of(line, offset - line_start + 1);
}

// The library quotes what it read of the token it stopped in, however long (after a MiB of
// blanks, all of them): only the end of it is kept, at most this many bytes, after "...".
constexpr size_t excerpt_bytes = 40;

std::string bounded_excerpt(std::string reason) {
    static const std::string opening = "; last read: '";
    const size_t from = reason.find(opening);
    if (from == std::string::npos) return reason;
    const size_t start = from + opening.size();
    size_t end = reason.rfind("'; expected ");
    if (end == std::string::npos || end < start) end = reason.size() - 1;
    if (end <= start || end - start <= excerpt_bytes) return reason;
    size_t cut = end - excerpt_bytes;
    // Never inside a UTF-8 sequence, nor inside the "<U+001F>" the library writes for a control byte.
    while (cut < end && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) ++cut;
    const size_t lt = reason.rfind('<', cut);
    if (lt != std::string::npos && lt >= start && cut - lt < 8 && reason.compare(lt, 3, "<U+") == 0) {
        const size_t gt = reason.find('>', lt);
        if (gt != std::string::npos && gt >= cut && gt < end) cut = gt + 1;
    }
    return reason.substr(0, start) + "..." + reason.substr(cut);
}

// The parser's reason for a failure at a byte; it takes a NUL outside a string for the end of
// the text, so a NUL (`nul`) is named as what it is there.
std::string reason_at(bool nul, int id, const std::string& what) {
    if (id == 406) return "number out of range";  // beyond the float range
    // The library's text: "[json.exception.parse_error.101] parse error at line 1, column 2: {reason}".
    const size_t colon = what.find(": ");
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    static const std::string eof = "unexpected end of input";
    if (nul) {
        if (const size_t at = reason.find(eof); at != std::string::npos) reason.replace(at, eof.size(), "unexpected NUL character");
    }
    return bounded_excerpt(std::move(reason));
}

const std::string nul_refusal = "syntax error while parsing value - unexpected NUL character; expected end of input";

struct Skip : Frame {
    void scalar(Scalar&) override {}
    std::unique_ptr<Frame> open(bool) override { return std::make_unique<Skip>(); }
};

struct Refuse : Skip {
    explicit Refuse(std::string m) : message(std::move(m)) {}
    std::string message;
    void close() override { throw DecodeError(message); }
};

// UTF-8 checked a piece at a time: the last bytes of a piece that do not end a sequence are
// checked again with the next one.
class Utf8Check {
public:
    void feed(const char* p, size_t n) {
        if (!ok_) return;
        carry_.append(p, n);
        const size_t valid = unicode::valid_utf8_up_to(carry_);
        if (valid == std::string_view::npos) {
            carry_.clear();
        } else if (carry_.size() - valid <= 3) {
            carry_.erase(0, valid);  // maybe a sequence the next piece completes
        } else {
            ok_ = false;
        }
    }
    // The text has ended: true when all of it was UTF-8.
    bool end() const { return ok_ && carry_.empty(); }

private:
    std::string carry_;
    bool ok_ = true;
};

}  // namespace

struct Events;

// What the parser needs of an iterator over bytes, beside its reading and moving on.
struct ByteIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
};

std::unique_ptr<Frame> skip_frame() { return std::make_unique<Skip>(); }
std::unique_ptr<Frame> refuse_frame(std::string message) { return std::make_unique<Refuse>(std::move(message)); }

// What the parser reads from, and where it stands in it.
class Input {
public:
    virtual ~Input() = default;
    // Bytes the parser has taken.
    virtual size_t consumed() const = 0;
    // The last byte taken (0 before the first).
    virtual char last_byte() const = 0;
    // The input has been taken whole.
    virtual bool at_end() const = 0;
    virtual bool starts_with_bom() = 0;
    // " at line {} column {}" for the byte at `offset`.
    virtual std::string place(size_t offset) const = 0;
    // Throws the text's failure `message`, unless the input fails a check of its own first.
    [[noreturn]] virtual void fail(const std::string& message) const { throw DecodeError(message); }
    // Runs the parser over the input with `events`.
    virtual bool parse(Events& events) = 0;

    // The parser stopped at a NUL byte as at the end of the text: it was the last byte taken.
    bool stopped_at_nul() const { return consumed() > 0 && last_byte() == '\0'; }
    // The parser reads one byte past a number unless the input ends there: where it ended.
    size_t number_end() const {
        const size_t c = consumed();
        if (at_end() && c > 0 && last_byte() >= '0' && last_byte() <= '9') return c - 1;
        return c >= 2 ? c - 2 : 0;
    }
};

// The parser's events, given to the frames. After the first refusal the frames are let go and
// the rest of the text is only checked.
struct Events {
    Events(Reader& r, const Input& i) : reader(r), in(i) {}
    Reader& reader;
    const Input& in;
    size_t depth = 0;
    std::string error;
    size_t error_at = 0;
    bool refused = false;
    std::string refusal;
    size_t refused_at = 0;
    std::string digits;

    // The last byte read: that of a string, a literal, a key or a bracket just met.
    size_t last() const { return in.consumed() - 1; }
    Frame& top() { return reader.open_.empty() ? *reader.root_ : *reader.open_.back(); }

    template <typename Fn>
    void to_frames(size_t at, Fn&& fn) {
        if (refused) return;
        try {
            fn();
        } catch (const DecodeError& e) {
            refused = true;
            refusal = e.what();
            refused_at = at;
            reader.open_.clear();
        }
    }
    bool put(Scalar& s, size_t at) {
        to_frames(at, [&] { top().scalar(s); });
        return true;
    }
    bool null() {
        Scalar s;
        return put(s, last());
    }
    bool boolean(bool b) {
        Scalar s{Scalar::Kind::Bool, b};
        return put(s, last());
    }
    bool number_integer(Value::number_integer_t n) {
        Scalar s{Scalar::Kind::Integer};
        s.i = n;
        return put(s, in.number_end());
    }
    bool number_unsigned(Value::number_unsigned_t n) {
        Scalar s{Scalar::Kind::Unsigned};
        s.u = n;
        return put(s, in.number_end());
    }
    bool number_float(Value::number_float_t d, const Value::string_t& literal) {
        Scalar s{Scalar::Kind::Float};
        s.d = d;
        // An integer too long for 64 bits comes as a float: it stays an integer (its digits).
        if (literal.find_first_of(".eE") == std::string::npos) {
            digits = literal;
            s.kind = Scalar::Kind::BigInteger;
            s.s = &digits;
        }
        return put(s, in.number_end());
    }
    bool string(Value::string_t& text) {
        Scalar s{Scalar::Kind::String};
        s.s = &text;
        s.movable = &text;
        return put(s, last());
    }
    bool binary(Value::binary_t&) { return false; }
    bool key(Value::string_t& k) {
        to_frames(last(), [&] { top().key(k); });
        return true;
    }
    bool open(bool object) {
        if (depth >= reader.max_depth_) {
            error = "recursion limit exceeded";
            error_at = last();
            return false;
        }
        ++depth;
        to_frames(last(), [&] { reader.open_.push_back(top().open(object)); });
        return true;
    }
    bool close() {
        --depth;
        to_frames(last(), [&] {
            reader.open_.back()->close();
            reader.open_.pop_back();
            top().done();
        });
        return true;
    }
    bool start_object(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& e) {
        error_at = position == 0 ? 0 : position - 1;
        const bool nul = error_at + 1 == in.consumed() && in.last_byte() == '\0';
        error = reason_at(nul, e.id, e.what());
        return false;
    }
};

namespace {

// A text in memory.
class TextInput final : public Input {
public:
    explicit TextInput(std::string_view text) : text_(text), read_to_(text.data()) {}
    size_t consumed() const override { return static_cast<size_t>(read_to_ - text_.data()); }
    char last_byte() const override { return read_to_ > text_.data() ? read_to_[-1] : 0; }
    bool at_end() const override { return consumed() == text_.size(); }
    bool starts_with_bom() override { return text_.starts_with(bom_bytes); }
    std::string place(size_t offset) const override { return place_text(text_, offset); }
    bool parse(Events& events) override {
        return Value::sax_parse(Iter{text_.data(), &read_to_}, Iter{text_.data() + text_.size(), &read_to_}, &events);
    }

private:
    // The parser's iterator, keeping how far it has read.
    struct Iter : ByteIterator {
        Iter(const char* at, const char** read_to) : p(at), seen(read_to) {}
        const char* p;
        const char** seen;
        reference operator*() const { return *p; }
        Iter& operator++() {
            *seen = ++p;
            return *this;
        }
        bool operator==(const Iter& o) const { return p == o.p; }
        bool operator!=(const Iter& o) const { return p != o.p; }
    };
    std::string_view text_;
    const char* read_to_;
};

}  // namespace

// A file given to the parser a piece at a time. A text the parser takes whole is UTF-8 (outside
// strings it takes only ASCII, inside them only well-formed sequences), so the file is checked
// for UTF-8 only when the parser stops in it.
class FileSource final : public Input {
public:
    FileSource(const std::string& path, uint64_t max_bytes, std::string utf8_error)
        : file_(path, max_bytes),
          utf8_error_(std::move(utf8_error)),
          buf_(static_cast<size_t>(std::clamp<uint64_t>(file_.size_at_open(), 4096, piece))) {}

    uint64_t size() const { return file_.size_at_open(); }
    size_t consumed() const override { return static_cast<size_t>(base_) + pos_; }
    char last_byte() const override { return pos_ > 0 ? buf_[pos_ - 1] : before_; }
    bool at_end() const override { return eof_ && pos_ == len_; }
    bool starts_with_bom() override {
        more();
        return len_ >= 3 && std::memcmp(buf_.data(), bom_bytes.data(), 3) == 0;
    }
    bool parse(Events& events) override { return Value::sax_parse(Iter{this}, Iter{nullptr}, &events); }

    // The line counted again from the file.
    std::string place(size_t offset) const override {
        size_t line = 1, line_start = 0, at = 0;
        std::vector<char> chunk(std::min(offset, size_t{1} << 16) + 1);
        while (at < offset) {
            const size_t n = file_.read_at(chunk.data(), std::min(chunk.size(), offset - at), at);
            if (n == 0) break;  // shorter now: as past the end
            for (size_t i = 0; i < n; ++i) {
                if (chunk[i] != '\n') continue;
                ++line;
                line_start = at + i + 1;
            }
            at += n;
        }
        return place_of(line, std::min(offset, at) - line_start + 1);
    }

    // A read failure or invalid UTF-8 anywhere in the file outranks what the text says.
    [[noreturn]] void fail(const std::string& message) const override {
        Utf8Check utf8;
        std::vector<char> chunk(piece);
        uint64_t at = 0;
        while (const size_t n = file_.read_at(chunk.data(), chunk.size(), at)) {
            utf8.feed(chunk.data(), n);
            at += n;
        }
        if (!utf8.end()) throw Error(utf8_error_);
        throw DecodeError(message);
    }

private:
    // The parser's iterator: a copy shares the source; the end is a sentinel (no source).
    struct Iter : ByteIterator {
        explicit Iter(FileSource* s) : src(s) {}
        FileSource* src;
        reference operator*() const { return src->buf_[src->pos_]; }
        Iter& operator++() {
            ++src->pos_;
            return *this;
        }
        // Only ever asked of a reader against the sentinel: is there more?
        bool operator==(const Iter& o) const { return !(src ? src : o.src)->more(); }
        bool operator!=(const Iter& o) const { return !(*this == o); }
    };

    static constexpr size_t piece = size_t{1} << 20;

    // True when a byte is at the read position, reading the next piece if needed.
    bool more() { return pos_ < len_ || next_piece(); }
    [[gnu::noinline]] bool next_piece() {
        while (pos_ == len_ && !eof_) {
            if (len_ > 0) before_ = buf_[len_ - 1];
            base_ += len_;
            pos_ = 0;
            len_ = file_.read(buf_.data(), buf_.size());
            if (len_ == 0) eof_ = true;
        }
        return pos_ < len_;
    }

    mutable paths::FileReader file_;
    std::string utf8_error_;
    std::vector<char> buf_;
    uint64_t base_ = 0;  // offset of buf_[0]
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    char before_ = 0;  // the byte before buf_[0]
};

Reader::Reader(std::string_view text) : text_(text) {}

Reader::Reader(const std::string& path, uint64_t max_bytes, std::string utf8_error, Bom bom)
    : file_(std::make_unique<FileSource>(path, max_bytes, std::move(utf8_error))), bom_(bom) {}

Reader::~Reader() = default;

void Reader::drive(Input& in) {
    // The parser would read over a byte order mark; where none is allowed it is no blank.
    if (bom_ == Bom::refuse && in.starts_with_bom()) in.fail("expected value" + in.place(0));
    Events events(*this, in);
    if (!in.parse(events)) in.fail(events.error + in.place(events.error_at));
    // Whatever follows a value that ended at a NUL is refused like any other trailing text.
    if (in.stopped_at_nul()) in.fail(nul_refusal + in.place(in.consumed() - 1));
    if (events.refused) throw DecodeError(events.refusal + in.place(events.refused_at));
}

void Reader::run(Frame& root) {
    struct Reset {
        Reader& r;
        ~Reset() {
            r.open_.clear();
            r.root_ = nullptr;
        }
    } reset{*this};
    root_ = &root;
    open_.clear();
    if (file_) {
        drive(*file_);
    } else {
        TextInput in(text_);
        drive(in);
    }
}

uint64_t Reader::input_size() const { return file_ ? file_->size() : text_.size(); }

bool Reader::has_read(const void* member) const {
    if (root_ && root_->has_read(member)) return true;
    for (const auto& f : open_)
        if (f->has_read(member)) return true;
    return false;
}

namespace {

// Builds the value tree. Strict: a repeated key stays a member of its own, a big integer its
// digits; else the last of a repeated key is kept in the first one's place, and a big integer
// is the nearest float, as the library's own tree builder does.
class TreeFrame final : public Frame {
public:
    TreeFrame(Value& into, bool strict, bool root) : into_(into), strict_(strict), root_(root) {}
    void key(std::string_view k) override { key_.assign(k); }
    void scalar(Scalar& s) override {
        if (!strict_ && s.kind == Scalar::Kind::BigInteger)
            put(s.d);
        else if (s.movable)
            put(std::move(*s.movable));
        else
            put(s.value());
    }
    std::unique_ptr<Frame> open(bool object) override {
        return std::make_unique<TreeFrame>(put(object ? Value::object() : Value::array()), strict_, false);
    }

private:
    // A slot stays where it is while its container is read: nothing is added to its parent then.
    Value& put(Value v) {
        if (root_) return into_ = std::move(v);
        if (into_.is_array()) {
            auto& elements = into_.get_ref<Value::array_t&>();
            elements.push_back(std::move(v));
            return elements.back();
        }
        if (!strict_) return into_[key_] = std::move(v);
        auto& members = static_cast<Value::object_t::Container&>(into_.get_ref<Value::object_t&>());
        members.emplace_back(std::move(key_), std::move(v));
        return members.back().second;
    }
    Value& into_;
    bool strict_, root_;
    std::string key_;
};

Value tree(Reader& reader, bool strict) {
    Value out;
    TreeFrame root(out, strict, true);
    reader.run(root);
    return out;
}

}  // namespace

Value parse(std::string_view text) {
    Reader reader(text);
    reader.bom_ = Bom::read;
    reader.max_depth_ = SIZE_MAX;
    return tree(reader, false);
}

Value parse_strict(std::string_view text) {
    Reader reader(text);
    return tree(reader, true);
}

}  // namespace support::json
