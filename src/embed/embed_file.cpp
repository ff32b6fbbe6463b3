// Embedding one file: the take's inputs to the new chunk list, and finding its photo.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "engine/wav.hpp"
#include "support/error.hpp"
#include "support/unicode.hpp"

namespace embed {

namespace {

// The photo's bytes when the record names one that can be read; none otherwise (an unreadable
// photo only means no artwork).
std::optional<std::vector<uint8_t>> cover_photo(const FileMetadata& meta,
                                                const std::optional<std::string>& photos_dir) {
    if (meta.photo_filename.empty() || !photos_dir) return std::nullopt;
    std::optional<std::string> path = resolve_photo_path(*photos_dir, meta.photo_filename);
    if (!path) return std::nullopt;
    try {
        const std::string bytes = paths::read_whole_file(*path);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    } catch (const support::Error&) {
        return std::nullopt;
    }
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
    const wav::Chunks old = riff::read_riff(source, &file);
    const wav::TakeInputs take{
        .fps = fps,
        .fallback_date = [&source] { return file_date_or_today(source); },
        .cover = [&] { return cover_photo(meta, photos_dir); },
    };
    const wav::Chunks out = wav::embed_chunks(old, meta, strategy, take);

    // The new file keeps the source's permission bits (a re-embed replaces the source).
    if (!options.mode) options.mode = file->mode();
    riff::write_riff(output, out, options);

    const wav::Audio audio = wav::audio(old);
    return EmbedReport{file->device(), file->inode(), audio.data_chunks, audio.bytes};
}

}  // namespace embed
