#pragma once
// The "id3 " chunk: an ID3v2.3 tag with one front-cover APIC frame labelled "image/jpeg".
#include <cstdint>
#include <vector>

namespace chunks::id3_artwork {

// The tag (34 + n bytes) wrapping `image` unchanged. Empty for an empty image, and for an image
// too large for the 28-bit synchsafe tag size (tag size 2^28 bytes or more). Never fails.
std::vector<uint8_t> build(const std::vector<uint8_t>& image);

}  // namespace chunks::id3_artwork
