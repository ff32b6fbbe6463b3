#pragma once
// One walk of a folder tree: each folder listed once, entries handed over with their raw bytes.
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "support/files/atomic_write.hpp"

namespace support::files {

enum class Kind { file, folder, link, other };

struct WalkEntry {
    std::string_view path;  // the root as given, then "/" and each name: the bytes as on disk
    std::string_view name;  // the last of them
    int folder_fd;          // the listed folder, open during the call (for openat/fstatat of `name`)
    unsigned char d_type;   // as listed (DT_UNKNOWN on file systems that do not say)
    // A regular file, a folder (entered unless the callback says skip), a link (not followed,
    // or its target is missing), anything else. Links are resolved as WalkOptions say.
    Kind kind;
    const struct stat* st;  // set when the walk had to look (links, DT_UNKNOWN), else null
    size_t depth;           // 1 for the root's entries
};

enum class Step { go_on, skip, stop };  // skip: do not enter this folder; stop: end the walk

enum class Hidden { keep, skip_folders, skip };  // names starting with "."

enum class Revisit {
    never,        // each folder once, however many links reach it
    off_the_path  // any folder not on the path from the root to it (only a cycle is cut)
};

struct WalkOptions {
    bool follow_links = false;  // links to folders are entered, links to files report the file
    Hidden hidden = Hidden::keep;
    Revisit revisit = Revisit::never;
    std::vector<TempName> skip_temporaries{};  // our own temporary files are never reported
};

struct WalkError {
    std::string_view path;  // the folder that could not be opened or listed
    int error;              // its errno (EINVAL for a root holding a NUL)
    size_t depth;           // 0 for the root itself
};

// Walks the tree under `root` (opened following links), depth first in listing order, calling
// `on_entry` for every entry but "." and "..". Folders are opened O_DIRECTORY (O_NOFOLLOW
// unless following links), relative to their parent. Errors go to `on_error` (when given)
// and the walk goes on; an exception from a callback ends it and leaves nothing open.
void walk(const std::string& root, const WalkOptions& options, const std::function<Step(const WalkEntry&)>& on_entry,
          const std::function<void(const WalkError&)>& on_error = {});

}  // namespace support::files
