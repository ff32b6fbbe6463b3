#pragma once
// Paths shown as text and the files they stand for. A name found on disk that is not UTF-8 is
// shown, and handed back by the interface, with U+FFFD in place of each invalid sequence; a
// call that has only that text finds the file here again, and never another one.
#include <string>

namespace support::files {

// What to do when no entry of a folder shows as the text.
enum class Absent {
    Fail,  // a file that must exist: the clear error below
    Keep,  // the rest of the path kept as text (a file still to be made; an open that fails)
};

// The path on disk that `text` shows. Each component holding U+FFFD stands for the one entry of
// its folder whose name, shown as text, equals it (a path without U+FFFD is itself; nothing is
// listed). Throws support::Error "Not found on disk: {text}" (Absent::Fail) and, when several
// entries show as one component, "Ambiguous name {text}: {n} entries of {folder} read as this
// name (they differ only in bytes that are not UTF-8)".
std::string on_disk(const std::string& text, Absent absent = Absent::Fail);

// `raw`, the bytes a walk found, while it still shows as `text`; else on_disk(text, absent).
std::string on_disk(const std::string& raw, const std::string& text, Absent absent = Absent::Fail);

}  // namespace support::files
