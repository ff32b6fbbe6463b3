#pragma once
// The "iXML" chunk: production, UCS and location fields and one sync point per marker.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"

namespace chunks::ixml {

// The document's UTF-8 bytes (LF line ends, no terminator). Never fails.
std::vector<uint8_t> build(const FileMetadata& meta);

// `text` with & < > " ' replaced by their XML entities (the ampersand first). Nothing else changes.
std::string escape_xml(std::string_view text);

// The text between the first "<{name}>" of `doc` and the first "</{name}>" after it, as it
// stands (searched, not parsed: entities stay undecoded); none when either tag is missing.
std::optional<std::string_view> read_element(std::string_view doc, std::string_view name);

}  // namespace chunks::ixml
