#pragma once
// The RIFF "LIST" chunk of list type "INFO": up to nine text tags of one take.
#include <cstdint>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace chunks::info {

// The LIST body ("INFO" + sub-chunks), or empty when only the "ISFT" tag would be written. Never fails.
std::vector<uint8_t> build(const FileMetadata& meta);

// One sub-chunk: id, size (text length + 1), text, NUL, pad byte when the size is odd; empty for an empty text.
std::vector<uint8_t> info_sub(std::string_view id, std::string_view text);

}  // namespace chunks::info
