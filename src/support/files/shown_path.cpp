/*
 * Turns a path shown as text back into its bytes on disk, one component at a time. on_disk returns
 * text without U+FFFD, or with a NUL, unchanged. Otherwise it splits the text at '/' and copies
 * plain components as they are. For each component holding U+FFFD, it lists the folder built so
 * far and requires exactly one entry whose lossy UTF-8 form equals that component. The
 * two-argument form returns a walk's raw bytes while they still show as the text.
 */
#include "support/files/shown_path.hpp"

#include <dirent.h>

#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/unicode.hpp"

namespace support::files {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The names in `dir` that show as `shown`.
std::vector<std::string> entries_shown_as(const std::string& dir, std::string_view shown) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        // Each U+FFFD of the text (three bytes) stands for one to three bytes of a name.
        if (name.size() > shown.size() || 3 * name.size() < shown.size()) continue;
        // Only names that survive the length bounds above are converted and compared.
        if (unicode::lossy_utf8(name) == shown) out.emplace_back(name);
    }
    ::closedir(d);
    return out;
}

}  // namespace

std::string on_disk(const std::string& text, Absent absent) {
    // A NUL could not reach the system, so such text is not resolved.
    if (text.find(replacement) == std::string::npos || text.find('\0') != std::string::npos) return text;
    std::string out;
    size_t start = 0;
    // The <= lets a trailing slash yield an empty last component; the loop ends by the break
    // below.
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        const std::string_view part(text.data() + start, slash - start);
        if (part.find(replacement) == std::string_view::npos) {
            out.append(part);
        } else {
            // An absolute path starts with an empty component, so out is "/" by its first lookup.
            // A relative path is looked up in "." first.
            std::string folder = out.empty() ? "." : out;
            // "a/" becomes "a", but "/" stays as it is.
            if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            const std::vector<std::string> found = entries_shown_as(folder, part);
            if (found.size() > 1)
                throw Error("Ambiguous name " + text + ": " + std::to_string(found.size()) + " entries of " + folder +
                            " read as this name (they differ only in bytes that are not UTF-8)");
            if (found.empty()) {
                if (absent == Absent::Fail) throw Error("Not found on disk: " + text);
                // With Keep, the components resolved so far are kept and the rest of the text is
                // appended unchanged, later U+FFFD included.
                return out + text.substr(start);
            }
            out += found.front();
        }
        if (slash == text.size()) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

std::string on_disk(const std::string& raw, const std::string& text, Absent absent) {
    // An empty raw always falls through to the lookup.
    if (!raw.empty() && unicode::lossy_utf8(raw) == text) return raw;
    return on_disk(text, absent);
}

}  // namespace support::files
