#pragma once
// Path text and file-system tests shared by every subsystem: joins and splits on "/" only
// (no normalisation), and stat-based checks.
#include <optional>
#include <string>
#include <string_view>

namespace support::paths {

// `base` joined with `name`; an absolute `name` stands alone, an empty `base` gives `name`.
std::string join(std::string_view base, std::string_view name);
// Last component (trailing slashes ignored); none for "", "/", "." or "..".
std::optional<std::string> file_name(std::string_view path);
// Everything before the last component, trailing slashes dropped; "/" for a top-level entry,
// "" when the path has no folder part.
std::string parent(std::string_view path);
// As `parent`, but none for the empty path and the root, which have no parent.
std::optional<std::string> parent_if_any(std::string_view path);
// stat() succeeds (links followed).
bool exists(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
// The whole file, opened without blocking (a named pipe fails instead of hanging); throws
// support::Error with the system's text.
std::string read_whole_file(const std::string& path);

}  // namespace support::paths
