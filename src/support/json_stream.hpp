#pragma once
// Reading JSON text strictly, as TextDocument does, without building a tree: the parser's values
// go straight to frames, one per open array or object, that fill typed records (see
// record_stream.hpp). Large files are read this way, one value at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace support::json {

// A scalar as the parser gives it, made a Value only when a reader needs one.
struct Scalar {
    enum class Kind { Null, Bool, Unsigned, Integer, Float, BigInteger, String };
    Kind kind = Kind::Null;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;
    std::string* s = nullptr;  // String: the text, which a reader may move from; BigInteger: the digits
    Value value() const;
};

// Reads the values inside one open array or object, in order. A refusal is a DecodeError; the
// reader adds the place (the value's last byte, a key's last byte, or the container's end).
class Frame {
public:
    virtual ~Frame() = default;
    // Objects: the key of the member whose value comes next.
    virtual void key(std::string_view) {}
    // The next value is a scalar.
    virtual void scalar(Scalar& s) = 0;
    // The next value is an array or an object: the frame that reads it. Never refuses: a
    // container that does not belong is refused when it ends (refuse_frame).
    virtual std::unique_ptr<Frame> open(bool object) = 0;
    // The container opened last has been read whole.
    virtual void done() {}
    // This container ends.
    virtual void close() {}
    // True when this frame reads the record that holds `member` and has read that field.
    virtual bool has_read(const void*) const { return false; }
};

// Reads nothing: members and elements no record wants.
std::unique_ptr<Frame> skip_frame();
// Reads nothing and refuses the container when it ends with `message`: a container where a
// scalar belongs.
std::unique_ptr<Frame> refuse_frame(std::string message);

class FileSource;

// A file's leading UTF-8 byte order mark: refused like any text's, or one of them skipped (a
// file that an editor may have saved with one).
enum class Bom { refuse, skip };

// One strict read of a JSON text (exactly one value, no byte order mark unless a file's is
// skipped, no NUL, nesting at most 127 levels, numbers within the float range) into `root`, which receives the text's value as
// its one element. Failures, each ending in " at line {} column {}": the text's own (anywhere in
// it) first, then the first refusal of a frame. What the frames did before a failure stays done.
class StreamReader {
public:
    explicit StreamReader(std::string_view text);
    // A file read a piece at a time, never whole, with paths::read_whole_file's checks (thrown
    // here when it cannot be opened or is larger than `max_bytes`), that must be UTF-8 throughout:
    // a read failure, or invalid UTF-8 anywhere (support::Error `utf8_error`), outranks every
    // failure of the text. Places are counted in the file's bytes, a skipped mark included.
    StreamReader(const std::string& path, uint64_t max_bytes, std::string utf8_error, Bom bom = Bom::refuse);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    void run(Frame& root);
    // The length of the text, or of the file when it was opened.
    uint64_t input_size() const;
    // During run: whether a record being read holds `member` and has met its key (in the array
    // form, its position).
    bool has_read(const void* member) const;

private:
    friend struct StreamEvents;
    std::string_view text_;
    std::unique_ptr<FileSource> file_;
    Frame* root_ = nullptr;
    std::vector<std::unique_ptr<Frame>> open_;
};

}  // namespace support::json
