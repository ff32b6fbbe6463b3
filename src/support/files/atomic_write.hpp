#pragma once
// Writing a file whole, never in place: a fresh temporary file of ours beside the target,
// locked while it is written, flushed, then renamed over the target or never over anything.
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/files/fd.hpp"

namespace support::files {

// One kind of temporary file: "{prefix}{six random letters or digits}{suffix}", or exactly
// "{prefix}{suffix}" when not `unique` (one temporary per target; a second writer fails).
struct TempName {
    std::string prefix{};
    std::string suffix{};
    bool unique = true;
    // True when `name` is a name of this kind; never when prefix and suffix are both empty.
    bool matches(std::string_view name) const;
    // True for the unique names earlier versions gave: "{prefix}{hex digits and "-"}{suffix}".
    bool earlier_form(std::string_view name) const;
};

enum class Replace { no, yes };

struct WriterOptions {
    TempName temp{};
    mode_t mode = 0666;                     // permission bits at creation, less the umask
    std::optional<mode_t> exact_mode{};     // set before the rename (fchmod), the umask not applied
    // fsync the file before the rename (or the release), its folder after the rename. False:
    // the caller flushes (flush(), sync_folder), e.g. many files at once.
    bool flush = true;
    // The folder's flush failing throws its system text (the file is in place by then, but
    // not known to be on disk); otherwise it is best effort.
    bool folder_flush_required = false;
    bool keep_after_failed_rename = false;  // leave the written file under its temporary name then
};

// A temporary file beside `target`, created fresh (O_EXCL, never through a link) and held
// under flock(LOCK_EX) until the descriptor closes after the rename (unlocked on a file system
// that has no locks: no sweep can take it there either). Removed when the writer goes without
// commit or release. Move-only.
class AtomicWriter {
public:
    // Throws support::Error: "Path contains a NUL character: …", the system's text (the folder
    // is missing, not writable; EINVAL for a temporary name that is empty or holds a "/"), or
    // for a fixed name held by another writer "Another write to {target} is in progress (its
    // temporary file is in use)". A fixed name's leftover that no writer holds (a crash, a
    // planted link, a pipe) is removed first, never opened for writing.
    AtomicWriter(const std::string& target, WriterOptions options);
    AtomicWriter(AtomicWriter&&) noexcept = default;
    AtomicWriter& operator=(AtomicWriter&&) = delete;
    ~AtomicWriter();

    int fd() const { return fd_.get(); }
    const std::string& target() const { return target_; }
    const std::string& temporary_path() const { return temp_path_; }

    // Writes all of `bytes` at the current offset; throws the system's text.
    void write(std::string_view bytes);
    // fsync now (where the write's errors show); throws the system's text.
    void flush();
    // The exact mode, when it is known only once the file is made.
    void set_exact_mode(mode_t mode) { options_.exact_mode = mode; }

    // Applies exact_mode, flushes (when asked), renames to the target, flushes the folder (as
    // the options say), closes. With Replace::no, false when a name is there already (a dangling link
    // too): nothing is renamed and the writer stays ready for commit_as another name. Throws
    // the system's text on failure; the temporary file then goes unless keep_after_failed_rename.
    bool commit(Replace replace);
    // The same to `name` in the target's folder instead (a single name, no "/").
    bool commit_as(std::string_view name, Replace replace);

    // Hands the file over under its temporary name: flushed (when asked) and closed, no longer
    // removed by this writer, nor locked (a sweep may then take it). Returns its path.
    std::string release();

private:
    bool rename_to(const std::string& name, Replace replace);
    void forget();

    WriterOptions options_;
    std::string target_, name_, temp_name_, temp_path_;
    UniqueFd dir_;  // the target's folder: every name is resolved against it
    UniqueFd fd_;
    bool done_ = false;
};

// Writes `bytes` to `path` through an AtomicWriter; false when Replace::no finds the name taken.
bool write_file(const std::string& path, std::string_view bytes, const WriterOptions& options, Replace replace);

// renameat2(RENAME_NOREPLACE), or where the file system refuses that flag (EINVAL, ENOSYS,
// ENOTSUP) a hard link and the removal of the old name, which is as atomic. Returns 0 or the
// errno (EEXIST: the new name is taken). `rename2` stands in for the system call in tests.
using Rename2 = int (*)(int, const char*, int, const char*, unsigned int);
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to, Rename2 rename2 = ::renameat2);

// Removes from `folder` the temporary files whose names `ours` accepts and that are provably
// stale: regular files of this user, not links, whose lock is free (no writer holds them).
// Nothing else is touched; best effort, never throws. Returns how many were removed.
size_t sweep_temporaries(const std::string& folder, const std::function<bool(std::string_view)>& ours);
// The same for the names of `name`'s kind, of this version's form or an earlier one.
size_t sweep_temporaries(const std::string& folder, const TempName& name);

// fsync of a folder ("" is the working folder), so that the names made in it are on stable
// storage: 0 or the errno. A file system that cannot flush folders counts as done.
int sync_folder(const std::string& folder);

}  // namespace support::files
