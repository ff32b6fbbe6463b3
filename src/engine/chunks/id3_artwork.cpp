#include "engine/chunks/id3_artwork.hpp"

#include <string_view>

namespace chunks::id3_artwork {

std::vector<uint8_t> build(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> tag;
    if (image.empty()) return tag;
    constexpr std::string_view mime = "image/jpeg";
    const uint64_t frame_body = 1 + mime.size() + 1 + 1 + 1 + image.size();
    const uint64_t tag_size = 10 + frame_body;  // everything after the tag header
    // The synchsafe size holds 28 bits: a larger tag cannot be described, so none is written.
    if (tag_size >= (uint64_t{1} << 28)) return tag;

    tag.reserve(static_cast<size_t>(10 + tag_size));
    tag.insert(tag.end(), {'I', 'D', '3', 0x03, 0x00, 0x00});
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<uint8_t>((tag_size >> shift) & 0x7F));
    tag.insert(tag.end(), {'A', 'P', 'I', 'C'});
    for (int shift = 24; shift >= 0; shift -= 8) tag.push_back(static_cast<uint8_t>(frame_body >> shift));
    tag.insert(tag.end(), {0x00, 0x00});  // frame flags
    tag.push_back(0x00);                  // ISO-8859-1
    tag.insert(tag.end(), mime.begin(), mime.end());
    tag.push_back(0x00);
    tag.push_back(0x03);  // front cover
    tag.push_back(0x00);  // empty description
    tag.insert(tag.end(), image.begin(), image.end());
    return tag;
}

}  // namespace chunks::id3_artwork
