#pragma once
// One copy into the library: folders made as needed, a free name, the bytes on stable storage
// under a temporary name before they appear at the final one.
#include <cstdint>
#include <string>
#include <vector>

namespace organizer {

// The destination when nothing is there (a dangling link counts as something), else the first
// free "{stem}_{n}.{ext}" from 2.
std::string free_path(const std::string& destination);

// Creates the folder and every missing folder above it (0777 before the creation mask); a
// folder that exists is no failure. Appends each folder it made to `made`. Throws support::Error.
void create_folders(const std::string& dir, std::vector<std::string>& made);

struct Copied {
    std::string path;  // the final name
    uint64_t size;     // the bytes now there
};

// Copies `source` to `final_path` (or, when that name is taken meanwhile, the next free numbered
// name of `planned`): content, permission bits and times, flushed to stable storage under a
// temporary name that becomes the final one only when complete. The folder is not flushed
// here. Throws support::Error.
Copied copy_file(const std::string& source, const std::string& planned, std::string final_path);

// The prefix of the copies' temporary names in the category folders.
inline constexpr const char* copy_temp_prefix = ".velquora_copy.";

}  // namespace organizer
