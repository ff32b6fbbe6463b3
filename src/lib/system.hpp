#pragma once
// The system commands' operations: showing a file or folder in the desktop's file manager.
#include <string>

namespace lib {

// Shows `path` in the file manager: an existing regular file is revealed (its folder opened
// with it selected where the desktop allows), an existing folder or other object is opened;
// a missing path opens its direct parent when that exists. Throws support::Error
// "Path does not exist: {path}" otherwise, and "Failed to reveal in Finder: {os error}" when
// the desktop cannot be asked. Returns once the child has been started.
void show_in_folder(const std::string& path);

}  // namespace lib
