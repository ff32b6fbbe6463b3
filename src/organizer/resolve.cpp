// Category resolution: the CSV row, the file's own iXML and INFO chunks, its UCS name.
#include <fcntl.h>

#include "engine/chunks/info.hpp"
#include "engine/chunks/ixml.hpp"
#include "organizer/organizer.hpp"
#include "engine/riff.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"
#include "engine/ucs.hpp"

namespace organizer {

namespace unicode = support::unicode;
using Pair = std::pair<std::string, std::string>;

namespace {

// Metadata chunks larger than this are not loaded: no real iXML or INFO list comes near it,
// and a planning pass must not hold a file's worth of bytes.
constexpr uint64_t max_metadata_body = uint64_t{16} << 20;

bool has_text(std::string_view s) { return !unicode::trim(s).empty(); }

std::optional<Pair> from_cat_id(std::string_view cat_id) {
    if (auto hit = ucs::lookup_cat_id(cat_id)) return Pair{std::string(hit->first), std::string(hit->second)};
    return std::nullopt;
}

std::optional<Pair> from_ixml(std::string_view doc) {
    if (auto cat = chunks::ixml::read_element(doc, "UCS_CATEGORY")) {
        std::string category(unicode::trim(*cat));
        auto sub = chunks::ixml::read_element(doc, "UCS_SUBCATEGORY");
        std::string sub_category = sub ? std::string(unicode::trim(*sub)) : std::string();
        if (!category.empty()) return Pair{std::move(category), std::move(sub_category)};
    }
    if (auto cat_id = chunks::ixml::read_element(doc, "UCS_CATID")) return from_cat_id(unicode::trim(*cat_id));
    return std::nullopt;
}

std::optional<Pair> from_info(std::string_view body) {
    std::string keyword, genre;
    for (const auto& [tag, text] : chunks::info::read(body)) {
        if (text.empty()) continue;
        if (tag == "IKEY") keyword = text;
        if (tag == "IGNR") genre = text;
    }
    if (!genre.empty()) {
        const size_t sep = genre.find(" - ");
        if (sep == std::string::npos) return Pair{genre, std::string()};
        std::string category(unicode::trim(std::string_view(genre).substr(0, sep)));
        if (!category.empty())
            return Pair{std::move(category), std::string(unicode::trim(std::string_view(genre).substr(sep + 3)))};
    }
    if (!keyword.empty()) return from_cat_id(keyword);
    return std::nullopt;
}

}  // namespace

// Only the chunk headers and the bodies looked at are read: never the audio.
// The last component of `path`, which names a file.
static const char* file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

static std::optional<Pair> category_in(const riff::ChunkIndex& file) {
    // Every iXML chunk, wherever it stands, comes before every INFO list.
    for (const auto& c : file.chunks()) {
        if (!c.is("iXML") || c.size > max_metadata_body) continue;
        std::string text = file.body(c);
        if (!unicode::is_valid_utf8(text)) text = unicode::lossy_utf8(text);
        if (auto hit = from_ixml(text)) return hit;
    }
    for (const auto& c : file.chunks()) {
        if (!c.is("LIST") || c.size < 12 || c.size > max_metadata_body) continue;
        if (file.read(c, 0, 4) != "INFO") continue;
        if (auto hit = from_info(file.body(c))) return hit;
    }
    return std::nullopt;
}

std::optional<Pair> extract_category_from_wav(const std::string& path) {
    SourceReader reader;
    return extract_category_from_wav(path, reader);
}

std::optional<Pair> extract_category_from_wav(const std::string& path, SourceReader& reader) {
    try {
        reader.index.open(reader.dir_fd, reader.dir_fd == AT_FDCWD ? path.c_str() : file_name_of(path), path);
        reader.size = reader.index.file_size();
        return category_in(reader.index);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Pair resolve_category(const std::string& path, const FileMetadata* meta) {
    SourceReader reader;
    return resolve_category(path, meta, reader);
}

Pair resolve_category(const std::string& path, const FileMetadata* meta, SourceReader& reader) {
    reader.size.reset();
    if (meta && has_text(meta->category)) return {meta->category, meta->sub_category};
    if (auto embedded = extract_category_from_wav(path, reader); embedded && has_text(embedded->first)) return *embedded;
    const std::string name = unicode::lossy_utf8(support::paths::file_name(path).value_or(""));
    if (auto named = ucs::parse_ucs_filename(name); named && has_text(named->first)) return *named;
    return {"UNSORTED", ""};
}

}  // namespace organizer
