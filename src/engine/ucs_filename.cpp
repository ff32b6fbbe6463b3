#include "engine/ucs_filename.hpp"

namespace embed {

std::optional<std::string> build_ucs_filename(const FileMetadata& meta) {
    if (meta.cat_id.empty()) return std::nullopt;

    std::string user_data;
    for (const std::string* part : {&meta.location, &meta.notes, &meta.open_tier}) {
        if (part->empty()) continue;
        if (!user_data.empty()) user_data += '-';
        user_data += *part;
    }

    std::string name = meta.cat_id;
    if (!meta.user_category.empty()) name += "-" + meta.user_category;
    name += '_';
    if (!meta.vendor_category.empty()) name += meta.vendor_category + "-";
    name += meta.fx_name;
    if (!meta.recordist.empty()) name += "_" + meta.recordist;
    if (!meta.source.empty()) name += "_" + meta.source;
    if (!user_data.empty()) name += "_" + user_data;
    return sanitize_path_component(name) + ".wav";
}

std::string sanitize_path_component(std::string_view text) {
    std::string out(text);
    // All are ASCII, so no byte of a multi-byte UTF-8 sequence can match. Control characters
    // go too: a NUL would cut the path short, a line feed does not belong in a file name.
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
                c = '_';
                break;
            default:
                if (u < 0x20 || u == 0x7F) c = '_';
                break;
        }
    }
    return out;
}

}  // namespace embed
