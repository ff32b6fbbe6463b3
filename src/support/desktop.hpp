#pragma once
// The desktop facilities the application uses: programs on the search path, detached children,
// and handing a file, folder or address to the desktop through its own interfaces (GIO, D-Bus).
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

// Opens an address ("https://…") with the desktop's default handler for it, as the desktop
// entries and mimeapps.list name it (found through GIO). The handler's program is started
// directly, detached: nothing waits on the session bus. Throws support::Error when there is no
// handler or it cannot be started.
void open_address(const std::string& uri);

// Opens a file or folder (made absolute against the working folder) the same way.
void open(const std::string& path);

// Shows `path` selected in its folder: asks the file manager on the session bus
// (org.freedesktop.FileManager1.ShowItems), which the bus may start first. Connecting and the
// answer are waited for 4.5 seconds at most, whatever the bus does (a bus that accepts and
// never answers included); without an answer by then, opens the folder instead. Returns within
// five seconds. Same errors as `open`.
void reveal(const std::string& path);

}  // namespace support::desktop
