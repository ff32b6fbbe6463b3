/*
 * Checks whether JSON text can be embedded as a JS literal, and cuts a JSON array's text into runs
 * of whole top-level elements by scanning strings and bracket nesting by hand, without a full
 * parse.
 */
#include "shell/pure/answer_parts.hpp"

#include <cstring>

namespace shell {

bool reads_as_literal(std::string_view text) {
    if (text.find("__proto__") != std::string_view::npos) return false;
    for (size_t i = text.find("\\u"); i != std::string_view::npos; i = text.find("\\u", i + 2)) {
        std::string_view hex = text.substr(i + 2, 3);
        if (hex != "000" && hex != "001") return false;
    }
    return true;
}

std::vector<std::string_view> array_runs(std::string_view text, size_t target) {
    const std::vector<std::string_view> whole{text};
    size_t open = text.find_first_not_of(" \t\r\n");
    size_t close = text.find_last_not_of(" \t\r\n");
    if (open == std::string_view::npos || text[open] != '[' || text[close] != ']') return whole;
    std::vector<std::string_view> runs;
    size_t start = open + 1;
    size_t depth = 0;
    for (size_t i = start; i < close; ++i) {
        char c = text[i];
        if (c == '"') {
            // To the closing quote: one after an even run of backslashes.
            for (;;) {
                // The search stops before the closing bracket. A string with no closing quote is
                // malformed, so the whole text is returned.
                const void* q = std::memchr(text.data() + i + 1, '"', close - i - 1);
                if (!q) return whole;
                i = static_cast<size_t>(static_cast<const char*>(q) - text.data());
                size_t back = 0;
                while (text[i - 1 - back] == '\\') ++back;
                if (back % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // A closer with no matching opener means the text is malformed.
            if (depth == 0) return whole;
            --depth;
        } else if (c == ',' && depth == 0 && i - start >= target) {
            runs.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (depth != 0) return whole;
    // An array with no cut, such as a single element or one shorter than target, stays one run.
    if (runs.empty()) return whole;
    runs.push_back(text.substr(start, close - start));
    return runs;
}

}  // namespace shell
