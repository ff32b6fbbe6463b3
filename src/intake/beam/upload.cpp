/*
 * Handles one upload request from start to finish. It checks Content-Length against the bound and
 * the free space, makes an Upload work folder, streams exactly that many body bytes into a new
 * ZIP, then imports and lands it. It answers 200 with the counts and finally emits the completion
 * event. A refusal or a failure to create the ZIP or to import it answers 400 or 500 and then
 * throws; a failure while receiving throws without answering. The Upload's destructor removes the
 * work folder on every exit.
 */
#include "intake/beam/upload.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

#include "intake/beam/beam.hpp"
#include "intake/beam/upload_folder.hpp"
#include "support/error.hpp"
#include "support/files/fd.hpp"
#include "support/json/json.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace beam_server {

using support::json::Value;
using support::net::Clock;
namespace files = support::files;

namespace {

uint64_t free_bytes(const std::string& dir) {
    struct statvfs fs {};
    // No length exceeds UINT64_MAX, so a failed statvfs never refuses an upload.
    if (::statvfs(dir.c_str(), &fs) != 0) return UINT64_MAX;  // unknown: the write itself will tell
    // Blocks available to unprivileged users times the fragment size: 1000 × 4096 gives 4096000
    // bytes.
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// Answers 400 and throws for a body beyond the bound or the temporary folder's free space.
void refuse_oversized(support::net::Stream& c, const Request& r, const Limits& limits) {
    std::string text;
    // The bound is checked first, so an oversized body is reported as too large even when the disk
    // is also full.
    if (r.content_length > limits.max_body) {
        text = "Upload too large (" + std::to_string(r.content_length) + " bytes, at most " +
               std::to_string(limits.max_body) + ")";
    } else if (uint64_t free = free_bytes(support::paths::temp_dir()); r.content_length > free) {
        text = "Not enough free space for the upload (" + std::to_string(r.content_length) + " bytes, " +
               std::to_string(free) + " available)";
    } else {
        return;
    }
    c.write_all(answer_400(error_body(text)));
    throw support::Error(text);
}

// Copies exactly `length` bytes of the body into `out`, at the body's minimum rate.
void receive_body(support::net::Stream& c, files::UniqueFd& out, uint64_t length, const Limits& limits) {
    // The body may arrive slowly, but not slower than the minimum rate.
    const auto budget = limits.idle_timeout + std::chrono::seconds(length / std::max<uint64_t>(limits.min_body_rate, 1));
    // One deadline covers the whole body, not each read.
    c.set_read_deadline(Clock::now() + budget);
    std::vector<char> chunk(65536);
    for (uint64_t left = length; left > 0;) {
        size_t n = 0;
        try {
            // A read never asks for more than `left`, so nothing past the body is consumed.
            n = c.read_some(chunk.data(), static_cast<size_t>(std::min<uint64_t>(left, chunk.size())));
        } catch (const support::Error& e) {
            throw support::Error("Read error: " + e.message());
        }
        if (n == 0) throw support::Error("Unexpected EOF while reading stream");
        // write may take only part of the chunk; after EINTR the same range is retried.
        for (size_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), chunk.data() + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                throw support::Error("Write error: " + support::os_error_text(errno));
            }
            done += static_cast<size_t>(w);
        }
        left -= n;
    }
    try {
        // Closing here makes a close error fail the upload before the import reads the file.
        out.close();
    } catch (const support::Error& e) {
        throw support::Error("Write error: " + e.message());
    }
}

// Imports the received ZIP and lands it, answering 500 when the import fails.
ZipImportResult import_landed(support::net::Stream& c, beam_uploads::Upload& up) {
    try {
        return up.land(zip_import::import_zip_into(up.zip_path(), up.extract_dir()));
    } catch (const std::exception& e) {
        c.write_all(answer_500(error_body(std::string("Import failed: ") + e.what())));
        throw support::Error(std::string("Import error: ") + e.what());
    }
}

}  // namespace

// Each code point becomes either itself or one "_", so "Take 1/2" gives "Take_1_2". A character
// that would pass 200 bytes ends the stem, so a multi-byte letter is never split. An empty name
// gives an empty stem.
std::string temp_zip_stem(const std::string& session_name) {
    constexpr size_t kMaxStemBytes = 200;  // ".zip" and any file system's 255-byte names
    std::string out;
    for (char32_t c : support::unicode::decode(session_name)) {
        std::string one;
        if (support::unicode::is_alphanumeric(c) || c == U'-') support::unicode::append_utf8(one, c);
        else one = "_";
        if (out.size() + one.size() > kMaxStemBytes) break;
        out += one;
    }
    return out;
}

void upload(support::net::Stream& c, const Request& r, support::AppHandle& app, const Limits& limits) {
    // An absent header and an unparseable one both read as 0 and get this answer, returning
    // without a throw.
    if (r.content_length == 0) {
        c.write_all(answer_400(error_body("Content-Length required")));
        return;
    }
    refuse_oversized(c, r, limits);

    // An empty session name counts as none; an unnamed upload gets a stem from the nanosecond
    // clock.
    const bool named = r.session_name && !r.session_name->empty();
    const std::string stem =
        named ? temp_zip_stem(*r.session_name) : "velquora_beam_" + std::to_string(beam_uploads::now_ns());
    std::optional<beam_uploads::Upload> up;
    files::UniqueFd out;
    try {
        // The optional lets the Upload be built inside the try yet outlive it.
        up.emplace(beam_uploads::private_folder(), stem);
        // O_EXCL and O_NOFOLLOW make the open fail if anything, a link included, already has this
        // name; 0600 limits access to the owner.
        out.reset(::open(up->zip_path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) support::throw_errno();
    } catch (const support::Error& e) {
        // The peer is told: without this folder no upload can land until the user acts.
        std::string text = "Failed to create temp zip: " + e.message();
        c.write_all(answer_500(error_body(text)));
        throw support::Error(text);
    }
    receive_body(c, out, r.content_length, limits);

    ZipImportResult result = import_landed(c, *up);
    // The import names the session after the cleaned stem; the answer carries the header's text
    // unchanged.
    if (named) result.session_name = *r.session_name;
    Value body = Value::object();
    body["photoCount"] = result.photo_count;
    body["sessionName"] = result.session_name;
    body["success"] = true;
    body["wavCount"] = result.wav_count;
    // The peer is answered before the event, so its success does not depend on emit.
    c.write_all(answer_200(support::json::write_compact(body)));

    BeamEventPayload payload{std::move(result), r.device_name && !r.device_name->empty() ? *r.device_name : "iOS Device"};
    try {
        app.emit("beam-import-complete", to_json(payload));
    } catch (const std::exception&) {
        // a window that cannot be reached does not undo the import
    }
}

}  // namespace beam_server
