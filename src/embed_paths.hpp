#pragma once
// Path-text helpers shared by the embed module's files: joins and splits as the flows need them.
#include <optional>
#include <string>
#include <string_view>

namespace embed::paths {

// `base` joined with `name`; an absolute `name` stands alone, an empty `base` gives `name`.
std::string join(std::string_view base, std::string_view name);
// Last component (trailing slashes ignored); none for "", "/", "." or "..".
std::optional<std::string> file_name(std::string_view path);
// Everything before the last component; "" when the path has no folder part.
std::string parent(std::string_view path);
// Whole-string Unicode lower-casing, with a shortcut for plain ASCII (same result).
std::string lower(std::string_view s);
// stat() succeeds (links followed).
bool exists(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

}  // namespace embed::paths

#include <vector>

#include "lib/records.hpp"

namespace embed::paths {

// The whole file; throws support::Error with the system's text.
std::string read_whole_file(const std::string& path);
// Stable sort by the UTF-8 bytes of `filename`.
void sort_by_filename(std::vector<MatchResult>& list);

}  // namespace embed::paths
