#pragma once
// The "cue " chunk: one cue point per marker, numbered from 1 in list order.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/records.hpp"

namespace chunks::cue {

// The body, empty for no markers. Positions are relative to `timecode_start` (an unreadable start
// counts as 0; an unreadable or earlier marker lands on 0) and keep their low 32 bits. Never fails.
std::vector<uint8_t> build(const std::vector<MarkerData>& markers, uint32_t sample_rate,
                           std::string_view timecode_start, double fps);

}  // namespace chunks::cue
