/*
 * Builds the body of a LIST chunk of type "INFO" from one take's record: each set field becomes a
 * tagged, NUL-terminated sub-chunk padded to even length, and an empty field is left out.
 */
#include "chunks/info.hpp"

#include <string>

namespace chunks::info {
namespace {

void append(std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// "{a}{sep}{b}" when both are set, else whichever is set.
std::string join(const std::string& a, std::string_view sep, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + std::string(sep) + b;
}

}  // namespace

std::vector<uint8_t> info_sub(std::string_view id, std::string_view text) {
    std::vector<uint8_t> out;
    // An empty text writes nothing; this is how unset fields drop out of build.
    if (text.empty()) return out;
    // The size counts the NUL but not the pad: "Rain" gives 5, which is odd, so a zero byte
    // follows.
    const auto size = static_cast<uint32_t>(text.size() + 1);
    append(out, id.substr(0, 4));
    append_u32(out, size);
    append(out, text);
    out.push_back(0);
    if (size % 2 == 1) out.push_back(0);
    return out;
}

std::vector<uint8_t> build(const FileMetadata& m) {
    std::vector<uint8_t> body;
    append(body, "INFO");
    auto add = [&](std::string_view id, std::string_view text) {
        const auto sub = info_sub(id, text);
        body.insert(body.end(), sub.begin(), sub.end());
    };
    // With no effect name, the recorder file name becomes the title.
    add("INAM", m.fx_name.empty() ? m.recorder_filename : m.fx_name);
    add("IART", m.recordist);
    add("ICMT", join(m.notes, " | ", m.full_location));
    // With no sub-category this is the category alone, and an empty category then writes no tag.
    add("IGNR", m.sub_category.empty() ? m.category : m.category + " - " + m.sub_category);
    add("ISRC", m.source);
    add("IPRD", m.project);
    add("IKEY", m.cat_id);
    add("ISBJ", m.scene);
    // Always written: 8 header bytes, 14 text bytes, a NUL and a pad byte make 24, which with
    // "INFO" gives the 28 checked below.
    add("ISFT", "Redavide Vevav");
    // "INFO" and "ISFT" alone make 28 bytes: nothing of the take's own was written.
    if (body.size() < 29) body.clear();
    return body;
}

}  // namespace chunks::info
