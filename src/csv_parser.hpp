#pragma once
// The session CSV export of the mobile recorder -> FileMetadata records keyed by the
// lower-cased recorder file name.
#include <map>
#include <string>
#include <vector>

#include "lib/records.hpp"

namespace csv_parser {

using MetadataMap = std::map<std::string, FileMetadata>;

// Parses the CSV file at `path`; throws support::Error with the parser's message.
MetadataMap parse(const std::string& path);

// The markers cell of one row -> markers in order of appearance; never fails.
std::vector<MarkerData> parse_markers(std::string_view text);

// The command parse_csv: every record of the map, in the map's order.
std::vector<FileMetadata> parse_csv(const std::string& path);

}  // namespace csv_parser
