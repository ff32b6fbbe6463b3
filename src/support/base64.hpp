#pragma once
// Standard base64 (RFC 4648 section 4, "+/" alphabet, "=" padding, no line breaks).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support {

std::string base64_encode(const uint8_t* data, size_t size);
std::string base64_encode(std::string_view bytes);

// Decodes standard base64; the "=" padding may be left out. Nothing when the text holds a
// character outside the alphabet, a line break, misplaced padding or stray bits.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace support
