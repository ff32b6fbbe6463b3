#pragma once
// Stand-ins for the desktop facilities the application uses: programs on the search path,
// detached children, and handing a file, folder or address to the desktop.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace support::desktop {

// The first executable `name` on PATH, or nothing.
std::optional<std::string> find_on_path(const std::string& name);

// Starts `program` with `args`, the application's environment, working directory and
// streams; never waited for, but reaped by a detached thread when it ends (no zombie).
// Returns its process id; throws support::Error "{os error}" when it cannot be started.
pid_t spawn_detached(const std::string& program, const std::vector<std::string>& args);

// A file URI for `path` (made absolute against the working directory), everything but
// unreserved characters and "/" percent-encoded.
std::string file_uri(const std::string& path);

// Opens a file, folder or address with the desktop's default handler (`xdg-open`, found on
// PATH). Throws support::Error "{os error}" when it cannot be started.
void open(const std::string& path_or_url);

// Shows `path` selected in its folder: asks the file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems) when a session bus is there, falling back to
// opening the folder. Same errors as `open`.
void reveal(const std::string& path);

}  // namespace support::desktop
