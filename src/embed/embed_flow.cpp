// The batch, single and re-embed flows: which file gets which record, and where it is written.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "support/error.hpp"
#include "support/files/dirs.hpp"
#include "support/files/free_name.hpp"
#include "support/files/shown_path.hpp"
#include "support/unicode.hpp"
#include "engine/ucs_filename.hpp"

namespace embed {

namespace files = support::files;
using support::unicode::lossy_utf8;

namespace {

// "{stem}_{n:03}.{ext}": the numbered names of written takes.
std::string padded_name(std::string_view stem, unsigned n, std::string_view ext) {
    char number[16];
    std::snprintf(number, sizeof number, "%03u", n);
    return std::string(stem) + "_" + number + "." + std::string(ext);
}

std::string output_name(const FileMetadata& meta, const std::string& source_name, bool rename_files) {
    if (rename_files)
        if (std::optional<std::string> ucs = build_ucs_filename(meta)) return *ucs;
    return source_name;
}

// Beside the WAV when the name changes, the WAV itself otherwise (the caller decides whether
// that may be replaced).
std::string target_beside(const std::string& wav_path, const std::string& source_name, const std::string& name) {
    if (name == source_name) return wav_path;
    std::string dir = paths::parent(wav_path);
    return paths::join(dir.empty() ? "." : dir, name);
}

// Every path of the settings, before any of them reaches the file system.
void require_os_paths(const EmbedSettings& s) {
    for (const std::string* p : {&s.csv_path, &s.wav_folder})
        paths::require_os_path(*p);
    for (const std::optional<std::string>* p : {&s.output_folder, &s.photos_dir})
        if (*p) paths::require_os_path(**p);
}

std::optional<std::string> run_photos_dir(const EmbedSettings& s) {
    if (s.photos_dir) return files::on_disk(*s.photos_dir, files::Absent::Keep);
    std::string beside_csv = paths::join(paths::parent(files::on_disk(s.csv_path, files::Absent::Keep)), "photos");
    if (paths::is_directory(beside_csv)) return beside_csv;
    return std::nullopt;
}

// A folder of the settings as the interface names it, found again on disk when its name is
// not UTF-8.
std::string folder_on_disk(const std::string& text) { return files::on_disk(text, files::Absent::Keep); }

// The folders a run writes into, each cleared once, before its first write, of the temporary
// files that killed writes left there (a write still running keeps its own).
class Leftovers {
public:
    // `keep`: the name of a source that is to be read from that folder.
    void before_write(const std::string& target, std::string_view keep = {}) {
        std::string dir = paths::parent(target);
        if (dir.empty()) dir.push_back('.');
        if (swept_.insert(dir).second) riff::sweep_temporaries(dir, keep);
    }

private:
    std::unordered_set<std::string> swept_;
};

}  // namespace

std::string dedup_output_path(const std::string& path, UsedPaths& used) {
    paths::require_os_path(path);  // the write would refuse it; nothing is looked up for it
    const files::InUse in_use = [&used](const std::string& p) { return used.contains(support::unicode::to_lower(p)); };
    if (!in_use(path) && !files::occupied(path)) {
        used.insert(support::unicode::to_lower(path));
        return path;
    }
    const std::string name = paths::file_name(path).value_or("");
    const files::SplitName split = files::split_name(name);
    std::string dir = paths::parent(path);
    if (dir.empty()) dir.push_back('.');
    // Names only become taken during a run, so the numbers below the one last handed out for
    // this pattern need no second look.
    const std::string pattern = dir + '\0' + std::string(split.stem) + '\0' + std::string(split.ext);
    uint32_t& next = used.next_number.try_emplace(pattern, 2).first->second;
    const files::Numbering numbering{padded_name, next, max_numbered_name};
    const std::optional<files::FreeName> free = files::free_name(dir, split.stem, split.ext, numbering, in_use);
    if (!free) {
        next = max_numbered_name + 1;
        throw support::Error("No free numbered name for " + path + " (tried up to " +
                             std::to_string(max_numbered_name) + ")");
    }
    next = free->number + 1;
    used.insert(support::unicode::to_lower(free->path));
    return free->path;
}

std::vector<MatchResult> embed_all(const EmbedSettings& settings, const std::vector<FileMetadata>& edited) {
    require_os_paths(settings);
    csv_parser::MetadataMap csv = csv_parser::parse(settings.csv_path);
    // What the user typed before the first run replaces the CSV's row; it adds no rows.
    for (const FileMetadata& meta : edited) {
        auto row = csv.find(support::unicode::to_lower(meta.recorder_filename));
        if (row != csv.end()) row->second = meta;
    }
    const std::string wav_folder = folder_on_disk(settings.wav_folder);
    const std::optional<std::string> output_folder =
        settings.output_folder ? std::optional(folder_on_disk(*settings.output_folder)) : std::nullopt;
    const WavMap wavs = scan_wavs(wav_folder);
    if (output_folder) files::make_dirs(*output_folder);
    const std::optional<std::string> photos = run_photos_dir(settings);

    UsedPaths used;
    Leftovers leftovers;
    EmbeddedList embedded;
    std::vector<MatchResult> results;
    results.reserve(wavs.size());
    // Paths keep the bytes the walk found (the file opened is the file found); results show
    // them as text.
    for (const auto& [key, wav_path] : wavs) {
        const std::string source_name = paths::file_name(wav_path).value_or("");
        auto row = csv.find(key);
        if (row == csv.end()) {
            results.push_back(
                {lossy_utf8(source_name), lossy_utf8(wav_path), 0, false, MatchStatus::no_match(), std::nullopt});
            continue;
        }
        const FileMetadata& meta = row->second;
        const std::string name = output_name(meta, source_name, settings.rename_files);
        try {
            std::string target =
                output_folder ? *output_folder + "/" + name : target_beside(wav_path, source_name, name);
            target = dedup_output_path(target, used);
            leftovers.before_write(target);
            // Never over a file that another program created after the name was chosen.
            embed_single_file(wav_path, meta, target, photos, settings.fps, settings.metadata_strategy,
                              riff::WriteOptions{.no_replace = true});
            results.push_back(
                {lossy_utf8(name), lossy_utf8(target), meta.markers.size(), true, MatchStatus::embedded(), key});
            // The import CSV names the file as written, numbered or not.
            embedded.emplace_back(lossy_utf8(paths::file_name(target).value_or(name)), meta);
        } catch (const support::Error& e) {
            results.push_back({lossy_utf8(source_name), lossy_utf8(wav_path), meta.markers.size(), true,
                               MatchStatus::failed(e.what()), key});
        }
    }

    write_soundminer_csv(output_folder ? *output_folder : wav_folder, settings.session_name, embedded);
    sort_by_filename(results);
    return results;
}

MatchResult embed_single(const EmbedSettings& settings, const std::string& filename) {
    require_os_paths(settings);
    paths::require_os_path(filename);
    const csv_parser::MetadataMap csv = csv_parser::parse(settings.csv_path);
    const std::string key = support::unicode::to_lower(filename);
    auto row = csv.find(key);
    if (row == csv.end()) throw support::Error("No CSV entry for: " + filename);
    const WavMap wavs = scan_wavs(folder_on_disk(settings.wav_folder));
    auto wav = wavs.find(key);
    if (wav == wavs.end()) throw support::Error("WAV not found: " + filename);

    const FileMetadata& meta = row->second;
    const std::string name = output_name(meta, filename, settings.rename_files);
    std::string target;
    if (settings.output_folder) {
        const std::string output_folder = folder_on_disk(*settings.output_folder);
        files::make_dirs(output_folder);
        target = output_folder + "/" + name;
    } else {
        target = target_beside(wav->second, filename, name);
    }
    Leftovers().before_write(target);
    // The single embed may replace its target, the source itself included.
    embed_single_file(wav->second, meta, target, run_photos_dir(settings), settings.fps, settings.metadata_strategy);
    return {name, lossy_utf8(target), meta.markers.size(), true, MatchStatus::embedded(), key};
}

ReEmbedResult re_embed_single(const std::string& wav_text, const FileMetadata& meta,
                              const std::optional<std::string>& photos_text, double fps, MetadataStrategy strategy,
                              bool rename_files) {
    paths::require_os_path(wav_text);
    if (photos_text) paths::require_os_path(*photos_text);
    // The take as the match list shows it: found again on disk when its name is not UTF-8,
    // and refused when that text could name more than one file.
    const std::string wav_path = files::on_disk(wav_text);
    const std::optional<std::string> photos_dir =
        photos_text ? std::optional(folder_on_disk(*photos_text)) : std::nullopt;
    const std::string source_name = paths::file_name(wav_path).value_or("");
    const std::string name = output_name(meta, source_name, rename_files);
    UsedPaths used{support::unicode::to_lower(wav_path)};
    const std::string chosen = dedup_output_path(target_beside(wav_path, source_name, name), used);
    Leftovers().before_write(chosen, source_name);

    // The source goes only once the new file and its name are on stable storage, the file
    // reads back with all of the source's audio, and the source is still the file that was read
    // (another window may have moved it meanwhile).
    const EmbedReport report = embed_single_file(wav_path, meta, chosen, photos_dir, fps, strategy,
                                                 riff::WriteOptions{.durable = true, .no_replace = true});
    uint64_t data_chunks = 0, audio_bytes = 0;
    for (const auto& c : riff::read_riff(chosen))
        if (c.is("data")) {
            ++data_chunks;
            audio_bytes += c.data.size();
        }
    if (data_chunks != report.data_chunks || audio_bytes != report.audio_bytes)
        throw support::Error("The new file " + lossy_utf8(chosen) + " does not hold all the audio of " + wav_text +
                             "; the source is kept");
    struct stat st {};
    if (chosen != wav_path && ::lstat(wav_path.c_str(), &st) == 0 && uint64_t(st.st_dev) == report.source_device &&
        uint64_t(st.st_ino) == report.source_inode)
        (void)::unlink(wav_path.c_str());
    return {lossy_utf8(paths::file_name(chosen).value_or("")), lossy_utf8(chosen)};
}

}  // namespace embed
