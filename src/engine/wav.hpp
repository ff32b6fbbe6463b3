#pragma once
// The WAVE chunk list: which chunks a file must hold, and the list a take's metadata makes of
// a source's list under a strategy (fmt, metadata block, data, artwork, foreign chunks).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"
#include "engine/riff.hpp"

namespace wav {

using Chunks = std::vector<riff::RiffChunk>;

// The file name's extension (after the last dot, not a leading one: ".wav" alone has none),
// ASCII-lowered, is "wav".
bool has_wav_extension(std::string_view file_name);

// An ID3 tag, under either id that files use ("id3 " or "ID3 ").
bool is_id3(const riff::RiffChunk& c);
// A "LIST" whose body begins with the list type `type`.
bool is_list_of(const riff::RiffChunk& c, std::string_view type);

// The sample rate of the first "fmt " whose body holds one (8 bytes or more).
// Throws support::Error "No fmt chunk found".
uint32_t sample_rate(const Chunks& chunks);

// The audio of a list: how many "data" chunks, and their bodies' bytes together.
struct Audio {
    uint64_t data_chunks = 0;
    uint64_t bytes = 0;
};
Audio audio(const Chunks& chunks);

// What a take brings besides its record. Each is asked for only when the strategy builds the
// chunk it feeds, so a kept chunk costs no file read.
struct TakeInputs {
    double fps = 0;
    std::function<std::string()> fallback_date;                  // the bext date when the record has none
    std::function<std::optional<std::vector<uint8_t>>()> cover;  // the cover photo's bytes, none for no artwork
    // (an unset function gives no date, no artwork)
};

// The list `old` becomes with `meta` under `strategy`: every "fmt ", the strategy's metadata
// block (new chunks built from `meta`, or old ones kept), every "data", the artwork, then every
// chunk of an id not named here; each group in file order. A kept chunk keeps its id and body
// (a view stays a view). Throws support::Error "No fmt chunk found" or "No data chunk" (in that
// order, before anything is built).
Chunks embed_chunks(const Chunks& old, const FileMetadata& meta, MetadataStrategy strategy, const TakeInputs& take);

}  // namespace wav
