#pragma once
// The "LIST" chunk of list type "adtl": a label (and a note when there is a comment) per cue point.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"

namespace chunks::adtl {

// The LIST body ("adtl" + "labl"/"note" sub-chunks, ids from 1 in list order), empty for no markers.
// The label is the comment when there is one, else the name. Never fails.
std::vector<uint8_t> build(const std::vector<MarkerData>& markers);

// One "labl" or "note" sub-chunk.
struct Text {
    std::string kind;  // "labl" or "note"
    uint32_t cue_id = 0;
    std::string text;
    bool operator==(const Text&) const = default;
};

// The labels and notes of a LIST body of type "adtl", in order; none for another list type.
// Each text is the bytes before its first NUL, invalid UTF-8 replaced. Lenient: other
// sub-chunks and ones too short for a cue point id are passed over, and a size that runs past
// the body keeps the text up to the end and ends the walk. Never fails.
std::vector<Text> read(std::string_view body);

}  // namespace chunks::adtl
