#pragma once
// The Broadcast Wave "bext" chunk (version 1, loudness fields zero, no coding history).
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/records.hpp"

namespace chunks::bext {

inline constexpr size_t body_size = 602;

// Where each field of the body lies, and how wide it is.
struct Field {
    size_t offset;
    size_t width;
};
inline constexpr Field description{0, 256};
inline constexpr Field originator{256, 32};
inline constexpr Field originator_reference{288, 32};
inline constexpr Field origination_date{320, 10};
inline constexpr Field origination_time{330, 8};
inline constexpr Field time_reference{338, 8};
inline constexpr Field version{346, 2};

// The 602-byte body for `meta`. The origination date is `creation_date`'s first 10 bytes,
// else `fallback_date` (the caller's choice: the source's modification date, or today).
std::vector<uint8_t> build(const FileMetadata& meta, std::string_view fallback_date);

}  // namespace chunks::bext
