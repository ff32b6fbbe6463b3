/*
 * Turns a marker list into an adtl LIST body, and reads such a body back into its label and note
 * texts. build gives each marker a labl, and a note only when the marker has a comment. Both carry
 * the same cue id, counted from 1 in list order, as the cue chunk numbers its points.
 */
#include "engine/chunks/adtl.hpp"

#include <string_view>

#include "engine/bytes.hpp"
#include "support/unicode.hpp"

namespace chunks::adtl {
namespace {

// "labl" or "note": id, size (4 + text + NUL), cue point id, text, NUL, pad byte for an odd size.
void sub_chunk(std::vector<uint8_t>& out, std::string_view id, uint32_t cue_id, std::string_view text) {
    // Example: cue id 5 and text "hi" give size 4 + 2 + 1 = 7, which is odd, so one pad byte
    // follows and the sub-chunk takes 16 bytes.
    const size_t at = bytes::open_subchunk(out, id);
    bytes::append_u32(out, cue_id);
    bytes::append(out, text);
    out.push_back(0);
    bytes::close_subchunk(out, at);
}

}  // namespace

std::vector<uint8_t> build(const std::vector<MarkerData>& markers) {
    std::vector<uint8_t> body;
    if (markers.empty()) return body;
    bytes::append_fourcc(body, "adtl");
    uint32_t id = 1;
    for (const auto& m : markers) {
        sub_chunk(body, "labl", id, m.comment.empty() ? m.name : m.comment);
        if (!m.comment.empty()) sub_chunk(body, "note", id, m.comment);
        ++id;
    }
    return body;
}

std::vector<Text> read(std::string_view body) {
    std::vector<Text> texts;
    if (body.substr(0, 4) != "adtl") return texts;
    bytes::for_each_subchunk(body, 4, [&](std::string_view id, std::string_view content) {
        if ((id != "labl" && id != "note") || content.size() < 4) return;
        texts.push_back(Text{std::string(id), bytes::get_u32(content, 0),
                             support::unicode::lossy_utf8(bytes::until_nul(content.substr(4)))});
    });
    return texts;
}

}  // namespace chunks::adtl
