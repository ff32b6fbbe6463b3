#pragma once
// The RIFF "LIST" chunk of list type "INFO": up to nine text tags of one take.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/records.hpp"

namespace chunks::info {

// The LIST body ("INFO" + sub-chunks), or empty when only the "ISFT" tag would be written. Never fails.
std::vector<uint8_t> build(const FileMetadata& meta);

// One sub-chunk: id, size (text length + 1), text, NUL, pad byte when the size is odd; empty for an empty text.
std::vector<uint8_t> info_sub(std::string_view id, std::string_view text);

// The tags of an INFO list body ("INFO" + sub-chunks), in order: each tag's FourCC and its
// text (invalid UTF-8 replaced, NULs stripped from both ends, then trimmed). Lenient: a size
// that runs past the body keeps the text up to the end and ends the walk. Never fails.
std::vector<std::pair<std::string, std::string>> read(std::string_view body);

}  // namespace chunks::info
