#pragma once
// The "LIST" chunk of list type "adtl": a label (and a note when there is a comment) per cue point.
#include <cstdint>
#include <vector>

#include "engine/records.hpp"

namespace chunks::adtl {

// The LIST body ("adtl" + "labl"/"note" sub-chunks, ids from 1 in list order), empty for no markers.
// The label is the comment when there is one, else the name. Never fails.
std::vector<uint8_t> build(const std::vector<MarkerData>& markers);

}  // namespace chunks::adtl
