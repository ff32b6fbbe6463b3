/*
 * Finds a name that neither the disk nor the caller holds. free_path tries the path itself and
 * reports number 0 when it is free. Otherwise it splits the file name and passes its stem and
 * extension to free_name, which tries spell(stem, n, ext) in the same folder for n from first to
 * last. Both go through taken, which asks in_use first and only then looks on disk with lstat.
 */
#include "support/files/free_name.hpp"

#include <sys/stat.h>

#include "support/paths.hpp"

namespace support::files {

SplitName split_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    // ".." would otherwise split at its second dot into "." and "".
    if (name == ".." || dot == std::string_view::npos || dot == 0) return {name, {}, false};
    return {name.substr(0, dot), name.substr(dot + 1), true};
}

bool occupied(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

bool taken(const std::string& path, const InUse& in_use) {
    paths::require_os_path(path);
    return (in_use && in_use(path)) || occupied(path);
}

}  // namespace

std::optional<FreeName> free_name(std::string_view folder, std::string_view stem, std::string_view ext,
                                  const Numbering& numbering, const InUse& in_use) {
    // The n >= first test ends the loop when ++n wraps past the largest unsigned. When first
    // exceeds last, nothing is tried and none is returned.
    for (unsigned n = numbering.first; n >= numbering.first && n <= numbering.last; ++n) {
        std::string candidate = paths::join(folder, numbering.spell(stem, n, ext));
        if (!taken(candidate, in_use)) return FreeName{std::move(candidate), n};
    }
    return std::nullopt;
}

std::optional<FreeName> free_path(const std::string& path, const Numbering& numbering, const InUse& in_use) {
    if (!taken(path, in_use)) return FreeName{path, 0};
    const SplitName split = split_name(paths::file_name_view(path));
    return free_name(paths::parent(path), split.stem, split.ext, numbering, in_use);
}

}  // namespace support::files
