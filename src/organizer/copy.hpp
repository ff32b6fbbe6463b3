#pragma once
// One copy into the library: folders made as needed, a free name, the bytes on stable storage
// under a temporary name before they appear at the final one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/files/atomic_write.hpp"

namespace organizer {

// The prefix and suffix of the copies' temporary names in the category folders.
inline const support::files::TempName copy_temp{".velquora_copy.", ".tmp"};

// The destination when nothing is there (a dangling link counts as something), else the first
// free "{stem}_{n}.{ext}" from 2. Throws "No free numbered name for {destination} (tried up to
// {n})" when every number is taken.
std::string free_path(const std::string& destination);

struct Copied {
    std::string path;  // the final name
    uint64_t size;     // the bytes now there
};

// A copy complete under its temporary name beside its destination, not yet known to be on
// stable storage nor at its final name.
struct PendingCopy {
    support::files::AtomicWriter temp;
    std::string planned;     // the plan's destination
    std::string final_path;  // the name chosen for it
    uint64_t size = 0;
};

// Copies `source` (content, permission bits and times) to a temporary file beside `final_path`
// and starts its writeback. Throws support::Error.
PendingCopy start_copy(const std::string& source, const std::string& planned, std::string final_path);

// Flushes the copies to stable storage, several at once (the disk then serves their flushes
// together). One entry per copy: none, or the error text of a copy that could not be flushed.
std::vector<std::optional<std::string>> flush_copies(const std::vector<PendingCopy*>& copies);

// Renames a flushed copy to its final name, or, when that name was taken meanwhile, to the next
// free numbered name of the planned one. The folder is not flushed here. Throws support::Error.
Copied place_copy(PendingCopy& copy);

}  // namespace organizer
