/*
 * Encodes bytes as standard base64 and decodes it back. The decoder accepts only the one canonical
 * spelling of a byte string (optional padding, zero leftover bits), so two different texts never
 * decode to the same bytes.
 */
#include "support/base64.hpp"

namespace support {

std::string base64_encode(const uint8_t* data, size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes becomes four characters, e.g. 5 bytes reserve (5 + 2) / 3
    // * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes form 24 bits, read out from the top as four 6-bit alphabet indexes.
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    // One leftover byte gives two characters and "=="; e.g. the byte 0x4D gives indexes 19 and 16,
    // so "TQ==". Two leftover bytes give three characters and one "=".
    if (size - i == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += "==";
    } else if (size - i == 2) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Padding only as the last one or two characters of a whole group.
    if (text.size() % 4 == 0 && !text.empty() && text.back() == '=') {
        // Padding is stripped only from a whole-group text, so "TQ==" becomes "TQ", while "TQ="
        // keeps its "=" and then fails as a character outside the alphabet.
        text.remove_suffix(1);
        if (text.back() == '=') text.remove_suffix(1);
    }
    // One character beyond whole groups carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    // `acc` gains 6 bits per character, and a byte is taken from the top whenever 8 or more are
    // pending. At most 13 pending bits are ever read, so older bits shifting out of 32 bits do no
    // harm. E.g. "TR" leaves 4 bits 0001 after the byte 0x4D and is refused; "TQ" leaves 0000 and
    // gives "M".
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // The bits left over after the last whole byte must be zero (one encoding per value).
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace support
