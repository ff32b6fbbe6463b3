// Embedding one file: the new chunk list under a strategy, and finding the take's photo.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "engine/chunks/adtl.hpp"
#include "engine/chunks/bext.hpp"
#include "engine/bytes.hpp"
#include "engine/chunks/cue.hpp"
#include "engine/chunks/id3_artwork.hpp"
#include "engine/chunks/info.hpp"
#include "engine/chunks/ixml.hpp"
#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "support/error.hpp"
#include "support/unicode.hpp"

namespace embed {

namespace {

using riff::RiffChunk;
using Chunks = std::vector<RiffChunk>;

bool is_id3(const RiffChunk& c) { return c.is("id3 ") || c.is("ID3 "); }

bool is_known(const RiffChunk& c) {
    return c.is("fmt ") || c.is("data") || c.is("bext") || c.is("iXML") || c.is("LIST") || c.is("cue ") || is_id3(c);
}

bool is_adtl_list(const RiffChunk& c) {
    if (!c.is("LIST") || c.data.size() < 4) return false;
    char type[4];
    c.data.read(0, type, 4);
    return std::memcmp(type, "adtl", 4) == 0;
}

void copy_all(const Chunks& from, Chunks& to, std::string_view id) {
    for (const auto& c : from)
        if (c.is(id)) to.push_back(c);
}

void add_if_not_empty(Chunks& to, std::string_view id, std::vector<uint8_t> body) {
    if (!body.empty()) to.emplace_back(id, riff::ChunkData(std::move(body)));
}

// The new "cue " and adtl "LIST" from the record's markers (both empty without markers).
void add_new_markers(Chunks& to, const FileMetadata& meta, uint32_t sample_rate, double fps) {
    std::vector<uint8_t> cue = chunks::cue::build(meta.markers, sample_rate, meta.timecode_start, fps);
    if (cue.empty()) return;
    to.emplace_back("cue ", riff::ChunkData(std::move(cue)));
    add_if_not_empty(to, "LIST", chunks::adtl::build(meta.markers));
}

std::optional<RiffChunk> new_artwork(const FileMetadata& meta, const std::optional<std::string>& photos_dir) {
    if (meta.photo_filename.empty() || !photos_dir) return std::nullopt;
    std::optional<std::string> path = resolve_photo_path(*photos_dir, meta.photo_filename);
    if (!path) return std::nullopt;
    std::string bytes;
    try {
        bytes = paths::read_whole_file(*path);
    } catch (const support::Error&) {
        return std::nullopt;  // an unreadable photo only means no artwork
    }
    std::vector<uint8_t> tag = chunks::id3_artwork::build(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    if (tag.empty()) return std::nullopt;
    return RiffChunk("id3 ", riff::ChunkData(std::move(tag)));
}

}  // namespace

std::optional<std::string> resolve_photo_path(const std::string& photos_dir, const std::string& name) {
    if (support::unicode::trim(name).empty()) return std::nullopt;
    // A NUL would cut the path short: such a photo names no file.
    if (photos_dir.find('\0') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
    std::string direct = paths::join(photos_dir, name);
    if (paths::is_regular_file(direct)) return direct;

    std::optional<std::string> last = paths::file_name(name);
    if (!last) return std::nullopt;
    std::string flat = paths::join(photos_dir, *last);
    if (paths::is_regular_file(flat)) return flat;

    DIR* dir = ::opendir(photos_dir.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string sub = paths::join(photos_dir, e->d_name);
        if (!paths::is_directory(sub)) continue;
        std::string candidate = paths::join(sub, *last);
        if (paths::is_regular_file(candidate)) {
            found = std::move(candidate);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string file_date_or_today(const std::string& path) {
    struct stat st {};
    const time_t t = ::stat(path.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return {};
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf, n);
}

EmbedReport embed_single_file(const std::string& source, const FileMetadata& meta, const std::string& output,
                              const std::optional<std::string>& photos_dir, double fps, MetadataStrategy strategy,
                              riff::WriteOptions options) {
    // Large bodies (the audio) stay views of the source and are copied by the writer.
    std::shared_ptr<riff::SourceFile> file;
    const Chunks old = riff::read_riff(source, &file);

    const RiffChunk* rate_fmt = nullptr;
    for (const auto& c : old)
        if (c.is("fmt ") && c.data.size() >= 8) {
            rate_fmt = &c;
            break;
        }
    if (!rate_fmt) throw support::Error("No fmt chunk found");
    // Without audio the new file would replace (or, on a re-embed, outlive) the recording: a RIFF
    // size that ends before the "data" chunk hides it from the reader. Refuse rather than lose it.
    bool has_data = false;
    for (const auto& c : old) has_data = has_data || c.is("data");
    if (!has_data) throw support::Error("No data chunk");
    uint8_t rate_bytes[4];
    rate_fmt->data.read(4, rate_bytes, 4);
    const uint32_t sample_rate = chunks::bytes::get_u32(rate_bytes);

    auto has = [&](std::string_view id) {
        for (const auto& c : old)
            if (c.is(id)) return true;
        return false;
    };
    const bool has_bext = has("bext"), has_ixml = has("iXML"), has_list = has("LIST"), has_cue = has("cue ");
    bool has_id3 = false;
    for (const auto& c : old) has_id3 = has_id3 || is_id3(c);

    const bool append_only = strategy == MetadataStrategy::AppendOnly;
    Chunks out;
    out.reserve(old.size() + 8);

    copy_all(old, out, "fmt ");

    if (append_only && has_bext)
        copy_all(old, out, "bext");
    else
        out.emplace_back("bext", riff::ChunkData(chunks::bext::build(meta, meta.creation_date.empty() ? file_date_or_today(source) : std::string())));

    if (append_only && has_ixml)
        copy_all(old, out, "iXML");
    else
        out.emplace_back("iXML", riff::ChunkData(chunks::ixml::build(meta)));

    if (append_only && has_list)
        copy_all(old, out, "LIST");
    else
        add_if_not_empty(out, "LIST", chunks::info::build(meta));

    switch (strategy) {
        case MetadataStrategy::Replace:
            add_new_markers(out, meta, sample_rate, fps);
            break;
        case MetadataStrategy::Merge:
            if (!meta.markers.empty()) {
                add_new_markers(out, meta, sample_rate, fps);
            } else if (has_cue) {
                copy_all(old, out, "cue ");
                for (const auto& c : old)
                    if (is_adtl_list(c)) out.push_back(c);
            }
            break;
        case MetadataStrategy::AppendOnly:
            if (has_cue)
                copy_all(old, out, "cue ");
            else if (!meta.markers.empty())
                add_new_markers(out, meta, sample_rate, fps);
            break;
    }

    copy_all(old, out, "data");

    if (!append_only || !has_id3) {
        if (auto art = new_artwork(meta, photos_dir)) out.push_back(std::move(*art));
    } else {
        for (const auto& c : old)
            if (is_id3(c)) out.push_back(c);
    }

    for (const auto& c : old)
        if (!is_known(c)) out.push_back(c);

    // The new file keeps the source's permission bits (a re-embed replaces the source).
    if (!options.mode) options.mode = file->mode();
    riff::write_riff(output, out, options);

    EmbedReport report{file->device(), file->inode(), 0, 0};
    for (const auto& c : old)
        if (c.is("data")) {
            ++report.data_chunks;
            report.audio_bytes += c.data.size();
        }
    return report;
}

}  // namespace embed
