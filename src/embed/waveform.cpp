// Waveform peaks and photos as data URLs for the detail view.
#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "embed/peak_kernel.hpp"
#include "support/base64.hpp"
#include "support/error.hpp"
#include "support/files/shown_path.hpp"

namespace embed {

namespace {

constexpr size_t peak_count = 200;
constexpr uint64_t block_bytes = 256u << 10;  // read size: stays in the cache the kernel reads it from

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
    // The take as the match list shows it, found again when its name is not UTF-8.
    std::vector<riff::RiffChunk> chunks = riff::read_riff(support::files::on_disk(wav_path));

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
        std::vector<uint8_t> buf(std::min(frames_per_block, total) * frame_size + peak_kernel::padding);
        const peak_kernel::RunPeak run_peak = peak_kernel::run_peak();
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
    paths::require_os_path(photos_dir);
    paths::require_os_path(filename);
    std::optional<std::string> path =
        resolve_photo_path(support::files::on_disk(photos_dir, support::files::Absent::Keep), filename);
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
