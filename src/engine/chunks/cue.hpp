#pragma once
// The "cue " chunk: one cue point per marker, numbered from 1 in list order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"

namespace chunks::cue {

// The body, empty for no markers. Positions are relative to `timecode_start` (an unreadable start
// counts as 0; an unreadable or earlier marker lands on 0) and keep their low 32 bits. Never fails.
std::vector<uint8_t> build(const std::vector<MarkerData>& markers, uint32_t sample_rate,
                           std::string_view timecode_start, double fps);

// One 24-byte cue point.
struct Point {
    uint32_t id = 0;
    uint32_t position = 0;
    std::string chunk;  // the FourCC of the chunk the point lies in ("data")
    uint32_t chunk_start = 0;
    uint32_t block_start = 0;
    uint32_t sample_offset = 0;
    bool operator==(const Point&) const = default;
};

// The points of a body, in order. Lenient: as many as the count declares and the body holds
// whole (a count past the body's end gives the whole points there are; bytes after the last
// counted point are not looked at). Never fails.
std::vector<Point> read(std::string_view body);

}  // namespace chunks::cue
