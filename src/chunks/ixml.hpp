#pragma once
// The "iXML" chunk: production, UCS and location fields and one sync point per marker.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace chunks::ixml {

// The document's UTF-8 bytes (LF line ends, no terminator). Never fails.
std::vector<uint8_t> build(const FileMetadata& meta);

// `text` with & < > " ' replaced by their XML entities (the ampersand first). Nothing else changes.
std::string escape_xml(std::string_view text);

}  // namespace chunks::ixml
