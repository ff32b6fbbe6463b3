/*
 * Builds an INFO list body from a take's metadata, and reads any INFO body back as FourCC and text
 * pairs. build passes each field through info_sub, which returns nothing for an empty text, so
 * only set tags appear. It then drops the whole body if only the fixed ISFT tag is left.
 */
#include "engine/chunks/info.hpp"

#include <string>

#include "engine/bytes.hpp"
#include "support/unicode.hpp"

namespace chunks::info {
namespace {

using bytes::append;

// "{a}{sep}{b}" when both are set, else whichever is set.
std::string join(const std::string& a, std::string_view sep, const std::string& b) {
    // Example: notes "wind" and location "Beach" give "wind | Beach". When only one is set, that
    // one stands alone.
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + std::string(sep) + b;
}

}  // namespace

std::vector<uint8_t> info_sub(std::string_view id, std::string_view text) {
    std::vector<uint8_t> out;
    // Example: INAM with "Rain" has size 4 + 1 = 5, which is odd, so a pad byte follows, for 14
    // bytes in all.
    if (text.empty()) return out;
    const size_t at = bytes::open_subchunk(out, id);
    append(out, text);
    out.push_back(0);
    bytes::close_subchunk(out, at);
    return out;
}

std::vector<uint8_t> build(const FileMetadata& m) {
    std::vector<uint8_t> body;
    append(body, "INFO");
    auto add = [&](std::string_view id, std::string_view text) {
        const auto sub = info_sub(id, text);
        body.insert(body.end(), sub.begin(), sub.end());
    };
    add("INAM", m.fx_name.empty() ? m.recorder_filename : m.fx_name);
    add("IART", m.recordist);
    add("ICMT", join(m.notes, " | ", m.full_location));
    // With a sub-category the genre reads "category - sub-category"; without one it is the
    // category alone.
    add("IGNR", m.sub_category.empty() ? m.category : m.category + " - " + m.sub_category);
    add("ISRC", m.source);
    add("IPRD", m.project);
    add("IKEY", m.cat_id);
    add("ISBJ", m.scene);
    add("ISFT", "Redavide Vevav");
    // "INFO" and "ISFT" alone make 28 bytes: nothing of the take's own was written.
    if (body.size() < 29) body.clear();
    return body;
}

std::vector<std::pair<std::string, std::string>> read(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> tags;
    // The sub-chunks start after the list type.
    bytes::for_each_subchunk(body, 4, [&](std::string_view id, std::string_view content) {
        std::string text = support::unicode::lossy_utf8(content);
        const size_t first = text.find_first_not_of('\0');
        // Content that is empty or all NULs becomes an empty text; otherwise "Rain\0" reads as
        // "Rain".
        text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of('\0') - first + 1);
        tags.emplace_back(std::string(id), std::string(support::unicode::trim(text)));
    });
    return tags;
}

}  // namespace chunks::info
