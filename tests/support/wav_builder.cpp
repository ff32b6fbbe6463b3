#include "wav_builder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "test_env.hpp"

namespace testsupport {
namespace {

void put_u16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string le32(uint32_t v) {
    std::string s;
    put_u32(s, v);
    return s;
}

std::string fmt_body(uint16_t channels, uint32_t sample_rate, uint16_t bits_per_sample, uint16_t format_tag) {
    std::string s;
    const uint16_t block_align = static_cast<uint16_t>(channels * ((bits_per_sample + 7) / 8));
    put_u16(s, format_tag);
    put_u16(s, channels);
    put_u32(s, sample_rate);
    put_u32(s, sample_rate * block_align);
    put_u16(s, block_align);
    put_u16(s, bits_per_sample);
    return s;
}

std::string sine_pcm16(uint32_t sample_rate, uint16_t channels, uint32_t frames, double hz, double amplitude) {
    std::string s;
    s.reserve(size_t{frames} * channels * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * hz * i / sample_rate);
        const auto v = static_cast<int16_t>(std::lround(x * 32767.0));
        for (uint16_t c = 0; c < channels; ++c) put_u16(s, static_cast<uint16_t>(v));
    }
    return s;
}

std::vector<Chunk> pcm_chunks(uint32_t sample_rate, uint16_t channels, uint32_t frames) {
    return {{"fmt ", fmt_body(channels, sample_rate, 16)}, {"data", sine_pcm16(sample_rate, channels, frames)}};
}

std::string riff_bytes(const std::vector<Chunk>& chunks) {
    std::string body = "WAVE";
    for (const auto& c : chunks) {
        body += c.id.substr(0, 4);
        body.append(4 - std::min<size_t>(4, c.id.size()), ' ');
        put_u32(body, static_cast<uint32_t>(c.body.size()));
        body += c.body;
        if (c.body.size() % 2) body.push_back('\0');
    }
    std::string out = "RIFF";
    put_u32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

std::filesystem::path write_wav(const std::filesystem::path& path, const std::vector<Chunk>& chunks) {
    write_file(path, riff_bytes(chunks));
    return path;
}

}  // namespace testsupport
