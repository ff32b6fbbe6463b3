#include "engine/chunks/id3_artwork.hpp"

#include <algorithm>
#include <cstddef>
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

namespace {

// Four bytes of 7 bits each, most significant first.
uint32_t synchsafe(std::string_view b) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 7) | (static_cast<uint8_t>(b[i]) & 0x7F);
    return v;
}

uint32_t big_endian(std::string_view b) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[i]);
    return v;
}

// Where the text that starts at `from` ends: its NUL (two NUL bytes at an even distance for the
// UTF-16 encodings 1 and 2), or npos.
size_t text_end(std::string_view body, size_t from, uint8_t encoding) {
    if (encoding != 1 && encoding != 2) return body.find('\0', from);
    for (size_t at = from; at + 1 < body.size(); at += 2)
        if (body[at] == '\0' && body[at + 1] == '\0') return at;
    return std::string_view::npos;
}

// An APIC frame body: encoding, MIME type, NUL, picture type, description, terminator, image.
std::optional<Picture> picture(std::string_view body) {
    if (body.empty()) return std::nullopt;
    const auto encoding = static_cast<uint8_t>(body[0]);
    const size_t mime_end = body.find('\0', 1);
    if (mime_end == std::string_view::npos || mime_end + 1 >= body.size()) return std::nullopt;
    const size_t description_end = text_end(body, mime_end + 2, encoding);
    if (description_end == std::string_view::npos) return std::nullopt;
    const size_t image = description_end + (encoding == 1 || encoding == 2 ? 2 : 1);
    return Picture{std::string(body.substr(1, mime_end - 1)), static_cast<uint8_t>(body[mime_end + 1]),
                   std::vector<uint8_t>(body.begin() + static_cast<std::ptrdiff_t>(image), body.end())};
}

}  // namespace

std::optional<Picture> read(std::string_view tag) {
    if (tag.size() < 10 || tag.substr(0, 3) != "ID3") return std::nullopt;
    const auto major = static_cast<uint8_t>(tag[3]);
    const auto flags = static_cast<uint8_t>(tag[5]);
    if ((major != 3 && major != 4) || (flags & 0x80)) return std::nullopt;  // unsynchronised
    const size_t end = std::min<size_t>(tag.size(), size_t{10} + synchsafe(tag.substr(6, 4)));
    size_t at = 10;
    if (flags & 0x40) {  // an extended header: v2.3 counts its size without itself, v2.4 with
        if (at + 4 > end) return std::nullopt;
        at += major == 3 ? 4 + size_t{big_endian(tag.substr(at, 4))} : size_t{synchsafe(tag.substr(at, 4))};
    }
    while (at + 10 <= end && tag[at] != '\0') {  // a NUL where an id would stand starts the padding
        const std::string_view head = tag.substr(at, 10);
        const size_t size = major == 3 ? big_endian(head.substr(4, 4)) : synchsafe(head.substr(4, 4));
        if (size > end - at - 10) return std::nullopt;
        // The second flag byte holds the format flags: any of them set, the body is not plain.
        if (head.substr(0, 4) == "APIC" && head[9] == '\0')
            if (auto p = picture(tag.substr(at + 10, size))) return p;
        at += 10 + size;
    }
    return std::nullopt;
}

}  // namespace chunks::id3_artwork
