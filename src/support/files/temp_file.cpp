#include "support/files/temp_file.hpp"

#include <cerrno>

#include "support/error.hpp"
#include "support/paths.hpp"

namespace support::files {

namespace {

std::string folder_of(const std::string& dir) { return dir.empty() ? "." : dir; }

// The folder as paths::parent gives it for a name inside: no trailing "/".
std::string plain_folder(const std::string& dir) {
    const std::string parent = paths::parent(paths::join(folder_of(dir), "x"));
    return parent.empty() ? "." : parent;
}

// The name `target` has in `folder`; EXDEV for a target elsewhere, which one rename cannot reach.
std::string name_in(const std::string& folder, const std::string& target) {
    const std::string parent = paths::parent(target);
    if ((parent.empty() ? "." : parent) != folder) throw_os_error(EXDEV);
    return std::string(paths::file_name_view(target));
}

}  // namespace

TempFile::TempFile(const std::string& dir, std::string_view prefix, mode_t mode)
    : folder_(plain_folder(dir)),
      // The writer's own target is never used: every rename names its target.
      writer_(paths::join(folder_, std::string(prefix) + "tmp"),
              WriterOptions{.temp = {std::string(prefix), ".tmp"}, .mode = mode, .flush = false}) {}

void TempFile::replace(const std::string& target) { writer_.commit_as(name_in(folder_, target), Replace::yes); }

int TempFile::move_if_free(const std::string& target) {
    return writer_.commit_as(name_in(folder_, target), Replace::no) ? 0 : EEXIST;
}

size_t remove_stale_temps(const std::string& dir, std::string_view prefix) {
    return sweep_temporaries(folder_of(dir), TempName{std::string(prefix), ".tmp"});
}

}  // namespace support::files
