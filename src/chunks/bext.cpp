/*
 * Fills the fixed 602-byte "bext" body: text fields at set offsets and widths, an origination date
 * taken from the record, the source file's modification time or the clock, and version 1.
 */
#include "chunks/bext.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "support/unicode.hpp"

namespace chunks::bext {
namespace {

// Writes at most `width` bytes; the body starts zeroed, so a shorter text ends in NULs while a
// full-width text has no terminator.
void put_text(std::vector<uint8_t>& body, size_t offset, size_t width, std::string_view text) {
    // Cut at the byte width, even inside a multi-byte character; the rest stays zero.
    std::memcpy(body.data() + offset, text.data(), std::min(width, text.size()));
}

std::string local_date(time_t t) {
    struct tm tm {};
    // A time that localtime_r cannot convert gives an empty date, which leaves the date field
    // zero.
    if (!localtime_r(&t, &tm)) return {};
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf, n);
}

std::string origination_date(const FileMetadata& meta, const std::optional<std::string>& source_path) {
    // A set creation date is used as given; put_text keeps only its first 10 bytes.
    if (!meta.creation_date.empty()) return meta.creation_date;
    if (source_path) {
        struct stat st {};
        if (::stat(source_path->c_str(), &st) == 0) return local_date(st.st_mtime);
    }
    return local_date(std::time(nullptr));
}

}  // namespace

std::vector<uint8_t> build(const FileMetadata& meta, const std::optional<std::string>& source_path) {
    std::vector<uint8_t> body(body_size, 0);

    if (!meta.fx_name.empty()) {
        put_text(body, 0, 256, meta.fx_name);
    } else {
        // With no effect name, "category sub_category" is trimmed so that an empty half leaves no
        // stray space.
        const std::string joined = meta.category + " " + meta.sub_category;
        put_text(body, 0, 256, support::unicode::trim(joined));
    }
    put_text(body, 256, 32, meta.recordist);
    put_text(body, 288, 32, meta.source);
    put_text(body, 320, 10, origination_date(meta, source_path));
    // Only a text of at least 8 bytes fills this 8-byte field; a shorter one leaves it zero.
    if (meta.timecode_start.size() >= 8) put_text(body, 330, 8, meta.timecode_start);
    // TimeReference (338..345) stays 0.
    body[346] = 1;  // Version 1, little-endian
    body[347] = 0;
    return body;
}

}  // namespace chunks::bext
