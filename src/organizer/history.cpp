// The import history in the library root: read for the interface, and appended to by every run.
// Both read the records one at a time: a busy library's history runs to hundreds of MB.
#include "organizer/history.hpp"

#include <fcntl.h>

#include <cerrno>
#include <iostream>
#include <optional>

#include "organizer/organizer.hpp"
#include "support/error.hpp"
#include "support/files/atomic_write.hpp"
#include "support/files/file_lock.hpp"
#include "support/files/shown_path.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace organizer {

namespace paths = support::paths;
namespace files = support::files;

void warn_history(const std::string& what) { std::cerr << "Warning: failed to write import history: " << what << "\n"; }

namespace {

// The history file is read a piece at a time, and must be UTF-8 throughout; a leading byte
// order mark (an editor's) is read over.
const char* const not_utf8 = "stream did not contain valid UTF-8";
constexpr support::json::Bom history_bom = support::json::Bom::read;

// Moves a history that does not parse out of the way under a name of its own; none on failure.
std::optional<std::string> set_aside(const std::string& history) {
    for (unsigned n = 1; n < 1000; ++n) {
        std::string to = history + ".broken";
        if (n > 1) {
            to += '_';
            to += std::to_string(n);
        }
        const int err = files::rename_no_replace(AT_FDCWD, history.c_str(), AT_FDCWD, to.c_str());
        if (err == 0) return to;
        if (err != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

const files::TempName history_temp{history_temp_prefix, ".tmp"};
const files::WriterOptions history_writer{.temp = history_temp, .folder_flush_required = true};

void sweep(const std::string& path) {
    const std::string dir = paths::parent(path);
    files::sweep_temporaries(dir.empty() ? "." : dir, history_temp);  // left by a run that was killed
}

// Written whole under a temporary name, flushed, then renamed over the old file; its folder
// is flushed too, or the write fails.
void write_new_history(const std::string& path, ImportRecord record) {
    ImportHistory history;
    history.imports.push_back(std::move(record));
    sweep(path);
    files::write_file(path, history_text(history), history_writer, files::Replace::yes);
}

// The new file, written while the old one is read. A failure to write is kept, and the old file
// still read to its end, so that a history that does not parse is set aside all the same.
struct Rewrite {
    std::optional<files::AtomicWriter> writer;
    std::optional<std::string> failed;

    explicit Rewrite(const std::string& path) {
        try {
            sweep(path);
            writer.emplace(path, history_writer);
        } catch (const std::exception& e) {
            failed = e.what();
        }
    }
    void write(std::string_view piece) {
        if (failed) return;
        try {
            writer->write(piece);
        } catch (const std::exception& e) {
            failed = e.what();
        }
    }
};

// A history that does not parse is set aside, never lost, and a new one started.
void start_over(const std::string& path, const std::exception& why, ImportRecord record) {
    auto kept = set_aside(path);
    if (!kept) {
        warn_history(std::string(why.what()) + " (the file could not be set aside and was left as it was)");
        return;
    }
    std::cerr << "Warning: import history did not parse (" << why.what() << "); kept as " << *kept
              << ", starting a new history\n";
    write_new_history(path, std::move(record));
}

void rewrite(const std::string& path, ImportRecord record) {
    std::optional<support::json::Reader> old;
    try {
        old.emplace(path, history_size_limit, not_utf8, history_bom);
    } catch (const std::exception& e) {
        warn_history(e.what());  // the file is left as it is
        return;
    }
    Rewrite next(path);
    try {
        rewrite_history(*old, record, [&](std::string_view piece) { next.write(piece); });
    } catch (const support::json::DecodeError& e) {
        next.writer.reset();  // the temporary file goes
        old.reset();
        start_over(path, e, std::move(record));
        return;
    }
    if (next.failed) throw support::Error(*next.failed);
    next.writer->commit(files::Replace::yes);
}

}  // namespace

void append_to_history(const std::string& root, ImportRecord record) {
    try {
        files::FileLock lock(paths::join(root, history_lock_file_name), history_lock_wait);
        const std::string path = paths::join(root, history_file_name);
        if (!paths::exists(path))
            write_new_history(path, std::move(record));
        else
            rewrite(path, std::move(record));
    } catch (const std::exception& e) {
        warn_history(e.what());
    }
}

namespace {
// The history file's reader, none without a file.
std::optional<support::json::Reader> open_history(const std::string& library_root) {
    paths::require_os_path(library_root);  // else the history of another folder, or none
    const std::string path = paths::join(files::on_disk(library_root, files::Absent::Keep), history_file_name);
    if (!paths::exists(path)) return std::nullopt;
    return std::optional<support::json::Reader>(std::in_place, path, history_size_limit, not_utf8, history_bom);
}
}  // namespace

void read_import_history(const std::string& library_root, const std::function<void(ImportRecord&&)>& each) {
    if (auto reader = open_history(library_root)) each_import(*reader, each);
}

std::vector<ImportRecord> read_import_history(const std::string& library_root) {
    std::vector<ImportRecord> records;
    read_import_history(library_root, [&](ImportRecord&& r) { records.push_back(std::move(r)); });
    return records;
}

std::string import_history_json(const std::string& library_root) {
    std::string out = "[";
    if (auto reader = open_history(library_root)) {
        // Never more than the file's pretty form, as a rule: the text is not moved as it grows.
        out.reserve(static_cast<size_t>(reader->input_size()) + 2);
        each_import(*reader, [&](ImportRecord&& r) {
            if (out.size() > 1) out += ',';
            append_json(out, r);
        });
    }
    out += ']';
    return out;
}

}  // namespace organizer
