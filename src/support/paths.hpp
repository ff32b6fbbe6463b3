#pragma once
// Path text and file-system tests shared by every subsystem: joins and splits on "/" only
// (no normalisation), and stat-based checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::paths {

// `base` joined with `name`; an absolute `name` stands alone, an empty `base` gives `name`.
std::string join(std::string_view base, std::string_view name);
// Last component (trailing slashes ignored); none for "", "/", "." or "..".
std::optional<std::string> file_name(std::string_view path);
// The same as a view into `path`, empty when it has none.
std::string_view file_name_view(std::string_view path);
// Everything before the last component, trailing slashes dropped; "/" for a top-level entry,
// "" when the path has no folder part.
std::string parent(std::string_view path);
// As `parent`, but none for the empty path and the root, which have no parent.
std::optional<std::string> parent_if_any(std::string_view path);
// The components of `path` between its "/" separators, leaving out empty ones and "." (so
// "a//./b/" is "a", "b"; ".." is kept). Views into `path`.
std::vector<std::string_view> components(std::string_view path);
// Throws "Path contains a NUL character: {path}" (the NUL shown as \0): the operating system
// would read such a path only up to the NUL, that is as another file.
void require_os_path(const std::string& path);
// Opens `path` for reading without blocking (a named pipe or a device cannot hang the caller)
// and checks that it is a regular file; later reads block as usual. Throws require_os_path's
// error, the system's text ("Is a directory (os error 21)" for a folder), or
// "Not a regular file: {path}".
int open_regular(const std::string& path);
// stat() succeeds (links followed). False for a path holding a NUL.
bool exists(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
// The user's temporary folder: $TMPDIR when set and not empty, else "/tmp"; no trailing "/".
std::string temp_dir();
// The whole file, opened by open_regular; throws its errors or the system's text.
std::string read_whole_file(const std::string& path);
// The same for a file that must not exceed `max_bytes`: a larger one is refused before it is
// read (or once it has grown past the bound while being read) with
// "File too large to read: {path} is {size} bytes (the limit is {max_bytes})".
std::string read_whole_file(const std::string& path, uint64_t max_bytes);

// A file read a piece at a time with read_whole_file's checks: opened by open_regular, refused
// before it is read when larger than `max_bytes`, and once it has grown past the bound.
class FileReader {
public:
    FileReader(const std::string& path, uint64_t max_bytes);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Up to `n` bytes at the read position into `buf`; 0 at the end. Throws the system's text.
    size_t read(char* buf, size_t n);
    // Up to `n` bytes from `offset` (the read position stays); 0 past the end.
    size_t read_at(char* buf, size_t n, uint64_t offset) const;
    uint64_t bytes_read() const { return read_; }
    uint64_t size_at_open() const { return size_; }

private:
    std::string path_;
    uint64_t max_bytes_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t read_ = 0;
};

}  // namespace support::paths
