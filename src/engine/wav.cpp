/*
 * Checks file names for a .wav extension and reads the sample rate and data totals from a chunk
 * list. It also rebuilds a list for embedding: fmt, then a metadata block that the strategy either
 * builds from the record or copies from the source, then data, artwork and every unrecognised
 * chunk, each copied in source order.
 */
#include "engine/wav.hpp"

#include <cstring>

#include "engine/bytes.hpp"
#include "engine/chunks/adtl.hpp"
#include "engine/chunks/bext.hpp"
#include "engine/chunks/cue.hpp"
#include "engine/chunks/id3_artwork.hpp"
#include "engine/chunks/info.hpp"
#include "engine/chunks/ixml.hpp"
#include "support/error.hpp"

namespace wav {

bool has_wav_extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    // A dot at position 0 marks a hidden name, not an extension: ".wav" gives false, while "a.WAV"
    // gives true.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    // Only ASCII letters are lowered; every other byte is compared as it is.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(ext[0]) == 'w' && lower(ext[1]) == 'a' && lower(ext[2]) == 'v';
}

namespace {

using riff::RiffChunk;

bool is_known(const RiffChunk& c) {
    // These ids are placed by their own steps, so only chunks that fail this test are copied at
    // the end.
    return c.is("fmt ") || c.is("data") || c.is("bext") || c.is("iXML") || c.is("LIST") || c.is("cue ") || is_id3(c);
}

bool has(const Chunks& chunks, std::string_view id) {
    for (const auto& c : chunks)
        if (c.is(id)) return true;
    return false;
}

template <typename Pred>
void copy_if(const Chunks& from, Chunks& to, Pred&& keep) {
    for (const auto& c : from)
        if (keep(c)) to.push_back(c);
}

void copy_all(const Chunks& from, Chunks& to, std::string_view id) {
    copy_if(from, to, [id](const RiffChunk& c) { return c.is(id); });
}

void add_if_not_empty(Chunks& to, std::string_view id, std::vector<uint8_t> body) {
    if (!body.empty()) to.emplace_back(id, riff::ChunkData(std::move(body)));
}

// The new "cue " and adtl "LIST" from the record's markers (both empty without markers).
void add_new_markers(Chunks& to, const FileMetadata& meta, uint32_t sample_rate, double fps) {
    std::vector<uint8_t> cue = chunks::cue::build(meta.markers, sample_rate, meta.timecode_start, fps);
    // Without a cue no adtl list is built either, so new labels never appear without their cue.
    if (cue.empty()) return;
    to.emplace_back("cue ", riff::ChunkData(std::move(cue)));
    add_if_not_empty(to, "LIST", chunks::adtl::build(meta.markers));
}

// The metadata block: bext, iXML, INFO, then the markers. AppendOnly keeps each kind the source
// has; the markers alone differ between Replace and Merge.
void add_metadata(const Chunks& old, Chunks& out, const FileMetadata& meta, MetadataStrategy strategy,
                  uint32_t sample_rate, const TakeInputs& take) {
    const bool append_only = strategy == MetadataStrategy::AppendOnly;
    if (append_only && has(old, "bext")) {
        copy_all(old, out, "bext");
    } else {
        // fallback_date is called only when the record has no date and the function is set;
        // otherwise the builder gets an empty date.
        const bool needs_date = meta.creation_date.empty() && take.fallback_date;
        out.emplace_back("bext", riff::ChunkData(chunks::bext::build(meta, needs_date ? take.fallback_date() : "")));
    }

    if (append_only && has(old, "iXML"))
        copy_all(old, out, "iXML");
    else
        out.emplace_back("iXML", riff::ChunkData(chunks::ixml::build(meta)));

    // Any source LIST counts here, adtl lists included, so AppendOnly copies the old label list
    // along with INFO.
    if (append_only && has(old, "LIST"))
        copy_all(old, out, "LIST");
    else
        add_if_not_empty(out, "LIST", chunks::info::build(meta));

    const bool has_cue = has(old, "cue ");
    switch (strategy) {
        case MetadataStrategy::Replace:
            add_new_markers(out, meta, sample_rate, take.fps);
            break;
        case MetadataStrategy::Merge:
            // Under Merge, new markers replace the old ones. With none, an old cue and its adtl
            // lists are carried over, and with neither, no cue is written.
            if (!meta.markers.empty()) {
                add_new_markers(out, meta, sample_rate, take.fps);
            } else if (has_cue) {
                copy_all(old, out, "cue ");
                copy_if(old, out, [](const RiffChunk& c) { return is_list_of(c, "adtl"); });
            }
            break;
        case MetadataStrategy::AppendOnly:
            // AppendOnly keeps an existing cue over the record's markers and builds new markers
            // only when the source has no cue.
            if (has_cue)
                copy_all(old, out, "cue ");
            else if (!meta.markers.empty())
                add_new_markers(out, meta, sample_rate, take.fps);
            break;
    }
}

// A new tag unless AppendOnly finds one in the source, which is then kept under its own id.
void add_artwork(const Chunks& old, Chunks& out, MetadataStrategy strategy, const TakeInputs& take) {
    bool has_id3 = false;
    for (const auto& c : old) has_id3 = has_id3 || is_id3(c);
    if (strategy == MetadataStrategy::AppendOnly && has_id3) {
        copy_if(old, out, is_id3);
        return;
    }
    // cover is called only after the AppendOnly check, so kept artwork never costs a read of the
    // photo.
    std::optional<std::vector<uint8_t>> image = take.cover ? take.cover() : std::nullopt;
    if (image) add_if_not_empty(out, "id3 ", chunks::id3_artwork::build(*image));
}

}  // namespace

bool is_id3(const RiffChunk& c) { return c.is("id3 ") || c.is("ID3 "); }

bool is_list_of(const RiffChunk& c, std::string_view type) {
    // The list type is the first four bytes of the body, and a type of any other length never
    // matches.
    if (!c.is("LIST") || c.data.size() < 4 || type.size() != 4) return false;
    char head[4];
    c.data.read(0, head, 4);
    return std::memcmp(head, type.data(), 4) == 0;
}

uint32_t sample_rate(const Chunks& chunks) {
    for (const auto& c : chunks)
        if (c.is("fmt ") && c.data.size() >= 8) {
            uint8_t rate[4];
            c.data.read(4, rate, 4);
            return chunks::bytes::get_u32(rate);
        }
    throw support::Error("No fmt chunk found");
}

Audio audio(const Chunks& chunks) {
    Audio a;
    for (const auto& c : chunks)
        if (c.is("data")) {
            ++a.data_chunks;
            a.bytes += c.data.size();
        }
    return a;
}

Chunks embed_chunks(const Chunks& old, const FileMetadata& meta, MetadataStrategy strategy, const TakeInputs& take) {
    // This runs first so that a missing fmt is reported before a missing data chunk.
    const uint32_t rate = sample_rate(old);
    // Without audio the new file would replace (or, on a re-embed, outlive) the recording: a RIFF
    // size that ends before the "data" chunk hides it from the reader. Refuse rather than lose it.
    if (!has(old, "data")) throw support::Error("No data chunk");

    Chunks out;
    // Leaves room beyond the copies for the chunks built here.
    out.reserve(old.size() + 8);
    // fmt goes first and data after the metadata block; foreign chunks always come last.
    copy_all(old, out, "fmt ");
    add_metadata(old, out, meta, strategy, rate, take);
    copy_all(old, out, "data");
    add_artwork(old, out, strategy, take);
    copy_if(old, out, [](const RiffChunk& c) { return !is_known(c); });
    return out;
}

}  // namespace wav
