#pragma once
// The system commands' operations: showing a file or folder in the desktop's file manager.
#include <string>

namespace lib {

// Shows `path` in the file manager: an existing regular file is revealed (its folder opened
// with it selected where the desktop allows), an existing folder or other object is opened;
// a missing path opens its direct parent when that exists. Throws support::Error
// "Path does not exist: {path}" otherwise. Returns once the child has been started.
void show_in_folder(const std::string& path);

// Starts `xdg-open` (found on PATH) on `path`; with `reveal`, first asks the desktop's file
// manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to select it, falling back to
// opening its folder. The child is never waited for but is reaped. Throws support::Error
// "Failed to reveal in Finder: {os error}" when it cannot be started.
void open_system_path(const std::string& path, bool reveal);

}  // namespace lib
