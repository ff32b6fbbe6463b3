/*
 * Tests the waveform reader, base64 encoding, photo loading, the Soundminer CSV writer and the
 * peak kernel. Each waveform case builds a WAV from a chunk list in a temporary folder and reads
 * it back with get_waveform. The checks assume these rules: 200 peaks, each the largest
 * first-channel magnitude over a stretch of ceil(frames / 200) frames, divided by the largest
 * magnitude in the take. The long-take case plants samples in a sparse file and compares the
 * cached read with an uncached one, and the kernel case compares the AVX2 peak routine with the
 * scalar one bit for bit.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "embed/embed.hpp"
#include "embed_test_util.hpp"
#include "support/base64.hpp"

namespace fs = std::filesystem;
using testsupport::Chunk;
using testsupport::TempDir;

namespace {

// Little-endian bytes of the low 16 bits; negative values come out in two's complement, so
// le16(-32768) is 00 80.
std::string le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le24(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF)}; }
// Copies the float's bytes as they sit in memory, NaN payload and sign of zero included.
std::string lef32(float f) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &f, 4);
    return s;
}

// The folder and file are removed when dir goes out of scope, so the waveform is read before that
// and returned by value.
embed::WaveformData waveform_of(const std::vector<Chunk>& chunks) {
    TempDir dir;
    testsupport::write_wav(dir / "w.wav", chunks);
    return embed::get_waveform((dir / "w.wav").string());
}

// Mono 16-bit where frame i has the value `value(i)`.
template <typename F>
std::vector<Chunk> mono16(uint32_t frames, F value) {
    std::string data;
    for (uint32_t i = 0; i < frames; ++i) data += le16(value(i));
    return {{"fmt ", testsupport::fmt_body(1, 48000, 16)}, {"data", data}};
}

TEST(Waveform, StretchesCoverTheFramesInOrder) {
    // 1000 frames: stretch 5, frame i has value i (so each peak is its last frame).
    auto w = waveform_of(mono16(1000, [](uint32_t i) { return int(i); }));
    ASSERT_EQ(w.peaks.size(), 200u);
    EXPECT_EQ(w.total_samples, 1000u);
    EXPECT_EQ(w.sample_rate, 48000u);
    EXPECT_FLOAT_EQ(w.peaks[199], 1.0f);
    // Stretch 5 puts frames 0 to 4 in peak 0, so its raw peak is 4, divided by the take's maximum
    // 999.
    EXPECT_FLOAT_EQ(w.peaks[0], 4.0f / 999.0f);

    w = waveform_of(mono16(100, [](uint32_t) { return 1000; }));  // stretch 1
    EXPECT_FLOAT_EQ(w.peaks[99], 1.0f);
    // The list keeps its 200 entries even when there are fewer frames; entries past the last frame
    // stay 0.
    EXPECT_EQ(w.peaks[100], 0.0f);

    w = waveform_of(mono16(201, [](uint32_t i) { return i == 200 ? -32768 : 100; }));  // stretch 2
    EXPECT_FLOAT_EQ(w.peaks[100], 1.0f);
    // 201 frames give stretch 2, so frame 200 alone fills peak 100 and the -32768 there sets the
    // divisor for every other peak.
    EXPECT_FLOAT_EQ(w.peaks[99], 100.0f / 32768.0f);
    EXPECT_EQ(w.peaks[101], 0.0f);
}

TEST(Waveform, ReadsTheFirstChannelOfEachDepth) {
    std::string stereo24;
    for (int i = 0; i < 400; ++i) stereo24 += le24(i == 7 ? -8388608 : 1000) + le24(8388607);
    auto w = waveform_of({{"fmt ", testsupport::fmt_body(2, 96000, 24)}, {"data", stereo24}});
    EXPECT_EQ(w.total_samples, 400u);
    // 400 frames give stretch 2, so peak 3 covers frames 6 and 7; the constant 8388607 in the
    // second channel is never counted.
    EXPECT_FLOAT_EQ(w.peaks[3], 1.0f);  // frames 6 and 7
    EXPECT_FLOAT_EQ(w.peaks[0], 1000.0f / 8388608.0f);

    std::string f32;
    for (int i = 0; i < 200; ++i) f32 += lef32(i == 50 ? -0.5f : i == 60 ? NAN : 0.25f);
    w = waveform_of({{"fmt ", testsupport::fmt_body(1, 48000, 32, 3)}, {"data", f32}});
    EXPECT_FLOAT_EQ(w.peaks[50], 1.0f);
    EXPECT_FLOAT_EQ(w.peaks[60], 0.0f);
    // The divisor is 0.5 from frame 50, so 0.25 becomes 0.5, and the NaN at frame 60 counts as 0.
    EXPECT_FLOAT_EQ(w.peaks[0], 0.5f);

    w = waveform_of({{"fmt ", testsupport::fmt_body(1, 8000, 8)}, {"data", std::string(300, '\x7f')}});
    EXPECT_EQ(w.total_samples, 300u);
    // Eight-bit data yields only zero peaks, though all 300 frames are still counted.
    for (float p : w.peaks) EXPECT_EQ(p, 0.0f);
}

TEST(Waveform, DegenerateFilesGiveZeroPeaks) {
    auto silent = waveform_of(mono16(500, [](uint32_t) { return 0; }));
    EXPECT_EQ(silent.total_samples, 500u);
    // A silent take divides by a maximum of zero, yet the peaks come out 0 rather than NaN.
    for (float p : silent.peaks) EXPECT_EQ(p, 0.0f);

    auto empty = waveform_of({{"fmt ", testsupport::fmt_body(1, 48000, 16)}, {"data", ""}});
    EXPECT_EQ(empty.total_samples, 0u);

    // A 14-byte fmt: 16 bits assumed, channels still read (2 here: 4-byte frames).
    std::string fmt14 = testsupport::fmt_body(2, 48000, 24).substr(0, 14);
    // 400 bytes over 4-byte frames gives 100 samples.
    auto short_fmt = waveform_of({{"fmt ", fmt14}, {"data", std::string(400, '\x01')}});
    EXPECT_EQ(short_fmt.total_samples, 100u);

    auto zero_channels = waveform_of({{"fmt ", testsupport::fmt_body(0, 48000, 16)}, {"data", "abcd"}});
    // With zero channels the frame size is zero, and the count is 0 instead of a division by zero.
    EXPECT_EQ(zero_channels.total_samples, 0u);
}

TEST(Waveform, Failures) {
    TempDir dir;
    auto error_of = [&](const std::vector<Chunk>& chunks) -> std::string {
        testsupport::write_wav(dir / "e.wav", chunks);
        try {
            embed::get_waveform((dir / "e.wav").string());
        } catch (const support::Error& e) {
            return e.what();
        }
        return "<none>";
    };
    EXPECT_EQ(error_of({{"data", "ab"}}), "No fmt chunk found");
    EXPECT_EQ(error_of({{"fmt ", testsupport::fmt_body(1, 48000, 16)}}), "No data chunk");
    // Four bytes of text cannot hold a RIFF header, so reading fails with the path in the message.
    testsupport::write_file(dir / "t.wav", "text");
    try {
        embed::get_waveform((dir / "t.wav").string());
        ADD_FAILURE();
    } catch (const support::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Not a RIFF file: " + (dir / "t.wav").string());
    }
}

// A long take in the page cache is read in two halves at once: the peaks are those of one
// pass, whatever the depth and frame size, also for the stretches on either side of the border.
TEST(Waveform, LongTakesGiveTheSinglePassPeaks) {
    struct Case {
        uint16_t channels, bits;
        uint64_t frames;  // over 64 MiB of audio, not a multiple of 200
    };
    for (const Case c : {Case{1, 16, 33554437}, Case{2, 24, 11184817}, Case{3, 32, 5592409}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits");
        // Worked for the mono 16-bit case: frames are 2 bytes, length is 67108874 bytes (just over
        // 64 MiB), and stretch is (33554437 + 199) / 200 = 167773.
        const uint64_t frame = uint64_t{c.bits} / 8 * c.channels, length = c.frames * frame;
        const uint64_t stretch = (c.frames + 199) / 200;
        // Planted first-channel samples (frame, magnitude as a fraction of full scale); the
        // rest of the take is a hole that reads as silence.
        const std::vector<std::pair<uint64_t, double>> planted = {
            {0, 0.25}, {100 * stretch - 1, 0.5}, {100 * stretch, 0.75}, {101 * stretch - 1, 0.125},
            {37 * stretch + 3, 0.0625}, {c.frames - 1, 1.0}};
        TempDir dir;
        const fs::path path = dir / "long.wav";
        const std::string fmt = testsupport::fmt_body(c.channels, 48000, c.bits, c.bits == 32 ? 3 : 1);
        // The RIFF size counts "WAVE", both chunk headers and bodies, and one pad byte when the
        // data length is odd.
        std::string head = "RIFF" + testsupport::le32(uint32_t(4 + 8 + fmt.size() + 8 + length + length % 2)) + "WAVE" +
                           "fmt " + testsupport::le32(uint32_t(fmt.size())) + fmt + "data" +
                           testsupport::le32(uint32_t(length));
        testsupport::write_file(path, head);
        // Growing the file leaves a zero-filled hole after the header, which reads as silence
        // without writing 64 MiB.
        fs::resize_file(path, head.size() + length + length % 2);
        {
            std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
            for (const auto& [at, magnitude] : planted) {
                // Samples are written negative so that magnitude 1.0 becomes -32768, the one
                // full-scale value each integer width can hold.
                const std::string sample = c.bits == 16   ? le16(-int(magnitude * 32768))
                                           : c.bits == 24 ? le24(-int(magnitude * 8388608))
                                                          : lef32(float(-magnitude));
                out.seekp(std::streamoff(head.size() + at * frame));
                out.write(sample.data(), std::streamsize(sample.size()));
                // A full-scale second channel never counts.
                const std::string second = c.bits == 24 ? le24(-8388608) : lef32(-2.0f);
                // The 16-bit case is mono, so only the 24- and 32-bit cases get a second channel.
                // If -2.0f were counted, it would change the divisor and every expected peak.
                if (c.channels > 1) out.write(second.data(), std::streamsize(second.size()));
            }
        }
        std::vector<float> want(200, 0.0f);
        for (const auto& [at, magnitude] : planted) {
            // Frames 100 * stretch - 1 and 100 * stretch fall in peaks 99 and 100, either side of
            // that border. Peak 100 keeps 0.75 over the 0.125 planted at its last frame. The last
            // frame's 1.0 makes the divisor 1, so raw magnitudes are the expected peaks.
            float& p = want[at / stretch];
            p = std::max(p, float(magnitude));
        }
        // In the page cache (two halves at once), then out of it (one pass).
        for (const bool cached : {true, false}) {
            SCOPED_TRACE(cached ? "cached" : "from disk");
            if (!cached) {
                // Flushing first and then advising POSIX_FADV_DONTNEED asks the kernel to drop the
                // file's cached pages, so the second read comes from disk.
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ::fdatasync(fd);
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
            const auto w = embed::get_waveform(path.string());
            EXPECT_EQ(w.total_samples, c.frames);
            EXPECT_EQ(w.peaks, want);
        }
    }
}

TEST(Waveform, JsonUsesShortFloatForms) {
    embed::WaveformData w;
    w.peaks.assign(200, 0.0f);
    w.peaks[0] = 1.0f;
    w.peaks[1] = 0.3f;
    w.sample_rate = 48000;
    w.total_samples = 7;
    std::string j = support::json::write_compact(embed::to_json(w));
    // 0.3f is written as 0.3 and 1.0f as 1.0, the shortest forms that read back to the same float.
    EXPECT_EQ(j.substr(0, 24), "{\"peaks\":[1.0,0.3,0.0,0.");
    EXPECT_TRUE(j.ends_with("0.0],\"sample_rate\":48000,\"total_samples\":7}")) << j;
}

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(support::base64_encode("abc"), "YWJj");
    EXPECT_EQ(support::base64_encode("ab"), "YWI=");
    EXPECT_EQ(support::base64_encode("a"), "YQ==");
    EXPECT_EQ(support::base64_encode(""), "");
    // These bytes map to indices 62 and 63, showing the standard alphabet's '+' and '/'.
    EXPECT_EQ(support::base64_encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
}

TEST(ReadPhoto, DataUrlOrItsErrors) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    testsupport::write_file(dir / "sub" / "p.png", "\x89PNG");
    // The photo is found in a subfolder of the given folder. The data URL says image/jpeg even for
    // PNG bytes, and the four bytes encode to iVBORw==.
    EXPECT_EQ(embed::read_photo(dir.path().string(), "p.png"), "data:image/jpeg;base64,iVBORw==");
    try {
        embed::read_photo(dir.path().string(), "none.jpg");
        ADD_FAILURE();
    } catch (const support::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Could not find photo 'none.jpg' in '" + dir.path().string() + "'");
    }
}

TEST(Soundminer, FileNameCleaning) {
    struct {
        std::optional<std::string> session;
        const char* file;
    } cases[] = {
        {std::nullopt, "soundminer_import.csv"},
        {"", "soundminer_import.csv"},
        {"Forest Walk #3", "soundminer_import_Forest_Walk__3.csv"},
        {"   ", "soundminer_import_.csv"},
        {"Day.2/B", "soundminer_import_Day_2_B.csv"},
        {" Été 2024 ", "soundminer_import_Été_2024.csv"},
        {"ß²-x_y\tz", "soundminer_import_ß²-x_y_z.csv"},
    };
    // A missing or empty session adds no suffix. Otherwise it is trimmed at both ends, and each
    // space, '#', '.', '/' or tab becomes '_', while letters in any script, '²', '-' and '_' stay.
    // An all-blank session still adds the '_'.
    for (const auto& c : cases) EXPECT_EQ(embed::soundminer_file_name(c.session), c.file);
}

TEST(Soundminer, RowsAreQuotedWithInnerQuotesDoubled) {
    FileMetadata empty;
    FileMetadata full = embedtest::sample_meta();
    full.fx_name = "The \"Big\" One";
    full.latitude = "51.5";
    full.open_tier = "uid-1";
    std::string csv = embed::soundminer_csv({{"a.wav", empty}, {"b.wav", full}});
    std::string header =
        "Filename,Category,SubCategory,CatID,FXName,Location,FullLocation,GPSLat,GPSLon,GPSAlt,UserCategory,"
        "VendorCategory,MicPerspective,Microphone,Recordist,Source,UID\n";
    // Seventeen column names, 161 bytes with commas and newline.
    EXPECT_EQ(header.size(), 161u);
    std::string row_a = "\"a.wav\"";
    // An empty FileMetadata gives the quoted filename and sixteen empty quoted fields.
    for (int i = 0; i < 16; ++i) row_a += ",\"\"";
    EXPECT_EQ(csv, header + row_a + "\n" +
                       "\"b.wav\",\"AMBIENCE\",\"FOREST\",\"AMBFORST\",\"The \"\"Big\"\" One\",\"Black Wood\",\"\","
                       "\"51.5\",\"\",\"\",\"\",\"\",\"\",\"MKH416\",\"JD\",\"\",\"uid-1\"\n");
}

TEST(Soundminer, WritesOnlyWhenSomethingWasEmbeddedAndReplacesTheOldFile) {
    TempDir dir;
    embed::write_soundminer_csv(dir.path().string(), "S", {});
    EXPECT_TRUE(fs::is_empty(dir.path()));
    testsupport::write_file(dir / "soundminer_import_S.csv", std::string(1000, 'x'));
    embed::write_soundminer_csv(dir.path().string(), "S", {{"a.wav", FileMetadata{}}});
    // 161 header bytes, 7 for "a.wav" in quotes, 3 for each of 16 empty fields and 1 newline,
    // which is 217. The 1000-byte old file was replaced, not appended to.
    EXPECT_EQ(testsupport::read_file(dir / "soundminer_import_S.csv").size(), 161u + 7 + 16 * 3 + 1);
    // A failure is a warning only.
    fs::create_directory(dir / "soundminer_import.csv");
    testing::internal::CaptureStderr();
    embed::write_soundminer_csv(dir.path().string(), std::nullopt, {{"a.wav", FileMetadata{}}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Failed to write Soundminer CSV: Is a directory (os error 21)\n");
}

}  // namespace

#include <random>

#include "embed/peak_kernel.hpp"

namespace {

// The vector kernel against the portable one, bit for bit, on every width and channel count,
// over run lengths around the vector widths, odd starts and the extreme values of each width.
TEST(WaveformKernel, VectorFormMatchesThePortableOneBitForBit) {
    embed::peak_kernel::RunPeak fast = embed::peak_kernel::run_peak_avx2();
    // run_peak_avx2 returns an empty function when the processor lacks AVX2.
    if (!fast) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937_64 rng(19);
    const std::vector<std::string> extremes16 = {le16(-32768), le16(32767), le16(0), le16(-1)};
    const std::vector<std::string> extremes24 = {le24(-8388608), le24(8388607), le24(0), le24(-1)};
    const float nan = std::nanf(""), inf = INFINITY;
    const std::vector<std::string> extremes32 = {lef32(nan), lef32(-nan), lef32(inf), lef32(-inf), lef32(-0.0f),
                                                 lef32(1e-45f), lef32(-3.5f)};
    int cases = 0;
    for (unsigned bits : {16u, 24u, 32u}) {
        const auto& extremes = bits == 16 ? extremes16 : bits == 24 ? extremes24 : extremes32;
        for (uint64_t channels = 1; channels <= 8; ++channels) {
            const uint64_t frame = bits / 8 * channels;
            // Counts around 8, 16, 32 and 64 cover full vector runs plus leftovers; 0 checks the
            // empty run.
            for (uint64_t n : {0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 100, 1000, 4099}) {
                for (int round = 0; round < 4; ++round) {
                    // A start of 0 to 6 bytes puts samples at unaligned addresses.
                    const size_t start = rng() % 7;
                    // The kernel may read up to padding bytes past the last frame, so the buffer
                    // is extended by that much.
                    std::vector<uint8_t> buf(start + n * frame + embed::peak_kernel::padding);
                    for (auto& b : buf) b = uint8_t(rng());
                    // Plant an extreme value in some first-channel samples (rounds 1 to 3).
                    for (int k = 0; n && k < round * 3; ++k) {
                        const std::string& v = extremes[rng() % extremes.size()];
                        std::memcpy(buf.data() + start + (rng() % n) * frame, v.data(), v.size());
                    }
                    const uint8_t* p = buf.data() + start;
                    const float a = embed::peak_kernel::run_peak_scalar(p, n, frame, bits);
                    const float b = fast(p, n, frame, bits);
                    // Comparing bytes rather than floats tells NaN payloads and -0.0 apart, which
                    // == would not.
                    ASSERT_EQ(0, std::memcmp(&a, &b, 4))
                        << bits << " bits, " << channels << " channels, " << n << " frames: " << a << " vs " << b;
                    ++cases;
                }
            }
        }
    }
    EXPECT_GT(cases, 0);
}

}  // namespace
