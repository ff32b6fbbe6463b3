/*
 * parse_csv copies each record of the map that parse returns into a list, in the map's key order,
 * and lets parse's errors through.
 */
#include "csv_parser.hpp"

namespace csv_parser {

MetadataMap parse(const std::string& path) { throw support::Error("not yet: " + path); }

std::vector<MarkerData> parse_markers(std::string_view) { return {}; }

std::vector<FileMetadata> parse_csv(const std::string& path) {
    std::vector<FileMetadata> out;
    for (auto& [k, v] : parse(path)) out.push_back(v);
    return out;
}

}  // namespace csv_parser
