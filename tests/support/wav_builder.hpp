#pragma once
// Builds WAV files for tests: any chunk list, real 16-bit PCM audio.
//
//   auto chunks = testsupport::pcm_chunks(48000, 2, 4800);        // "fmt " + "data" (a 440 Hz sine)
//   chunks.push_back({"bext", std::string(602, '\0')});
//   testsupport::write_wav(dir / "take.wav", chunks);               // pad bytes added for odd bodies
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct Chunk {
    std::string id;    // four bytes, written as given
    std::string body;  // without size field or pad byte
};

// `v` as four little-endian bytes (RIFF sizes in hand-made files).
std::string le32(uint32_t v);
// A "fmt " body: WAVE_FORMAT_PCM (or `format_tag`) with the block align and byte rate filled in.
std::string fmt_body(uint16_t channels, uint32_t sample_rate, uint16_t bits_per_sample, uint16_t format_tag = 1);
// Interleaved 16-bit little-endian samples of a sine, the same on every channel.
std::string sine_pcm16(uint32_t sample_rate, uint16_t channels, uint32_t frames, double hz = 440.0,
                       double amplitude = 0.5);
// "fmt " and "data" of a 16-bit PCM sine.
std::vector<Chunk> pcm_chunks(uint32_t sample_rate = 48000, uint16_t channels = 1, uint32_t frames = 4800);
// The whole file: "RIFF", the computed size, "WAVE", then each chunk with a 0x00 pad after odd bodies.
std::string riff_bytes(const std::vector<Chunk>& chunks);
// Writes riff_bytes(chunks) to `path` and returns the path.
std::filesystem::path write_wav(const std::filesystem::path& path, const std::vector<Chunk>& chunks);

// An ID3v1 tag: 128 bytes from "TAG".
std::string id3v1_tag();
// An ID3v2 tag of `version` (3 or 4) holding a title frame and zero padding, with the footer of
// version 4 when `footer`.
std::string id3v2_tag(uint8_t version, bool footer = false);

// What editors and taggers append after the end a WAV's sizes declare, that readers drop.
struct Tail {
    const char* name;
    std::string bytes;
};
std::vector<Tail> droppable_tails();

}  // namespace testsupport
