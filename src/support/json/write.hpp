#pragma once
// The one writer: compact (command results) and pretty (files).
#include <string>
#include <string_view>

#include "support/json/value.hpp"

namespace support::json {

// Compact form: no blanks between tokens. Invalid UTF-8 in texts becomes U+FFFD; an integer
// beyond 64 bits from a strict read is written as it was read.
std::string write_compact(const Value& v);
// Appends `text` as a JSON string (quoted, escaped, invalid UTF-8 as U+FFFD).
void append_json_string(std::string& out, std::string_view text);
// Pretty form: two blanks per level, ": " between key and value, "[]" for empty arrays, no trailing newline.
std::string write_pretty(const Value& v);
// Appends the pretty form of `v` standing `level` levels deep (its inner lines indented to match).
void append_pretty(std::string& out, const Value& v, int level);
// Appends `text` as write_pretty writes a string: escaped as append_json_string does, but each
// invalid UTF-8 sequence replaced as the library's writer does.
void append_pretty_string(std::string& out, std::string_view text);

}  // namespace support::json
