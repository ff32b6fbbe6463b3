#pragma once
// The numbered free name: "take.wav" taken, "take_002.wav" (or "take_2.wav") is the next try.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace support::files {

// A file name cut at its last dot: "a.b.wav" is "a.b" and "wav"; a name without a dot, or whose
// only dot leads it (".hidden"), and "..", are all stem.
struct SplitName {
    std::string_view stem;
    std::string_view ext;
    bool has_ext = false;
};
SplitName split_name(std::string_view name);

struct Numbering {
    // The n-th name, e.g. "{stem}_{n:03}.{ext}" or "{stem}_{n}.{ext}"; each caller keeps its own.
    std::function<std::string(std::string_view stem, unsigned n, std::string_view ext)> spell;
    unsigned first = 2;
    unsigned last = 999999;
};

struct FreeName {
    std::string path;
    unsigned number = 0;  // 0: the name itself was free
};

// Whether the caller holds `path` already (names handed out earlier in a run); optional.
using InUse = std::function<bool(const std::string& path)>;

// The first `folder`/spell(stem, n, ext) for n from first to last that nothing occupies on
// disk (lstat: a dangling link occupies) and `in_use` does not claim; none when all are
// taken. A look, not a claim: the write that follows must still refuse to replace.
// Throws paths::require_os_path's error for a candidate holding a NUL.
std::optional<FreeName> free_name(std::string_view folder, std::string_view stem, std::string_view ext,
                                  const Numbering& numbering, const InUse& in_use = {});

// `path` itself when free, else free_name beside it with the stem and extension of its name.
std::optional<FreeName> free_path(const std::string& path, const Numbering& numbering, const InUse& in_use = {});

// Something is at `path`, a dangling link included (lstat succeeds).
bool occupied(const std::string& path);

}  // namespace support::files
