#pragma once
// Embedding: matching WAV files to metadata rows, writing the metadata chunks into them under a
// strategy, the batch / single / re-embed flows, the Soundminer import CSV, waveform peaks and
// photos as data URLs. Every failure is thrown as support::Error with its message.
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/csv_parser.hpp"
#include "engine/records.hpp"
#include "engine/riff.hpp"
#include "support/json/json.hpp"

namespace embed {

// Lower-cased file name (as text) -> full path of every WAV in a folder tree, as found on disk
// (bytes that need not be UTF-8: the file that is opened again; shown as text in results).
using WavMap = std::unordered_map<std::string, std::string>;
// Lower-cased candidate output paths already taken in one run, and for every name pattern
// the number below which all numbered names are known to be taken, so that a run hands out
// numbers in one pass instead of testing 002, 003, ... again for every take.
struct UsedPaths {
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, uint32_t> next_number;

    UsedPaths() = default;
    UsedPaths(std::initializer_list<std::string> paths) : taken(paths) {}
    bool contains(const std::string& lower_path) const { return taken.contains(lower_path); }
    void insert(std::string lower_path) { taken.insert(std::move(lower_path)); }
};

// Highest number dedup_output_path tries before it gives up with an error.
inline constexpr uint32_t max_numbered_name = 99999;

struct ReEmbedResult {
    std::string filename;  // last component of the path written
    std::string wav_path;  // the path written
    bool operator==(const ReEmbedResult&) const = default;
};

struct WaveformData {
    std::vector<float> peaks;  // always 200, the largest scaled to 1.0
    uint32_t sample_rate = 0;
    uint64_t total_samples = 0;
};

support::json::Value to_json(const ReEmbedResult& r);
support::json::Value to_json(const WaveformData& w);

// ---- scan and match ----

// Walks `folder` (following directory links, never re-entering a directory it is inside) and
// keys every *.wav by its Unicode-lower-cased name; a later duplicate replaces an earlier one.
// Never fails: what cannot be listed contributes nothing.
WavMap scan_wavs(const std::string& folder);
// The match list of the tree as compact JSON text, written straight from the walk (the command's
// answer): one MatchResult per WAV (Ready with its row, or NoMatch), sorted by filename bytes.
// read_counts gives the CSV's marker counts; it runs beside the walk, and its error is thrown
// before any of the walk's. Both lists throw "Cannot read the WAV folder {}: {os error}" when the
// folder itself cannot be listed; a take with a row whose sizes do not account for its bytes
// shows riff::size_problem's error.
std::string scan_and_match_json(const std::function<csv_parser::MarkerCounts()>& read_counts,
                                const std::string& wav_folder);
// Every WAV of the tree as Ready with has_metadata and csv_key = its key, sorted by filename bytes
// (or with riff::size_problem's error).
std::string scan_wav_only_json(const std::string& wav_folder);

// ---- one file ----

// The photo `name` in `photos_dir`, by its own relative path, by its last component, or by
// its last component in a direct sub-folder; none when not an existing regular file.
std::optional<std::string> resolve_photo_path(const std::string& photos_dir, const std::string& name);

// The local date ("YYYY-MM-DD") `path` was last modified, else today's: the origination date
// of a take whose record has no creation date.
std::string file_date_or_today(const std::string& path);

// What embed_single_file read: which file the source was, and the audio it held (which the
// output now holds too).
struct EmbedReport {
    uint64_t source_device = 0;
    uint64_t source_inode = 0;
    uint64_t data_chunks = 0;
    uint64_t audio_bytes = 0;  // of every "data" body together
};

// Reads `source`, rebuilds its chunk list from `meta` (wav::embed_chunks, with the photo and the
// source's modification date as the take's inputs) and writes it to `output` through a
// temporary file, with the source's permission bits unless `options` names others.
// Throws the reader's error, "No fmt chunk found", "No data chunk", or the writer's error;
// nothing is written then.
EmbedReport embed_single_file(const std::string& source, const FileMetadata& meta, const std::string& output,
                              const std::optional<std::string>& photos_dir, double fps,
                              MetadataStrategy strategy, riff::WriteOptions options = {});

// ---- batch, single, re-embed ----
// Each clears a folder it writes into, once per run and before its first write there, of the
// temporaries that killed writes left (riff::sweep_temporaries).

// The first of `path`, "{stem}_{002..}.{ext}" beside it, that is neither in `used`
// (lower-cased) nor existing; adds it to `used`. Throws "No free numbered name for {path}
// (tried up to {max_numbered_name})" rather than search on.
std::string dedup_output_path(const std::string& path, UsedPaths& used);

// Embeds every WAV of the tree that has a CSV row, never over an existing file, then writes
// the Soundminer import CSV. Throws only when the run cannot start (CSV, output folder).
// A record of `edited` takes the place of the CSV row of the same recorder file name.
std::vector<MatchResult> embed_all(const EmbedSettings& settings, const std::vector<FileMetadata>& edited = {});
// Embeds the one WAV named `filename`, replacing the target. Throws the parser's error,
// "No CSV entry for: {}", "WAV not found: {}", or the embed's error.
MatchResult embed_single(const EmbedSettings& settings, const std::string& filename);
// Embeds `meta` into a new free path beside `wav_path`, then deletes the source once the new
// file is durably in place and read back whole (and only when the source is still the file
// that was read). Throws the embed's error; the source is kept then. `wav_path` and
// `photos_dir` are texts as the match list shows them: a name that is not UTF-8 is found again
// on disk, and a text that several files show is refused (support::files::on_disk).
ReEmbedResult re_embed_single(const std::string& wav_path, const FileMetadata& meta,
                              const std::optional<std::string>& photos_dir, double fps,
                              MetadataStrategy strategy, bool rename_files);

// ---- Soundminer import CSV ----

// Pairs (output name, record) of the files a batch embedded, in embedding order.
using EmbeddedList = std::vector<std::pair<std::string, FileMetadata>>;

// "soundminer_import_{cleaned}.csv", or "soundminer_import.csv" for no or an empty name.
std::string soundminer_file_name(const std::optional<std::string>& session_name);
// Header line and one quoted row per pair (inner double quotes doubled).
std::string soundminer_csv(const EmbeddedList& embedded);
// Writes the CSV into `folder` when `embedded` is not empty; a failure is only a warning line.
void write_soundminer_csv(const std::string& folder, const std::optional<std::string>& session_name,
                          const EmbeddedList& embedded);

// ---- detail view ----

// 200 peaks of the first channel, with sample rate and frame count; reads the audio once,
// sequentially. Throws the reader's error, "No fmt chunk found", "No data chunk", or
// support::files::on_disk's (the path is a text as the match list shows it).
WaveformData get_waveform(const std::string& wav_path);
// "data:image/jpeg;base64,..." of the photo. Throws "Could not find photo '{}' in '{}'" or
// "Could not read photo: {}".
std::string read_photo(const std::string& photos_dir, const std::string& filename);

}  // namespace embed
