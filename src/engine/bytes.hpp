#pragma once
// The little-endian byte layout RIFF uses: integers, FourCC codes and padded sub-chunks.
// One writer for every chunk builder and the RIFF writer, and one reader for the chunk readers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace chunks::bytes {

inline uint32_t get_u32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The value at `at` of `s`, which holds at least at + 4 bytes.
inline uint32_t get_u32(std::string_view s, size_t at) { return get_u32(reinterpret_cast<const uint8_t*>(s.data()) + at); }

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

// The bytes of `field` before its first NUL (all of them when it has none).
inline std::string_view until_nul(std::string_view field) { return field.substr(0, field.find('\0')); }

// Calls visit(id, content) for every padded sub-chunk of `body` from `offset` on, in order:
// its FourCC and the bytes its size declares. Lenient: a size that runs past the body gives
// what is there and ends the walk, as does a header cut short.
template <typename Visit>
void for_each_subchunk(std::string_view body, size_t offset, Visit&& visit) {
    while (offset + 8 <= body.size()) {
        const uint32_t size = get_u32(body, offset + 4);
        const size_t start = offset + 8;
        const size_t end = start + std::min<size_t>(size, body.size() - start);
        visit(body.substr(offset, 4), body.substr(start, end - start));
        offset = end + (size % 2);
    }
}

}  // namespace chunks::bytes
