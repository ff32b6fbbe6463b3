#pragma once
// The temporary file's older interface, kept for the callers that do not yet write through
// AtomicWriter (atomic_write.hpp) directly; everything here is that writer and its sweep.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/files/atomic_write.hpp"

namespace support::files {

// A new file "{dir}/{prefix}{unique}.tmp" of an AtomicWriter that flushes only when asked
// (sync, sync_folder). Removed at the end unless it was moved into place. Errors are thrown as
// support::Error with the system's text.
class TempFile {
public:
    TempFile(const std::string& dir, std::string_view prefix, mode_t mode);

    int fd() const { return writer_.fd(); }
    const std::string& path() const { return writer_.temporary_path(); }
    void write_all(std::string_view bytes) { writer_.write(bytes); }
    // Permission bits of the file once in place.
    void set_mode(mode_t mode) { writer_.set_exact_mode(mode); }
    void sync() { writer_.flush(); }
    // Renames it over `target`, a name in its own folder.
    void replace(const std::string& target);
    // Renames it to `target` (in its own folder) only when nothing is there: 0, or EEXIST when
    // taken. Other failures are thrown.
    int move_if_free(const std::string& target);

private:
    std::string folder_;
    AtomicWriter writer_;
};

// sweep_temporaries of the files "{prefix}{unique}.tmp" in `dir` ("" is the working folder).
size_t remove_stale_temps(const std::string& dir, std::string_view prefix);

}  // namespace support::files
