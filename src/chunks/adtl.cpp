/*
 * Turns markers into the body of an "adtl" LIST chunk: a "labl" sub-chunk per marker, plus a
 * "note" when it has a comment, keyed by cue ids counted from 1 in marker order.
 */
#include "chunks/adtl.hpp"

#include <string_view>

namespace chunks::adtl {
namespace {

// Little-endian: the least significant byte goes first.
void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// "labl" or "note": id, size (4 + text + NUL), cue point id, text, NUL, pad byte for an odd size.
void sub_chunk(std::vector<uint8_t>& out, std::string_view id, uint32_t cue_id, std::string_view text) {
    // The size counts the cue id and the text's NUL but not the pad: "Door" gives 4 + 4 + 1 = 9,
    // so one zero byte follows to keep the next sub-chunk on an even offset.
    const auto size = static_cast<uint32_t>(4 + text.size() + 1);
    out.insert(out.end(), id.begin(), id.end());
    append_u32(out, size);
    append_u32(out, cue_id);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    if (size % 2 == 1) out.push_back(0);
}

}  // namespace

std::vector<uint8_t> build(const std::vector<MarkerData>& markers) {
    std::vector<uint8_t> body;
    // No markers give an empty body, without even the list type.
    if (markers.empty()) return body;
    constexpr std::string_view list_type = "adtl";
    body.assign(list_type.begin(), list_type.end());
    uint32_t id = 1;
    for (const auto& m : markers) {
        sub_chunk(body, "labl", id, m.comment.empty() ? m.name : m.comment);
        if (!m.comment.empty()) sub_chunk(body, "note", id, m.comment);
        ++id;
    }
    return body;
}

}  // namespace chunks::adtl
