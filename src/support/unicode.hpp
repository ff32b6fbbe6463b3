#pragma once
// Unicode text helpers on ICU: whole-string case mapping, White_Space trimming,
// character classes and lossy decoding of bytes that should be UTF-8.
#include <string>
#include <string_view>

namespace support::unicode {

// Full lower-case mapping of a whole string (context-sensitive final sigma included).
std::string to_lower(std::string_view s);
// Full upper-case mapping of a whole string ("ß" -> "SS").
std::string to_upper(std::string_view s);
// Removes leading and trailing code points that have the White_Space property.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

bool is_whitespace(char32_t c);
// Alphabetic property.
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
// General category Nd (a decimal digit of any script).
bool is_decimal_digit(char32_t c);

// Replaces each maximal invalid subsequence with U+FFFD (the WHATWG / Unicode practice).
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The offset at which valid UTF-8 ends, npos when all of `bytes` is.
size_t valid_utf8_up_to(std::string_view bytes);

// Decodes valid UTF-8 (invalid sequences become U+FFFD) into code points.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Number of code points.
size_t char_count(std::string_view s);

}  // namespace support::unicode
