#pragma once
// The "id3 " chunk: an ID3v2.3 tag with one front-cover APIC frame labelled "image/jpeg".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chunks::id3_artwork {

// The tag (34 + n bytes) wrapping `image` unchanged. Empty for an empty image, and for an image
// too large for the 28-bit synchsafe tag size (tag size 2^28 bytes or more). Never fails.
std::vector<uint8_t> build(const std::vector<uint8_t>& image);

// An attached picture (its description is passed over).
struct Picture {
    std::string mime;
    uint8_t type = 0;  // 3: front cover
    std::vector<uint8_t> image;
    bool operator==(const Picture&) const = default;
};

// The first APIC frame of an ID3v2.3 or v2.4 tag; none for anything else. Lenient: a tag size
// past the body reads to the body's end, and frames that cannot be read as they stand
// (compressed, encrypted, unsynchronised, no MIME terminator) are passed over; a frame whose
// size runs past the tag ends the search. Never fails.
std::optional<Picture> read(std::string_view tag);

}  // namespace chunks::id3_artwork
