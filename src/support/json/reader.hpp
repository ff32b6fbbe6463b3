#pragma once
// The one reader of JSON text: the library's parser through its public SAX interface, with a
// handler of ours that hands each value to frames (one per open array or object) as it is read.
// Trees (parse, parse_strict) and typed records (records.hpp) are both frames, so every text,
// in memory or a file read a piece at a time, is read by the same grammar with the same limits
// and messages.
//
// A strict read takes exactly one value with blanks around it (nothing after it, a NUL byte
// included), arrays and objects nested at most 127 levels (the top level is the first), numbers
// within the float range; a key given twice reaches the frames twice. Every failure is a
// DecodeError ending in " at line {} column {}" (counted from 1, columns in bytes) whose
// excerpt of the text is at most a line long.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/value.hpp"

namespace support::json {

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

// A leading byte order mark: refused as a byte no value starts with, or read over.
enum class Bom { refuse, read };

class Input;
class FileSource;

// One strict read of a JSON text into `root`, which receives the text's one value. Failures: the
// text's own (anywhere in it) first, then the first refusal of a frame. What the frames did
// before a failure stays done.
class Reader {
public:
    explicit Reader(std::string_view text);
    // A file read a piece at a time, never whole, with paths::read_whole_file's checks (thrown
    // here when it cannot be opened or is larger than `max_bytes`), that must be UTF-8 throughout:
    // a read failure, or invalid UTF-8 anywhere (support::Error `utf8_error`), outranks every
    // failure of the text.
    Reader(const std::string& path, uint64_t max_bytes, std::string utf8_error, Bom bom);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void run(Frame& root);
    // The length of the text, or of the file when it was opened.
    uint64_t input_size() const;
    // During run: whether a record being read holds `member` and has met its key (in the array
    // form, its position).
    bool has_read(const void* member) const;

private:
    friend struct Events;
    friend Value parse(std::string_view text);
    void drive(Input& in);

    std::string_view text_;
    std::unique_ptr<FileSource> file_;
    Bom bom_ = Bom::refuse;
    size_t max_depth_ = 127;
    Frame* root_ = nullptr;
    std::vector<std::unique_ptr<Frame>> open_;
};

// Parses JSON text as the library does (a byte order mark read over, the last of a repeated key
// kept, an integer beyond 64 bits as a float, no nesting limit), with the reader's messages:
// for texts of others (replies, files of the window's settings).
Value parse(std::string_view text);

// Parses JSON text strictly, repeated keys kept (so that a record refuses them) and integers
// beyond 64 bits kept as integers: command arguments and the page's messages.
Value parse_strict(std::string_view text);

}  // namespace support::json
