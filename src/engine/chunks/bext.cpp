#include "engine/chunks/bext.hpp"

#include <algorithm>
#include <cstring>

#include "engine/bytes.hpp"
#include "support/unicode.hpp"

namespace chunks::bext {
namespace {

void put_text(std::vector<uint8_t>& body, Field f, std::string_view text) {
    // Cut at the byte width, even inside a multi-byte character; the rest stays zero.
    std::memcpy(body.data() + f.offset, text.data(), std::min(f.width, text.size()));
}

// What `body` holds of the field: nothing past its end, less when it ends inside the field.
std::string_view bytes_of(std::string_view body, Field f) {
    if (f.offset >= body.size()) return {};
    return body.substr(f.offset, f.width);
}

std::string get_text(std::string_view body, Field f) {
    return support::unicode::lossy_utf8(bytes::until_nul(bytes_of(body, f)));
}

// A little-endian integer of the field's width; missing high bytes count as zero.
uint64_t get_number(std::string_view body, Field f) {
    const std::string_view b = bytes_of(body, f);
    uint64_t v = 0;
    for (size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[i]);
    return v;
}

}  // namespace

std::vector<uint8_t> build(const FileMetadata& meta, std::string_view fallback_date) {
    std::vector<uint8_t> body(body_size, 0);

    if (!meta.fx_name.empty()) {
        put_text(body, description, meta.fx_name);
    } else {
        const std::string joined = meta.category + " " + meta.sub_category;
        put_text(body, description, support::unicode::trim(joined));
    }
    put_text(body, originator, meta.recordist);
    put_text(body, originator_reference, meta.source);
    put_text(body, origination_date, meta.creation_date.empty() ? fallback_date : std::string_view(meta.creation_date));
    if (meta.timecode_start.size() >= origination_time.width) put_text(body, origination_time, meta.timecode_start);
    // The time reference stays 0.
    body[version.offset] = 1;  // version 1, little-endian
    body[version.offset + 1] = 0;
    return body;
}

Fields read(std::string_view body) {
    return Fields{
        .description = get_text(body, description),
        .originator = get_text(body, originator),
        .originator_reference = get_text(body, originator_reference),
        .origination_date = get_text(body, origination_date),
        .origination_time = get_text(body, origination_time),
        .time_reference = get_number(body, time_reference),
        .version = static_cast<uint16_t>(get_number(body, version)),
    };
}

}  // namespace chunks::bext
