#include "engine/csv_parser.hpp"

#include <fcntl.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "support/decimal.hpp"
#include "support/error.hpp"
#include "support/files/fd.hpp"
#include "support/files/shown_path.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace csv_parser {
namespace {

namespace uni = support::unicode;

// Where the reader began a record: records read before it, line (from 1), byte offset.
struct Position {
    uint64_t record = 0;
    uint64_t line = 1;
    uint64_t byte = 0;
};

// The bytes that end a run outside quotes: a quote, a comma, a line end.
struct RunEnds {
    bool c[256]{};
    constexpr RunEnds() { c[static_cast<unsigned char>('"')] = c[','] = c['\n'] = c['\r'] = true; }
};
constexpr RunEnds ends_unquoted{};

// The bytes that end a record's plain reading: a quote, a line end.
struct LineEnds {
    bool c[256]{};
    constexpr LineEnds() { c[static_cast<unsigned char>('"')] = c['\n'] = c['\r'] = true; }
};
constexpr LineEnds ends_line{};

// A streaming CSV record reader: comma-delimited, double-quoted fields with doubled quotes,
// records ended by LF, CR or CRLF, empty lines skipped, a leading UTF-8 BOM skipped. It
// trims nothing and checks nothing; the caller checks field counts and UTF-8.
class RecordReader {
public:
    explicit RecordReader(const std::string& path) {
        // Without blocking, and only a regular file: a named pipe would hang the command. The
        // path as the interface names it (an imported session's CSV whose name is not UTF-8 is
        // found again).
        fd_.reset(support::paths::open_regular(support::files::on_disk(path)));
    }
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Reads the next record into `fields`; `at` gets where it began. False at the end.
    // The strings of `fields` are written over, so a long file's fields keep their room.
    bool next(std::vector<std::string>& fields, Position& at) {
        at = {records_, line_, byte_};
        if (done_) {
            fields.clear();
            return false;
        }
        count_ = 0;
        if (state_ == State::AfterCr && pos_ < len_) {
            // The LF of a CRLF is read as the start of the next record.
            if (buf_[pos_] == '\n') consume('\n');
            state_ = State::StartRecord;
        }
        if (state_ == State::StartRecord && next_plain(fields)) return true;
        std::string* cur = &open_field(fields);
        for (;;) {
            if (pos_ == len_ && !fill()) {
                done_ = true;
                if (state_ == State::StartRecord || state_ == State::AfterCr) {
                    fields.clear();
                    return false;
                }
                fields.resize(++count_);
                ++records_;
                return true;
            }
            const char c = buf_[pos_];
            const bool term = c == '\n' || c == '\r';
            switch (state_) {
                case State::AfterCr:
                    // The LF of a CRLF is read as the start of the next record.
                    if (c == '\n') consume(c);
                    state_ = State::StartRecord;
                    break;
                case State::StartRecord:
                    if (term)
                        consume(c);  // an empty line
                    else
                        state_ = State::StartField;
                    break;
                case State::StartField:
                    if (c == '"') {
                        consume(c);
                        state_ = State::InQuoted;
                    } else if (c == ',') {
                        consume(c);
                        cur = &next_field(fields);
                    } else if (term) {
                        return end_record(c, fields);
                    } else {
                        state_ = State::InField;
                    }
                    break;
                case State::InField:
                    if (c == ',') {
                        consume(c);
                        cur = &next_field(fields);
                        state_ = State::StartField;
                    } else if (term) {
                        return end_record(c, fields);
                    } else {
                        copy_run(*cur, false);
                    }
                    break;
                case State::InQuoted:
                    if (c == '"') {
                        consume(c);
                        state_ = State::QuoteInQuoted;
                    } else {
                        copy_run(*cur, true);
                    }
                    break;
                case State::QuoteInQuoted:
                    if (c == '"') {
                        consume(c);
                        cur->push_back('"');
                        state_ = State::InQuoted;
                    } else if (c == ',') {
                        consume(c);
                        cur = &next_field(fields);
                        state_ = State::StartField;
                    } else if (term) {
                        return end_record(c, fields);
                    } else {
                        // Text after a closing quote belongs to the same field.
                        state_ = State::InField;
                    }
                    break;
            }
        }
    }

private:
    enum class State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted, AfterCr };

    void consume(char c) {
        ++pos_;
        ++byte_;
        if (c == '\n') ++line_;
    }

    // Copies the run of ordinary bytes at the cursor into `cur` (at least one byte).
    void copy_run(std::string& cur, bool quoted) {
        size_t end = pos_;
        if (quoted) {
            for (char b; end < len_ && (b = buf_[end]) != '"'; ++end)
                if (b == '\n') ++line_;
        } else {
            while (end < len_ && !ends_unquoted.c[static_cast<unsigned char>(buf_[end])]) ++end;
        }
        if (end == pos_) {  // the byte at the cursor is a special one the caller let through
            consume(buf_[pos_]);
            cur.push_back(buf_[pos_ - 1]);
            return;
        }
        cur.append(buf_.data() + pos_, end - pos_);
        byte_ += end - pos_;
        pos_ = end;
    }

    // A record without quotes whose end is in the buffer (most records): its fields are the
    // bytes between its commas, as the reading byte by byte below finds them.
    bool next_plain(std::vector<std::string>& fields) {
        const char* begin = buf_.data() + pos_;
        const char* end = buf_.data() + len_;
        const char* at = begin;
        while (at < end && !ends_line.c[static_cast<unsigned char>(*at)]) ++at;
        if (at == end || *at == '"' || at == begin) return false;  // the end is further, a quote, an empty line
        const char term = *at;
        for (const char* from = begin;; ++count_) {
            const char* comma = static_cast<const char*>(std::memchr(from, ',', static_cast<size_t>(at - from)));
            std::string& field = open_field(fields);
            field.assign(from, comma ? comma : at);
            if (!comma) break;
            from = comma + 1;
        }
        fields.resize(++count_);
        byte_ += static_cast<uint64_t>(at - begin);
        pos_ += static_cast<size_t>(at - begin);
        consume(term);
        state_ = term == '\r' ? State::AfterCr : State::StartRecord;
        ++records_;
        return true;
    }

    // Field `count_` of the record, emptied (its room kept).
    std::string& open_field(std::vector<std::string>& fields) {
        if (fields.size() <= count_) fields.emplace_back();
        fields[count_].clear();
        return fields[count_];
    }
    std::string& next_field(std::vector<std::string>& fields) {
        ++count_;
        return open_field(fields);
    }

    bool end_record(char c, std::vector<std::string>& fields) {
        consume(c);
        fields.resize(++count_);
        state_ = c == '\r' ? State::AfterCr : State::StartRecord;
        ++records_;
        return true;
    }

    // Refills the buffer; false at the end of the file. The first fill skips a UTF-8 BOM.
    bool fill() {
        pos_ = len_ = 0;
        if (eof_) return false;
        do {
            ssize_t n = ::read(fd_.get(), buf_.data() + len_, buf_.size() - len_);
            if (n < 0) {
                if (errno == EINTR) continue;
                support::throw_errno();
            }
            if (n == 0) {
                eof_ = true;
                break;
            }
            len_ += static_cast<size_t>(n);
        } while (!started_ && len_ < 3);
        if (!started_) {
            started_ = true;
            if (len_ >= 3 && buf_[0] == '\xEF' && buf_[1] == '\xBB' && buf_[2] == '\xBF') {
                pos_ = 3;
                byte_ = 3;
            }
        }
        return pos_ < len_;
    }

    support::files::UniqueFd fd_;
    size_t count_ = 0;  // fields of the record before the one being read
    std::array<char, 64 * 1024> buf_{};
    size_t pos_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
    bool started_ = false;
    bool done_ = false;
    State state_ = State::StartRecord;
    uint64_t records_ = 0;
    uint64_t line_ = 1;
    uint64_t byte_ = 0;
};

void check_utf8(const std::vector<std::string>& fields, const Position& at) {
    for (size_t f = 0; f < fields.size(); ++f) {
        const size_t bad = uni::valid_utf8_up_to(fields[f]);
        if (bad == std::string_view::npos) continue;
        throw support::Error("CSV parse error: record " + std::to_string(at.record) + " (line " +
                             std::to_string(at.line) + ", field: " + std::to_string(f) +
                             ", byte: " + std::to_string(at.byte) +
                             "): invalid utf-8: invalid UTF-8 in field " + std::to_string(f) +
                             " near byte index " + std::to_string(bad));
    }
}

void check_width(const std::vector<std::string>& fields, size_t width, const Position& at) {
    if (fields.size() == width) return;
    throw support::Error("CSV error: record " + std::to_string(at.record) + " (line: " +
                         std::to_string(at.line) + ", byte: " + std::to_string(at.byte) +
                         "): found record with " + std::to_string(fields.size()) +
                         " fields, but the previous record has " + std::to_string(width) + " fields");
}

enum class Conv { Text, Take, WildTrack, Markers, Photo };

struct FieldSpec {
    std::array<std::string_view, 3> names;  // in order of preference; unused slots empty
    size_t fallback;                        // column in the export's own layout
    Conv conv;
    std::string FileMetadata::*text;  // for Text and Photo
};

// Field order of FileMetadata; the fallback columns are the export's layout (altitude is 16).
const std::array<FieldSpec, 29> kFields = {{
    {{"recorderfilename", "filename"}, 0, Conv::Text, &FileMetadata::recorder_filename},
    {{"take"}, 1, Conv::Take, nullptr},
    {{"scene"}, 2, Conv::Text, &FileMetadata::scene},
    {{"project"}, 3, Conv::Text, &FileMetadata::project},
    {{"category"}, 4, Conv::Text, &FileMetadata::category},
    {{"subcategory", "sub_category"}, 5, Conv::Text, &FileMetadata::sub_category},
    {{"catid", "cat_id"}, 6, Conv::Text, &FileMetadata::cat_id},
    {{"fxname", "fx_name", "soundname"}, 7, Conv::Text, &FileMetadata::fx_name},
    {{"description", "descriptiontext"}, 8, Conv::Text, &FileMetadata::description},
    {{"recordist", "creatorid", "creator_id"}, 9, Conv::Text, &FileMetadata::recordist},
    {{"source", "sourceid", "source_id"}, 10, Conv::Text, &FileMetadata::source},
    {{"library"}, 11, Conv::Text, &FileMetadata::library},
    {{"location"}, 12, Conv::Text, &FileMetadata::location},
    {{"fulllocation", "full_location", "address"}, 13, Conv::Text, &FileMetadata::full_location},
    {{"gpslat", "gps_lat", "latitude"}, 14, Conv::Text, &FileMetadata::latitude},
    {{"gpslon", "gps_lon", "longitude"}, 15, Conv::Text, &FileMetadata::longitude},
    {{"usercategory", "user_category"}, 17, Conv::Text, &FileMetadata::user_category},
    {{"vendorcategory", "vendor_category"}, 18, Conv::Text, &FileMetadata::vendor_category},
    {{"notes", "userdata", "user_data"}, 19, Conv::Text, &FileMetadata::notes},
    {{"opentier", "open_tier", "uid"}, 20, Conv::Text, &FileMetadata::open_tier},
    {{"microphone", "mic"}, 21, Conv::Text, &FileMetadata::microphone},
    {{"micperspective", "mic_perspective"}, 22, Conv::Text, &FileMetadata::mic_perspective},
    {{"sessionnotes", "session_notes"}, 23, Conv::Text, &FileMetadata::session_notes},
    {{"wildtrack", "wild_track", "wild"}, 24, Conv::WildTrack, nullptr},
    {{"timecodestart", "timecode_start", "timecode"}, 25, Conv::Text, &FileMetadata::timecode_start},
    {{"markers", "marker", "cue"}, 26, Conv::Markers, nullptr},
    {{"photofilename", "photo", "artwork"}, 27, Conv::Photo, &FileMetadata::photo_filename},
    {{"gpsalt", "gps_alt", "altitude"}, 16, Conv::Text, &FileMetadata::altitude},
    {{"creationdate", "creation_date", "date"}, 28, Conv::Text, &FileMetadata::creation_date},
}};

// An unsigned 32-bit decimal: optional "+", ASCII digits; anything else (or overflow) gives 1.
uint32_t parse_take(std::string_view s) { return support::decimal::parse<uint32_t>(s).value_or(1); }

bool parse_wild_track(std::string_view s) {
    std::string up = uni::to_upper(s);
    return up == "1" || up == "YES" || up == "TRUE";
}

// The last slash-separated name, ignoring empty and "." components; the cell itself when
// there is none or it is "..".
std::string photo_file_name(std::string_view cell) {
    std::string_view last;
    size_t i = 0;
    while (i <= cell.size()) {
        size_t j = cell.find('/', i);
        if (j == std::string_view::npos) j = cell.size();
        std::string_view comp = cell.substr(i, j - i);
        if (!comp.empty() && comp != ".") last = comp;
        i = j + 1;
    }
    if (last.empty() || last == "..") return std::string(cell);
    return std::string(last);
}

// Reads the header, then calls on_row(cell) for every record once its field count and UTF-8
// are checked; cell(f) is the trimmed text of field f of kFields (empty when the record has
// no such column). Both readers below share it, so they accept and refuse the same files.
template <typename OnRow>
void read_rows(const std::string& path, OnRow&& on_row) {
    RecordReader reader(path);
    std::vector<std::string> fields;
    Position at;
    if (!reader.next(fields, at)) return;
    check_utf8(fields, at);

    // Later header cells win over earlier ones with the same text.
    std::unordered_map<std::string, size_t> header;
    for (size_t i = 0; i < fields.size(); ++i) header[uni::to_lower(uni::trim(fields[i]))] = i;
    const size_t width = fields.size();

    // The first listed name in the header decides, even when its cells are empty.
    std::array<size_t, kFields.size()> column{};
    for (size_t f = 0; f < kFields.size(); ++f) {
        column[f] = kFields[f].fallback;
        for (std::string_view name : kFields[f].names) {
            if (name.empty()) break;
            auto it = header.find(std::string(name));
            if (it != header.end()) {
                column[f] = it->second;
                break;
            }
        }
    }

    while (reader.next(fields, at)) {
        check_width(fields, width, at);
        check_utf8(fields, at);
        auto cell = [&](size_t f) -> std::string_view {
            return column[f] < fields.size() ? uni::trim(fields[column[f]]) : std::string_view();
        };
        on_row(cell);
    }
}

// The one field the scan reads beside the file name.
const size_t markers_field = [] {
    size_t f = 0;
    while (kFields[f].conv != Conv::Markers) ++f;
    return f;
}();

// Calls fn(name, timecode, comment) for each marker of the cell, each part trimmed.
template <typename Fn>
void for_each_marker(std::string_view text, Fn&& fn);

}  // namespace

MetadataMap parse(const std::string& path) {
    MetadataMap out;
    read_rows(path, [&](auto& cell) {
        FileMetadata m;
        m.recorder_filename = std::string(cell(0));
        if (m.recorder_filename.empty()) return;
        for (size_t f = 1; f < kFields.size(); ++f) {
            const FieldSpec& spec = kFields[f];
            switch (spec.conv) {
                case Conv::Text: m.*spec.text = std::string(cell(f)); break;
                case Conv::Take: m.take = parse_take(cell(f)); break;
                case Conv::WildTrack: m.wild_track = parse_wild_track(cell(f)); break;
                case Conv::Markers: m.markers = parse_markers(cell(f)); break;
                case Conv::Photo: m.*spec.text = photo_file_name(cell(f)); break;
            }
        }
        std::string key = uni::to_lower(m.recorder_filename);
        // Exports list takes in name order: hinting the end makes those inserts constant time.
        out.insert_or_assign(out.end(), std::move(key), std::move(m));
    });
    return out;
}

MarkerCounts marker_counts(const std::string& path) {
    MarkerCounts out;
    read_rows(path, [&](auto& cell) {
        std::string_view name = cell(0);
        if (name.empty()) return;
        uint64_t n = 0;
        for_each_marker(cell(markers_field), [&](std::string_view, std::string_view, std::string_view) { ++n; });
        out[uni::to_lower(name)] = n;
    });
    return out;
}

std::vector<MarkerData> parse_markers(std::string_view text) {
    std::vector<MarkerData> out;
    for_each_marker(text, [&](std::string_view name, std::string_view timecode, std::string_view comment) {
        out.push_back({std::string(name), std::string(timecode), std::string(comment)});
    });
    return out;
}

namespace {

template <typename Fn>
void for_each_marker(std::string_view text, Fn&& fn) {
    if (uni::trim(text).empty()) return;
    const size_t n = text.size();

    // Next ']' or line feed at or after a position, remembered so that repeated searches
    // over one unclosed bracket stay linear.
    size_t cache_from = 1, cache_stop = 0;  // empty range
    auto next_close = [&](size_t x) {
        if (x >= cache_from && x <= cache_stop) return cache_stop;
        size_t q = x;
        while (q < n && text[q] != ']' && text[q] != '\n') ++q;
        cache_from = x;
        cache_stop = q;
        return q;
    };
    // Length of the timecode character (a Unicode decimal digit or ':') at i, else 0.
    auto timecode_char = [&](size_t i) -> size_t {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) return (b == ':' || (b >= '0' && b <= '9')) ? 1 : 0;
        int32_t idx = static_cast<int32_t>(i);
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), idx, static_cast<int32_t>(n), c);
        return c >= 0 && uni::is_decimal_digit(static_cast<char32_t>(c)) ? static_cast<size_t>(idx) - i : 0;
    };

    size_t p = 0;
    while (p < n) {
        // Every start inside one run of non-separators shares the run's end, so only the
        // run's first position can begin the leftmost match.
        size_t at = p;
        while (at < n && text[at] != '@' && text[at] != ';') ++at;
        if (at == n) break;
        if (at == p || text[at] == ';') {
            p = at + 1;
            continue;
        }
        size_t digits = at + 1, e = digits;
        while (e < n) {
            size_t len = timecode_char(e);
            if (len == 0) break;
            e += len;
        }
        if (e == digits) {
            p = at + 1;
            continue;
        }
        std::string_view comment;
        size_t end = e;
        // "[" then the shortest non-empty run of non-LF characters up to "]".
        if (e + 1 < n && text[e] == '[' && text[e + 1] != '\n') {
            size_t q = next_close(e + 2);
            if (q < n && text[q] == ']') {
                comment = uni::trim(text.substr(e + 1, q - e - 1));
                end = q + 1;
            }
        }
        fn(uni::trim(text.substr(p, at - p)), uni::trim(text.substr(digits, e - digits)), comment);
        p = end;
    }
}

}  // namespace

std::vector<FileMetadata> parse_csv(const std::string& path) {
    std::vector<FileMetadata> out;
    for (auto& [key, record] : parse(path)) out.push_back(std::move(record));
    return out;
}

}  // namespace csv_parser
