#pragma once
// The session CSV export of the mobile recorder -> FileMetadata records keyed by the
// lower-cased recorder file name.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"
#include "support/text_map.hpp"

namespace csv_parser {

// Keyed by the Unicode lower-cased recorder_filename; a later row with the same key wins.
using MetadataMap = std::map<std::string, FileMetadata>;

// Reads the CSV file at `path` once, start to end (header row first, then one record per
// take; rows without a recorder file name are skipped). Throws support::Error with the
// reader's message: the OS error text, a UTF-8 error or a field-count error with its
// record/line/byte position. Nothing is returned on failure.
MetadataMap parse(const std::string& path);

// Lower-cased recorder file name -> the number of markers of its row.
using MarkerCounts = support::TextMap<uint64_t>;

// What a scan needs of the CSV at `path`: the keys of `parse` with each row's marker count,
// read with the same checks, so it fails exactly where `parse` fails, with the same message.
MarkerCounts marker_counts(const std::string& path);

// The markers cell of one row: every name@timecode[comment] entry in order of appearance
// (the pattern ([^@;]+)@([\d:]+)(?:\[(.+?)\])? with Unicode digits), each part trimmed.
// Linear in the text's length; never fails.
std::vector<MarkerData> parse_markers(std::string_view text);

// The command parse_csv: every record of the map, in the map's order.
std::vector<FileMetadata> parse_csv(const std::string& path);

}  // namespace csv_parser
