#pragma once
// Timecode text "HH:MM:SS:FF" to a sample position.
#include <cstdint>
#include <string_view>

namespace timecode {

// Sample position of `tc` at `sample_rate` Hz and `fps` frames per second:
// sample_rate × (frames ÷ fps + whole seconds) in doubles, truncated and saturated to 0 … 2^64−1.
// No range checks, no drop-frame. Throws support::Error with "Invalid timecode format: {tc}",
// "Invalid hours: {part}", "Invalid minutes: {part}", "Invalid seconds: {part}" or "Invalid frames: {part}".
uint64_t tc_to_samples(std::string_view tc, uint32_t sample_rate, double fps);

}  // namespace timecode
