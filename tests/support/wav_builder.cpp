/*
 * Builds WAV files byte by byte. fmt_body and sine_pcm16 make the bodies of the two chunks a PCM
 * file needs, and pcm_chunks pairs them. riff_bytes wraps any chunk list in a RIFF header, and
 * write_wav puts the result on disk. The ID3 builders and droppable_tails make bytes that can
 * follow the end a file's sizes declare. Numbers are written little-endian through put_u16 and
 * put_u32, except the sizes inside ID3v2 tags.
 */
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
    // Block align is the bytes per frame: each sample rounded up to whole bytes, times channels. 2
    // channels of 24 bits give 6, and a byte rate of 288000 at 48000 Hz.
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
        // Amplitude is a fraction of full scale: 0.5 gives a peak of lround(16383.5) = 16384.
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * hz * i / sample_rate);
        const auto v = static_cast<int16_t>(std::lround(x * 32767.0));
        // The cast to uint16_t keeps the two's complement bits, so negative samples come out as
        // the right bytes.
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
        // Ids shorter than four bytes are padded with spaces and longer ones are cut, so every
        // chunk header is eight bytes.
        body.append(4 - std::min<size_t>(4, c.id.size()), ' ');
        // The size field counts only the body; the pad byte after an odd body is written but not
        // counted.
        put_u32(body, static_cast<uint32_t>(c.body.size()));
        body += c.body;
        if (c.body.size() % 2) body.push_back('\0');
    }
    std::string out = "RIFF";
    // The RIFF size covers everything after the size field itself, "WAVE" included.
    put_u32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

std::filesystem::path write_wav(const std::filesystem::path& path, const std::vector<Chunk>& chunks) {
    write_file(path, riff_bytes(chunks));
    return path;
}

std::string id3v1_tag() {
    // Fixed-width fields are padded with zero bytes: 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128.
    std::string tag = "TAG" + std::string("Dawn chorus").append(19, '\0') + std::string("JD").append(28, '\0');
    tag += std::string("Forest").append(24, '\0') + "2024" + std::string(30, '\0') + '\x0c';
    return tag;
}

std::string id3v2_tag(uint8_t version, bool footer) {
    const std::string title = std::string(1, '\0') + "Dawn chorus";
    std::string frame = "TIT2";
    // Version 4 frame sizes use seven bits per byte. Version 3 writes a plain big-endian size
    // whose upper three bytes are zero, which is enough for the 12-byte title: an encoding byte 0
    // plus 11 characters.
    if (version == 4) {
        for (int shift : {21, 14, 7, 0}) frame.push_back(static_cast<char>((title.size() >> shift) & 0x7F));
    } else {
        frame += std::string(3, '\0') + static_cast<char>(title.size());
    }
    frame += std::string(2, '\0') + title;
    const std::string body = frame + std::string(301, '\0');  // padding, an odd total on purpose
    std::string size;
    // The tag size uses seven bits per byte: a 22-byte frame plus 301 bytes of padding is 323,
    // written as 0, 0, 2, 67.
    for (int shift : {21, 14, 7, 0}) size.push_back(static_cast<char>((body.size() >> shift) & 0x7F));
    const char flags = footer ? '\x10' : '\0';
    std::string tag = std::string("ID3") + static_cast<char>(version) + '\0' + flags + size + body;
    // The footer repeats the ten-byte header with "3DI" in place of "ID3".
    if (footer) tag += std::string("3DI") + static_cast<char>(version) + '\0' + flags + size;
    return tag;
}

std::vector<Tail> droppable_tails() {
    const std::string tag = id3v2_tag(3);
    // The INAM size of 12 counts the 11 characters and the closing zero, which keeps the LIST body
    // even at 24 bytes.
    const std::string info = "INFOINAM" + le32(12) + "Dawn chorus" + '\0';
    return {
        {"one stray byte", "x"},
        {"two stray bytes", "xy"},
        {"three stray bytes", "xyz"},
        {"zero padding", std::string(2000, '\0')},
        {"ID3v1 tag", id3v1_tag()},
        {"ID3v2 tag", tag},
        {"ID3v2.4 tag with its footer", id3v2_tag(4, true)},
        {"ID3v2 and ID3v1 tags", tag + id3v1_tag()},
        {"ID3v2 tag and zero padding", tag + std::string(1000, '\0')},
        {"id3 chunk", "id3 " + le32(static_cast<uint32_t>(tag.size())) + tag + '\0'},  // odd: a pad byte
        {"LIST chunk", "LIST" + le32(static_cast<uint32_t>(info.size())) + info},
        {"chunks and an ID3v1 tag", "JUNK" + le32(6) + std::string(6, '\0') + "LIST" +
                                        le32(static_cast<uint32_t>(info.size())) + info + id3v1_tag()},
        {"odd chunk without its pad byte", "abc " + le32(3) + "xyz"},
    };
}

}  // namespace testsupport
