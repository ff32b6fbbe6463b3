// Waveform peaks and photos as data URLs for the detail view.
#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "embed/peak_kernel.hpp"
#include "support/base64.hpp"
#include "support/error.hpp"
#include "support/files/shown_path.hpp"
#include "support/threads.hpp"

namespace embed {

namespace {

constexpr size_t peak_count = 200;
// Read size: the block is still in the processor's cache when the peaks are taken from it
// (larger reads measured slower, from disk too).
constexpr uint64_t block_bytes = 256u << 10;
// From this size of audio on, a helper reads the later half (starting it costs well under 1 %).
constexpr uint64_t split_bytes = 64u << 20;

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

// What the peaks need of the chunk list: the rate from the first fmt that holds one, channels
// and depth from the first fmt (as far as it goes), and the first data chunk.
struct Layout {
    const riff::ChunkData* data = nullptr;
    uint32_t sample_rate = 0;
    uint64_t channels = 1;
    unsigned bits = 16;
};

Layout layout_of(const std::vector<riff::RiffChunk>& chunks) {
    const riff::RiffChunk* rate_fmt = nullptr;
    const riff::RiffChunk* first_fmt = nullptr;
    Layout layout;
    for (const auto& c : chunks) {
        if (c.is("fmt ")) {
            if (!first_fmt) first_fmt = &c;
            if (!rate_fmt && c.data.size() >= 8) rate_fmt = &c;
        } else if (c.is("data") && !layout.data) {
            layout.data = &c.data;
        }
    }
    if (!rate_fmt) throw support::Error("No fmt chunk found");
    layout.sample_rate = u32_at(rate_fmt->data, 4);
    const uint64_t fmt_size = first_fmt->data.size();
    if (fmt_size >= 4) layout.channels = u16_at(first_fmt->data, 2);
    if (fmt_size >= 16) layout.bits = u16_at(first_fmt->data, 14);
    if (!layout.data) throw support::Error("No data chunk");
    return layout;
}

// Folds the first-channel magnitudes of frames [first, end) into the stretches they cover,
// `stretch` frames each from frame 0 (`first` starts a stretch), in one pass over the data.
void fold_frames(const riff::ChunkData& data, uint64_t frame_size, unsigned bits, uint64_t first, uint64_t end,
                 uint64_t stretch, std::vector<float>& peaks, const std::atomic<bool>& stop) {
    // One pass from start to end: let the kernel read ahead further than its default.
    if (data.is_view())
        ::posix_fadvise(data.file()->fd(), static_cast<off_t>(data.offset() + first * frame_size),
                        static_cast<off_t>((end - first) * frame_size), POSIX_FADV_SEQUENTIAL);
    const uint64_t frames_per_block = std::max<uint64_t>(1, block_bytes / frame_size);
    std::vector<uint8_t> buf(std::min(frames_per_block, end - first) * frame_size + peak_kernel::padding);
    const peak_kernel::RunPeak run_peak = peak_kernel::run_peak();
    size_t index = first / stretch;
    uint64_t stretch_end = (index + 1) * stretch;
    for (uint64_t frame = first; frame < end && !stop.load(std::memory_order_relaxed);) {
        const uint64_t n = std::min(frames_per_block, end - frame);
        data.read(frame * frame_size, buf.data(), n * frame_size);
        for (uint64_t k = 0; k < n;) {
            const uint64_t run = std::min(n - k, stretch_end - (frame + k));
            peaks[index] = std::max(peaks[index], run_peak(buf.data() + k * frame_size, run, frame_size, bits));
            k += run;
            if (frame + k == stretch_end) {
                ++index;
                stretch_end += stretch;
            }
        }
        frame += n;
    }
}

// Whether the byte at `offset` is in the page cache: a read that may not wait for the disk.
bool in_memory(int fd, uint64_t offset) {
    char byte;
    iovec v{&byte, 1};
    return ::preadv2(fd, &v, 1, static_cast<off_t>(offset), RWF_NOWAIT) == 1;
}

// Folds `total` frames into `peaks`, `peaks.size()` stretches of equal length from start to end
// (the last one shorter). A long take in the page cache is read in two halves at once, the
// later one on a helper through a second open of the file: the copy out of the kernel and the
// peaks then run on two cores instead of one after the other. From the disk it is read in one
// pass from start to end, as a spinning disk wants it.
void fold_peaks(const riff::ChunkData& data, uint64_t frame_size, unsigned bits, uint64_t total,
                std::vector<float>& peaks) {
    const uint64_t stretch = (total + peaks.size() - 1) / peaks.size();
    std::atomic<bool> stop{false};
    // Whole stretches on each side, so that each side writes peaks of its own.
    const uint64_t middle = std::min(total, peaks.size() / 2 * stretch);
    std::shared_ptr<riff::SourceFile> second;
    if (data.is_view() && data.size() >= split_bytes && support::processors() > 1 &&
        in_memory(data.file()->fd(), data.offset() + middle * frame_size) &&
        in_memory(data.file()->fd(), data.offset() + data.size() - 1))
        second = data.file()->reopen();
    if (!second) return fold_frames(data, frame_size, bits, 0, total, stretch, peaks, stop);

    const riff::ChunkData later = riff::ChunkData::view(second, data.offset(), data.size());
    std::exception_ptr later_failed;
    std::atomic<bool> later_ran{false};
    support::Workers helper(1);
    helper.start(1, [&] {
        later_ran.store(true);
        try {
            fold_frames(later, frame_size, bits, middle, total, stretch, peaks, stop);
        } catch (...) {
            later_failed = std::current_exception();
            stop.store(true);
        }
    });
    std::exception_ptr earlier_failed;
    try {
        fold_frames(data, frame_size, bits, 0, middle, stretch, peaks, stop);
    } catch (...) {
        earlier_failed = std::current_exception();
        stop.store(true);
    }
    helper.wait();
    // The failure a single pass would have met first.
    if (earlier_failed) std::rethrow_exception(earlier_failed);
    if (later_failed) std::rethrow_exception(later_failed);
    // No thread to be had: this one reads the later half too.
    if (!later_ran.load()) fold_frames(data, frame_size, bits, middle, total, stretch, peaks, stop);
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
    const std::vector<riff::RiffChunk> chunks = riff::read_riff(support::files::on_disk(wav_path));
    const Layout layout = layout_of(chunks);
    WaveformData w;
    w.sample_rate = layout.sample_rate;

    const uint64_t length = layout.data->size();
    const uint64_t frame_size = uint64_t{layout.bits / 8} * layout.channels;
    const uint64_t total = frame_size != 0 && length >= frame_size ? length / frame_size : 0;
    w.total_samples = total;
    w.peaks.assign(peak_count, 0.0f);
    // Other depths read nothing and keep all peaks at 0.
    if (total > 0 && (layout.bits == 16 || layout.bits == 24 || layout.bits == 32))
        fold_peaks(*layout.data, frame_size, layout.bits, total, w.peaks);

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
