#pragma once
// Standard base64 (RFC 4648 section 4, "+/" alphabet, "=" padding, no line breaks).
#include <cstdint>
#include <string>
#include <string_view>

namespace support {

std::string base64_encode(const uint8_t* data, size_t size);
std::string base64_encode(std::string_view bytes);

}  // namespace support
