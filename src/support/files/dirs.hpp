#pragma once
// `mkdir -p`: a folder and every missing folder above it.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/error.hpp"

namespace support::files {

// A failure about one path: the message is the system's text alone (the form callers embed
// in their own texts), `path()` names the path it is about.
class PathError : public Error {
public:
    PathError(const std::string& message, std::string path) : Error(message), path_(std::move(path)) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Creates `path` and its missing parents with `mode` (less the umask). Folders that exist,
// links to folders included, are fine; "" does nothing. Throws PathError: for a non-folder in
// the way "File exists (os error 17)" (it is `path`) or "Not a directory (os error 20)" (an
// ancestor), naming that file; otherwise the system's text and the folder that failed.
// A path with a NUL is refused with paths::require_os_path's error. Appends each folder it
// made to `made` (when given), the highest first, also when it fails further down.
void make_dirs(const std::string& path, mode_t mode = 0777, std::vector<std::string>* made = nullptr);

}  // namespace support::files
