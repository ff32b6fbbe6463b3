#pragma once
// The Broadcast Wave "bext" chunk (version 1, loudness fields zero, no coding history).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/records.hpp"

namespace chunks::bext {

inline constexpr size_t body_size = 602;

// The 602-byte body for `meta`. The origination date is `creation_date`'s first 10 bytes, else the
// modification date of `source_path` in local time, else today's local date. Never fails.
std::vector<uint8_t> build(const FileMetadata& meta, const std::optional<std::string>& source_path = std::nullopt);

}  // namespace chunks::bext
