#include "engine/chunks/bext.hpp"

#include <algorithm>
#include <cstring>

#include "support/unicode.hpp"

namespace chunks::bext {
namespace {

void put_text(std::vector<uint8_t>& body, Field f, std::string_view text) {
    // Cut at the byte width, even inside a multi-byte character; the rest stays zero.
    std::memcpy(body.data() + f.offset, text.data(), std::min(f.width, text.size()));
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

}  // namespace chunks::bext
