#pragma once
// The Broadcast Wave "bext" chunk (version 1, loudness fields zero, no coding history).
#include <cstdint>
#include <string>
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

// The fields build writes, as a body holds them.
struct Fields {
    std::string description;
    std::string originator;
    std::string originator_reference;
    std::string origination_date;
    std::string origination_time;
    uint64_t time_reference = 0;
    uint16_t version = 0;
    bool operator==(const Fields&) const = default;
};

// The fields of a body. Each text is the field's bytes before its first NUL, invalid UTF-8
// replaced. Lenient: a body that ends inside a field gives what it holds of it, and the fields
// past its end read empty (or 0); bytes after the version are not looked at. Never fails.
Fields read(std::string_view body);

}  // namespace chunks::bext
