// The strict read without a tree (StreamReader), over a text in memory or a file read a piece at a
// time, with TextDocument's failures in TextDocument's order.
#include "support/json_stream.hpp"

#include <algorithm>
#include <cstring>

#include "support/json_detail.hpp"
#include "support/json_scan.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace support::json {

using namespace detail;

Value Scalar::value() const {
    switch (kind) {
        case Kind::Null: return nullptr;
        case Kind::Bool: return b;
        case Kind::Unsigned: return u;
        case Kind::Integer: return i;
        case Kind::Float: return d;
        case Kind::BigInteger: return big_integer_value(*s);
        case Kind::String: return *s;
    }
    return nullptr;
}

namespace {

struct Skip : Frame {
    void scalar(Scalar&) override {}
    std::unique_ptr<Frame> open(bool) override { return std::make_unique<Skip>(); }
};

struct Refuse : Skip {
    explicit Refuse(std::string m) : message(std::move(m)) {}
    std::string message;
    void close() override { throw DecodeError(message); }
};

// UTF-8 checked a piece at a time: a sequence cut by the end of a piece waits for the next.
class Utf8Check {
public:
    void feed(const char* p, size_t n) {
        size_t start = 0;
        if (!carry_.empty()) {
            const size_t take = std::min(n, length(carry_[0]) - carry_.size());
            carry_.append(p, take);
            start = take;
            if (carry_.size() < length(carry_[0])) return;
            ok_ = ok_ && unicode::is_valid_utf8(carry_);
            carry_.clear();
        }
        size_t cut = n;
        for (size_t k = 1; k <= 3 && k <= n - start; ++k) {
            const auto b = static_cast<unsigned char>(p[n - k]);
            if (b < 0x80) break;
            if (b < 0xC0) continue;  // a continuation byte: look further back
            if (length(p[n - k]) > k) cut = n - k;
            break;
        }
        ok_ = ok_ && unicode::is_valid_utf8(std::string_view(p + start, cut - start));
        carry_.assign(p + cut, n - cut);
    }
    // The text has ended: true when all of it was UTF-8.
    bool end() const { return ok_ && carry_.empty(); }

private:
    // The length of the sequence a byte starts (1 for one that starts none).
    static size_t length(char c) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0xC2 && b <= 0xDF) return 2;
        if (b >= 0xE0 && b <= 0xEF) return 3;
        if (b >= 0xF0 && b <= 0xF4) return 4;
        return 1;
    }
    std::string carry_;
    bool ok_ = true;
};

}  // namespace

struct StreamEvents;

// A file given to the scanner, or to the library's parser, a piece at a time, checked as it goes
// (UTF-8, the first NUL).
class FileSource final : public Input {
public:
    FileSource(const std::string& path, uint64_t max_bytes, std::string utf8_error, Bom bom)
        : file_(path, max_bytes),
          path_(path),
          max_bytes_(max_bytes),
          utf8_error_(std::move(utf8_error)),
          bom_(bom),
          buf_(static_cast<size_t>(std::clamp<uint64_t>(file_.size_at_open(), 4096, piece))) {
        // The text starts after a skipped mark; offsets stay the file's.
        char head[3];
        if (bom_ == Bom::skip && file_.read_at(head, 3, 0) == 3 && std::memcmp(head, bom_bytes, 3) == 0 &&
            file_.read(head, 3) == 3)
            base_ = 3;
    }

    size_t consumed() const override { return static_cast<size_t>(base_) + pos_; }
    bool ended_in_digit() const override {
        return eof_ && pos_ == len_ && base_ + len_ > 0 && last_ >= '0' && last_ <= '9';
    }
    bool nul_at(size_t offset) const override { return offset == first_nul_; }
    uint64_t size() const { return file_.size_at_open(); }

    // The parser's iterator: a copy shares the source; the end is a sentinel (no source).
    struct Iter {
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;
        FileSource* src;
        reference operator*() const { return src->buf_[src->pos_]; }
        Iter& operator++() {
            ++src->pos_;
            return *this;
        }
        Iter operator++(int) {
            Iter old = *this;
            ++*this;
            return old;
        }
        // Only ever asked of a reader against the sentinel: is there more?
        bool operator==(const Iter& o) const { return !(src ? src : o.src)->more(); }
        bool operator!=(const Iter& o) const { return !(*this == o); }
    };

    // The scanner over the file: true when it took the whole text. The frames' failures are the
    // events' to keep. A text it took whole is UTF-8 without a NUL (outside its strings it takes
    // only ASCII, inside them only well-formed sequences), so its pieces need no checks of
    // their own.
    bool scan(StreamEvents& events);
    // Why the scanner stopped: the library's parser reads the file again from its start, with
    // every check of the whole file, and throws its failure (invalid UTF-8 or a read failure
    // first); the place where the scanner stopped when that parser finds none.
    [[noreturn]] void explain() const;

    // The scanner's source: a window over buf_ that moves along the file.
    bool more(const char*& keep, const char*& end) {
        const size_t k = static_cast<size_t>(keep - buf_.data());
        bool got = false;
        if (!eof_) {
            // The kept bytes go to the front; the buffer grows only for a token longer than it.
            std::memmove(buf_.data(), keep, len_ - k);
            len_ -= k;
            base_ += k;
            if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
            const size_t n = file_.read(buf_.data() + len_, buf_.size() - len_);
            if (n == 0) eof_ = true;
            len_ += n;
            got = n > 0;
            keep = buf_.data();
        }
        end = buf_.data() + len_;
        return got;
    }
    uint64_t offset(const char* p) const { return base_ + static_cast<uint64_t>(p - buf_.data()); }

    template <typename Handler>
    void parse(Handler& handler) {
        try {
            more();
            if (len_ >= 3 && std::memcmp(buf_.data(), bom_bytes, 3) == 0)
                throw DecodeError("expected value" + place(static_cast<size_t>(base_)));
            if (!Value::sax_parse(Iter{this}, Iter{nullptr}, &handler))
                throw DecodeError(handler.error + place(handler.error_at));
        } catch (const DecodeError&) {
            finish();  // a read failure or invalid UTF-8 outranks what the text says
            throw;
        }
        finish();
        if (first_nul_ != npos) refuse_nul(place(first_nul_));
    }

    // Reads what was left, for the checks of the whole file.
    void finish() {
        while (!eof_) {
            pos_ = len_;
            more();
        }
        if (!utf8_.end()) throw Error(utf8_error_);
    }

    // " at line {} column {}" for the byte at `offset`, its line counted again from the file.
    std::string place(size_t offset) const {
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
        return " at line " + std::to_string(line) + " column " + std::to_string(std::min(offset, at) - line_start + 1);
    }

private:
    static constexpr size_t piece = size_t{1} << 20;
    static constexpr size_t npos = static_cast<size_t>(-1);
    static constexpr const char* bom_bytes = "\xEF\xBB\xBF";

    // True when a byte is at the read position, reading the next piece if needed.
    bool more() { return pos_ < len_ || next_piece(); }
    [[gnu::noinline]] bool next_piece() {
        while (pos_ == len_ && !eof_) {
            base_ += len_;
            pos_ = 0;
            len_ = file_.read(buf_.data(), buf_.size());
            if (len_ == 0) {
                eof_ = true;
                break;
            }
            checked(0, len_);
        }
        return pos_ < len_;
    }
    // The checks of `n` bytes just read into buf_ at `at`.
    void checked(size_t at, size_t n) {
        if (n == 0) return;
        last_ = buf_[at + n - 1];
        utf8_.feed(buf_.data() + at, n);
        if (first_nul_ == npos) {
            if (const void* nul = std::memchr(buf_.data() + at, '\0', n))
                first_nul_ = static_cast<size_t>(base_) + static_cast<size_t>(static_cast<const char*>(nul) - buf_.data());
        }
    }
    paths::FileReader file_;
    std::string path_;
    uint64_t max_bytes_;
    std::string utf8_error_;
    Bom bom_;
    std::vector<char> buf_;
    uint64_t base_ = 0;  // offset of buf_[0]
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    char last_ = 0;
    size_t first_nul_ = npos;
    Utf8Check utf8_;
    uint64_t stopped_ = 0;
};

std::unique_ptr<Frame> skip_frame() { return std::make_unique<Skip>(); }
std::unique_ptr<Frame> refuse_frame(std::string message) { return std::make_unique<Refuse>(std::move(message)); }

// What the scanner reads, given to the frames. After the first refusal the frames are let go and
// the rest of the text is only checked.
struct StreamEvents {
    explicit StreamEvents(StreamReader& r) : reader(r) {}
    StreamReader& reader;
    bool refused = false;
    std::string refusal;
    uint64_t refused_at = 0;

    Frame& top() { return reader.open_.empty() ? *reader.root_ : *reader.open_.back(); }
    void refuse(const DecodeError& e, uint64_t at) {
        refused = true;
        refusal = e.what();
        refused_at = at;
        reader.open_.clear();
    }
    void scalar(Scalar& v, uint64_t last) {
        if (refused) return;
        try {
            top().scalar(v);
        } catch (const DecodeError& e) {
            refuse(e, last);
        }
    }
    void key(std::string_view k, uint64_t last) {
        if (refused) return;
        try {
            top().key(k);
        } catch (const DecodeError& e) {
            refuse(e, last);
        }
    }
    void open(bool object) {
        if (!refused) reader.open_.push_back(top().open(object));
    }
    void close(uint64_t last) {
        if (refused) return;
        try {
            reader.open_.back()->close();
            reader.open_.pop_back();
            top().done();
        } catch (const DecodeError& e) {
            refuse(e, last);
        }
    }
};

namespace {

// Only checks a text, as StreamReader reads it: used to learn why the scanner stopped.
struct Check : Reading {
    using Reading::Reading;
    size_t depth = 0;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Value::number_integer_t) { return true; }
    bool number_unsigned(Value::number_unsigned_t) { return true; }
    bool number_float(Value::number_float_t, const Value::string_t&) { return true; }
    bool string(Value::string_t&) { return true; }
    bool key(Value::string_t&) { return true; }
    bool open() {
        if (too_deep(depth)) return false;
        ++depth;
        return true;
    }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool close() {
        --depth;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
};

}  // namespace

bool FileSource::scan(StreamEvents& events) {
    Scanner<FileSource, StreamEvents> scanner(*this, events, buf_.data(), buf_.data());
    const bool whole = scanner.run();
    stopped_ = scanner.stopped_at();
    return whole;
}

void FileSource::explain() const {
    FileSource again(path_, max_bytes_, utf8_error_, bom_);
    Check check(again);
    again.parse(check);
    throw DecodeError("syntax error" + place(stopped_));
}

StreamReader::StreamReader(std::string_view text) : text_(text) {}

StreamReader::StreamReader(const std::string& path, uint64_t max_bytes, std::string utf8_error, Bom bom)
    : file_(std::make_unique<FileSource>(path, max_bytes, std::move(utf8_error), bom)) {}

StreamReader::~StreamReader() = default;

void StreamReader::run(Frame& root) {
    struct Reset {
        StreamReader& r;
        ~Reset() {
            r.open_.clear();
            r.root_ = nullptr;
        }
    } reset{*this};
    root_ = &root;
    open_.clear();
    StreamEvents events(*this);
    if (file_) {
        if (!file_->scan(events)) file_->explain();
        if (events.refused) throw DecodeError(events.refusal + file_->place(events.refused_at));
    } else {
        TextWindow window{text_};
        Scanner<TextWindow, StreamEvents> scanner(window, events, text_.data(), text_.data() + text_.size());
        if (!scanner.run()) {
            // The library's parser says why.
            TextInput input(text_);
            Check check(input);
            input.parse(check);
            throw DecodeError("syntax error" + place_text(text_, scanner.stopped_at()));
        }
        if (events.refused) throw DecodeError(events.refusal + place_text(text_, events.refused_at));
    }
}

uint64_t StreamReader::input_size() const { return file_ ? file_->size() : text_.size(); }

bool StreamReader::has_read(const void* member) const {
    if (root_ && root_->has_read(member)) return true;
    for (const auto& f : open_)
        if (f->has_read(member)) return true;
    return false;
}

}  // namespace support::json
