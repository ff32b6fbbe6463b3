#pragma once
// Files written whole beside their target: a fresh temporary file of our own, locked while it
// is written and until it is moved into place, and the removal of those a killed run left.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace support::files {

// A new file "{dir}/{prefix}{unique}.tmp", ours alone (never an existing file, never through a
// link), holding an exclusive advisory lock for as long as the object lives, so that
// remove_stale_temps never takes it for a leftover. Removed at the end unless it was moved
// into place. Errors are thrown as support::Error with the system's text.
class TempFile {
public:
    TempFile(const std::string& dir, std::string_view prefix, mode_t mode);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void write_all(std::string_view bytes);
    // Permission bits of the file once in place. Until then its owner may still read it, so
    // that a cleaner can open it to test its lock.
    void set_mode(mode_t mode);
    // fsync: the bytes are on stable storage.
    void sync();
    // Renames it over `target`.
    void replace(const std::string& target);
    // Renames it to `target` only when nothing is there: 0, or the errno (EEXIST: taken).
    int move_if_free(const std::string& target);

private:
    void placed();
    std::string path_;
    int fd_ = -1;
    bool in_place_ = false;
    mode_t final_mode_ = 0;
    bool mode_after_ = false;
};

// Removes from `dir` the regular files named "{prefix}{unique}.tmp" (the unique part hex digits
// and "-") whose lock can be taken, that is which no writer holds: what a killed run left.
// Anything else stays. Returns how many were removed; never fails.
size_t remove_stale_temps(const std::string& dir, std::string_view prefix);

// Moves `from` to `to` only when nothing is at `to`: 0, or the errno (EEXIST: taken).
int move_if_free(const std::string& from, const std::string& to);

// fsync of a folder, so that the names made in it are on stable storage: 0 or the errno. A
// file system that cannot flush folders counts as done.
int sync_folder(const std::string& dir);

}  // namespace support::files
