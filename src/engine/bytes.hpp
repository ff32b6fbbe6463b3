#pragma once
// The little-endian byte layout RIFF uses: integers, FourCC codes and padded sub-chunks.
// One writer for every chunk builder and the RIFF writer.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace chunks::bytes {

inline uint32_t get_u32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    put_u32(b, v);
    out.insert(out.end(), b, b + 4);
}

inline void append(std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The first four bytes of `id` (a FourCC is always given whole).
inline void append_fourcc(std::vector<uint8_t>& out, std::string_view id) { append(out, id.substr(0, 4)); }

// Opens a sub-chunk: its FourCC and a size field that close_subchunk fills in. Returns where
// the sub-chunk starts.
inline size_t open_subchunk(std::vector<uint8_t>& out, std::string_view id) {
    const size_t at = out.size();
    append_fourcc(out, id);
    append_u32(out, 0);
    return at;
}

// Sets the size of the sub-chunk opened at `at` to what follows its header, and adds the pad
// byte an odd size needs (not counted in the size).
inline void close_subchunk(std::vector<uint8_t>& out, size_t at) {
    const auto size = static_cast<uint32_t>(out.size() - at - 8);
    put_u32(out.data() + at + 4, size);
    if (size % 2 == 1) out.push_back(0);
}

}  // namespace chunks::bytes
