// The Soundminer import CSV written at the end of a batch embed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "embed/embed.hpp"
#include "embed/match_list.hpp"
#include "support/error.hpp"
#include "support/unicode.hpp"

namespace embed {

namespace {

// The column names, written as the first row; every later row holds seventeen quoted values in
// this same order.
constexpr const char* header =
    "Filename,Category,SubCategory,CatID,FXName,Location,FullLocation,GPSLat,GPSLon,GPSAlt,"
    "UserCategory,VendorCategory,MicPerspective,Microphone,Recordist,Source,UID\n";

// Each decoded character that is a letter, digit, space, hyphen or underscore is kept, and any
// other becomes one underscore; the result is trimmed, then its spaces become underscores. For
// example, "Day 2: Rain!" gives "Day 2_ Rain_" and then "Day_2__Rain_".
std::string clean_session_name(std::string_view name) {
    std::string kept;
    for (char32_t c : support::unicode::decode(name)) {
        if (support::unicode::is_alphabetic(c) || support::unicode::is_numeric(c) || c == U' ' || c == U'-' ||
            c == U'_')
            support::unicode::append_utf8(kept, c);
        else
            kept += '_';
    }
    // Trimming comes before the space swap, so spaces at the ends are dropped rather than turned
    // into underscores.
    std::string out(support::unicode::trim(kept));
    for (char& c : out)
        if (c == ' ') c = '_';
    return out;
}

// Quoted as the importer expects; an inner double quote is doubled so that CSV readers keep
// the row's columns together.
void append_value(std::string& line, std::string_view value) {
    line += '"';
    for (char c : value) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

void write_all(const std::string& path, const std::string& content) {
    paths::require_os_path(path);
    // Without blocking, and only into a regular file: a named pipe of that name must not hang
    // the batch.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) support::throw_errno();
    struct stat st {};
    // Opening with O_NONBLOCK lets this check run before any write; once the file is known to be
    // regular, blocking mode is restored for the writes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw support::Error("Not a regular file: " + path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size_t done = 0;
    // Short writes are resumed from `done`, and a write interrupted by a signal is simply retried.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The errno is saved before close, which could overwrite it.
            int err = errno;
            ::close(fd);
            support::throw_os_error(err);
        }
        done += size_t(n);
    }
    // A failing close is reported too, since a write error can first show up there.
    if (::close(fd) != 0) support::throw_errno();
}

}  // namespace

std::string soundminer_file_name(const std::optional<std::string>& session_name) {
    // With no session name, or an empty one, the file gets a fixed default name.
    if (!session_name || session_name->empty()) return "soundminer_import.csv";
    return "soundminer_import_" + clean_session_name(*session_name) + ".csv";
}

std::string soundminer_csv(const EmbeddedList& embedded) {
    std::string out = header;
    for (const auto& [name, m] : embedded) {
        // This order must match the header; `open_tier` fills the UID column.
        const std::string* values[] = {&name,           &m.category,      &m.sub_category,    &m.cat_id,
                                       &m.fx_name,      &m.location,      &m.full_location,   &m.latitude,
                                       &m.longitude,    &m.altitude,      &m.user_category,   &m.vendor_category,
                                       &m.mic_perspective, &m.microphone, &m.recordist,       &m.source,
                                       &m.open_tier};
        bool first = true;
        for (const std::string* v : values) {
            if (!first) out += ',';
            first = false;
            append_value(out, *v);
        }
        out += '\n';
    }
    return out;
}

void write_soundminer_csv(const std::string& folder, const std::optional<std::string>& session_name,
                          const EmbeddedList& embedded) {
    // No takes were embedded, so no CSV file is created.
    if (embedded.empty()) return;
    std::string path = paths::join(folder, soundminer_file_name(session_name));
    // A write failure only prints a warning, and the batch still ends normally; exceptions other
    // than support::Error still propagate.
    try {
        write_all(path, soundminer_csv(embedded));
    } catch (const support::Error& e) {
        std::cerr << "Warning: Failed to write Soundminer CSV: " << e.what() << "\n";
    }
}

}  // namespace embed
