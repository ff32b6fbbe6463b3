/*
 * Converts markers to a cue chunk body and back. build reads each marker's timecode as a sample
 * count and makes it relative to the take's start. It writes a 4-byte count, then one 24-byte
 * point per marker. read walks the same layout but trusts the count only as far as the body holds
 * whole points.
 */
#include "engine/chunks/cue.hpp"

#include <algorithm>

#include "engine/bytes.hpp"
#include "support/error.hpp"
#include "engine/timecode.hpp"

namespace chunks::cue {
namespace {

using bytes::append_u32;

// An unreadable timecode counts as sample 0.
uint64_t samples_or_zero(std::string_view tc, uint32_t sample_rate, double fps) {
    // Only support::Error is caught; any other exception from the conversion passes through.
    try {
        return timecode::tc_to_samples(tc, sample_rate, fps);
    } catch (const support::Error&) {
        return 0;
    }
}

}  // namespace

std::vector<uint8_t> build(const std::vector<MarkerData>& markers, uint32_t sample_rate,
                           std::string_view timecode_start, double fps) {
    std::vector<uint8_t> body;
    if (markers.empty()) return body;
    body.reserve(4 + 24 * markers.size());
    const uint64_t start = samples_or_zero(timecode_start, sample_rate, fps);
    append_u32(body, static_cast<uint32_t>(markers.size()));
    uint32_t id = 1;
    for (const auto& m : markers) {
        const uint64_t absolute = samples_or_zero(m.timecode, sample_rate, fps);
        // Example: a start at sample 172,800,000 and a marker at 172,848,000 give 48,000. A marker
        // at or before the start gives 0.
        const auto position = static_cast<uint32_t>(absolute > start ? absolute - start : 0);  // low 32 bits
        append_u32(body, id++);
        append_u32(body, position);
        bytes::append_fourcc(body, "data");
        append_u32(body, 0);  // ChunkStart
        append_u32(body, 0);  // BlockStart
        append_u32(body, position);
    }
    return body;
}

std::vector<Point> read(std::string_view body) {
    std::vector<Point> points;
    if (body.size() < 4) return points;
    // Example: a 54-byte body holds (54 - 4) / 24 = 2 whole points, so a declared count of 5
    // yields 2 points.
    const size_t whole = (body.size() - 4) / 24;
    const size_t count = std::min<size_t>(bytes::get_u32(body, 0), whole);
    points.reserve(count);
    for (size_t at = 4; points.size() < count; at += 24)
        points.push_back(Point{
            .id = bytes::get_u32(body, at),
            .position = bytes::get_u32(body, at + 4),
            .chunk = std::string(body.substr(at + 8, 4)),
            .chunk_start = bytes::get_u32(body, at + 12),
            .block_start = bytes::get_u32(body, at + 16),
            .sample_offset = bytes::get_u32(body, at + 20),
        });
    return points;
}

}  // namespace chunks::cue
