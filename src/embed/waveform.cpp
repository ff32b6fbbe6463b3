// Waveform peaks and photos as data URLs for the detail view.
#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "support/base64.hpp"
#include "support/error.hpp"

namespace embed {

namespace {

constexpr size_t peak_count = 200;
constexpr uint64_t block_bytes = 1u << 20;  // read size: few system calls, still small

uint32_t u32_at(const riff::ChunkData& d, uint64_t offset) {
    uint8_t b[4];
    d.read(offset, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t u16_at(const riff::ChunkData& d, uint64_t offset) {
    uint8_t b[2];
    d.read(offset, b, 2);
    return uint16_t(b[0] | b[1] << 8);
}

// Largest first-channel magnitude of `n` frames starting at `p`, as the format's float value.
// The buffer holds 4 readable bytes past its last frame, so a 24-bit sample loads as one word.
// Min and max instead of abs keep the loops branch-free (-32768 still gives 1.0).
float run_peak(const uint8_t* p, uint64_t n, uint64_t frame_size, unsigned bits) {
    if (bits == 16) {
        int lo = 0, hi = 0;
        for (uint64_t j = 0; j < n; ++j, p += frame_size) {
            int16_t v;
            std::memcpy(&v, p, 2);
            lo = std::min<int>(lo, v);
            hi = std::max<int>(hi, v);
        }
        return float(std::max(hi, -lo)) * (1.0f / 32768.0f);
    }
    if (bits == 24) {
        // Compare the samples shifted into the top of a word: same order, one step less;
        // two independent chains keep the pipeline full.
        int32_t lo0 = 0, hi0 = 0, lo1 = 0, hi1 = 0;
        uint64_t j = 0;
        for (; j + 1 < n; j += 2, p += 2 * frame_size) {
            uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + frame_size, 4);
            int32_t va = int32_t(a << 8), vb = int32_t(b << 8);
            lo0 = std::min(lo0, va);
            hi0 = std::max(hi0, va);
            lo1 = std::min(lo1, vb);
            hi1 = std::max(hi1, vb);
        }
        if (j < n) {
            uint32_t a;
            std::memcpy(&a, p, 4);
            int32_t va = int32_t(a << 8);
            lo0 = std::min(lo0, va);
            hi0 = std::max(hi0, va);
        }
        int64_t lo = std::min(lo0, lo1) >> 8, hi = std::max(hi0, hi1) >> 8;
        return float(std::max(hi, -lo)) * (1.0f / 8388608.0f);
    }
    // Sign cleared, a float's bits order like its value; NaNs lie above infinity and never count.
    uint32_t top = 0;
    for (uint64_t j = 0; j < n; ++j, p += frame_size) {
        uint32_t u;
        std::memcpy(&u, p, 4);
        u &= 0x7fffffffu;
        top = u <= 0x7f800000u ? std::max(top, u) : top;
    }
    float f;
    std::memcpy(&f, &top, 4);
    return f;
}

// A float as JSON with its shortest decimal form (0.3, not 0.30000001192092896).
support::json::Value float_json(float f) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf - 1, f);
    *res.ptr = '\0';
    return std::strtod(buf, nullptr);
}

}  // namespace

support::json::Value to_json(const ReEmbedResult& r) {
    support::json::Value v = support::json::Value::object();
    v["filename"] = r.filename;
    v["wav_path"] = r.wav_path;
    return v;
}

support::json::Value to_json(const WaveformData& w) {
    support::json::Value peaks = support::json::Value::array();
    for (float p : w.peaks) peaks.push_back(float_json(p));
    support::json::Value v = support::json::Value::object();
    v["peaks"] = std::move(peaks);
    v["sample_rate"] = w.sample_rate;
    v["total_samples"] = w.total_samples;
    return v;
}

WaveformData get_waveform(const std::string& wav_path) {
    std::vector<riff::RiffChunk> chunks = riff::read_riff(wav_path);

    const riff::RiffChunk* rate_fmt = nullptr;
    const riff::RiffChunk* first_fmt = nullptr;
    const riff::RiffChunk* data = nullptr;
    for (const auto& c : chunks) {
        if (c.is("fmt ")) {
            if (!first_fmt) first_fmt = &c;
            if (!rate_fmt && c.data.size() >= 8) rate_fmt = &c;
        } else if (c.is("data") && !data) {
            data = &c;
        }
    }
    if (!rate_fmt) throw support::Error("No fmt chunk found");
    WaveformData w;
    w.sample_rate = u32_at(rate_fmt->data, 4);

    uint64_t channels = 1;
    unsigned bits = 16;
    uint64_t fmt_size = first_fmt->data.size();
    if (fmt_size >= 4) channels = u16_at(first_fmt->data, 2);
    if (fmt_size >= 16) bits = u16_at(first_fmt->data, 14);

    if (!data) throw support::Error("No data chunk");

    const uint64_t length = data->data.size();
    const uint64_t bytes_per_sample = bits / 8;
    const uint64_t frame_size = bytes_per_sample * channels;
    uint64_t total = 0;
    uint64_t stretch = 1;
    if (frame_size != 0 && length >= frame_size) {
        total = length / frame_size;
        stretch = (total + peak_count - 1) / peak_count;
    }
    w.total_samples = total;
    w.peaks.assign(peak_count, 0.0f);

    // Other depths read nothing and keep all peaks at 0.
    if (total > 0 && (bits == 16 || bits == 24 || bits == 32)) {
        // One pass from start to end: let the kernel read ahead further than its default.
        if (data->data.is_view())
            ::posix_fadvise(data->data.file()->fd(), static_cast<off_t>(data->data.offset()),
                            static_cast<off_t>(length), POSIX_FADV_SEQUENTIAL);
        const uint64_t frames_per_block = std::max<uint64_t>(1, block_bytes / frame_size);
        std::vector<uint8_t> buf(std::min(frames_per_block, total) * frame_size + 4);
        size_t index = 0;
        uint64_t stretch_end = stretch;
        for (uint64_t frame = 0; frame < total;) {
            uint64_t n = std::min(frames_per_block, total - frame);
            data->data.read(frame * frame_size, buf.data(), n * frame_size);
            uint64_t k = 0;
            while (k < n) {
                uint64_t run = std::min(n - k, stretch_end - (frame + k));
                float p = run_peak(buf.data() + k * frame_size, run, frame_size, bits);
                if (p > w.peaks[index]) w.peaks[index] = p;
                k += run;
                if (frame + k == stretch_end) {
                    ++index;
                    stretch_end += stretch;
                }
            }
            frame += n;
        }
    }

    float top = 0;
    for (float p : w.peaks) top = std::max(top, p);
    if (top > 0)
        for (float& p : w.peaks) p /= top;
    return w;
}

std::string read_photo(const std::string& photos_dir, const std::string& filename) {
    std::optional<std::string> path = resolve_photo_path(photos_dir, filename);
    if (!path) throw support::Error("Could not find photo '" + filename + "' in '" + photos_dir + "'");
    std::string bytes;
    try {
        bytes = paths::read_whole_file(*path);
    } catch (const support::Error& e) {
        throw support::Error(std::string("Could not read photo: ") + e.what());
    }
    return "data:image/jpeg;base64," + support::base64_encode(bytes);
}

}  // namespace embed
