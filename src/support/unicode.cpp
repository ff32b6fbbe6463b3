/*
 * Converts, validates and case-maps UTF-8 text and classifies code points. ICU's UTF-8 and UTF-16
 * macros are used directly, and its case and property functions are reached through
 * icu::functions(). Case mapping repairs the input with lossy_utf8, converts it to UTF-16, lets
 * ICU map it and encodes the result back, unless the text is pure ASCII. Trimming walks ASCII
 * bytes itself and decodes only from the first non-ASCII byte. Validation, repair, decoding,
 * trimming and counting all step with U8_NEXT, so they agree on where an ill-formed subsequence
 * ends.
 */
#include "support/unicode.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/icu.hpp"

namespace support::unicode {
namespace {

// Repairs the input first, so U8_NEXT meets only well-formed sequences. Code points above U+FFFF
// become a surrogate pair, e.g. U+1F600 gives D83D DE00.
std::u16string to_utf16(std::string_view s) {
    std::string valid = lossy_utf8(s);
    std::u16string out;
    // UTF-16 never needs more units than the UTF-8 has bytes (four bytes give two units), so this
    // reserve covers the whole result.
    out.reserve(valid.size());
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(valid.size());
    const auto* p = reinterpret_cast<const uint8_t*>(valid.data());
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) c = 0xFFFD;
        if (c <= 0xFFFF) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            out.push_back(static_cast<char16_t>(U16_LEAD(c)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    return out;
}

std::string from_utf16(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t c = s[i++];
        // Only a lead followed by a trail is combined, e.g. D83D DE00 gives U+1F600, which
        // append_utf8 writes as F0 9F 98 80.
        if (U16_IS_LEAD(c) && i < s.size() && U16_IS_TRAIL(s[i])) {
            c = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(c, s[i]));
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

template <typename Fn>
std::string map_case(std::string_view s, Fn fn) {
    std::u16string src = to_utf16(s);
    // Case mapping can lengthen text, so the first try gets three units per input unit plus four.
    // If ICU still reports U_BUFFER_OVERFLOW_ERROR, len holds the length it needs, and the call is
    // repeated with exactly that size.
    std::u16string dst(src.size() * 3 + 4, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                     reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        dst.assign(static_cast<size_t>(len), u'\0');
        err = U_ZERO_ERROR;
        len = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                 reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &err);
    }
    // Any other ICU failure returns the input bytes unchanged, not the repaired text.
    if (U_FAILURE(err)) return std::string(s);
    dst.resize(static_cast<size_t>(len));
    return from_utf16(dst);
}

// Decodes one code point at i; invalid input yields U+FFFD and advances past the bad subsequence.
char32_t next(std::string_view s, size_t& i) {
    int32_t idx = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
    // U8_NEXT moves idx forward by at least one byte while i is before the end, so callers looping
    // on i always progress.
    i = static_cast<size_t>(idx);
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

}  // namespace

namespace {
bool all_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}
// White_Space among ASCII: tab, line feed, vertical tab, form feed, carriage return, space.
bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
}  // namespace

// ASCII text maps the same under the full Unicode rules; skip ICU for it (file names, CSV cells).
std::string to_lower(std::string_view s) {
    if (all_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return map_case(s, icu::functions().str_to_lower);
}

std::string to_upper(std::string_view s) {
    if (all_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return map_case(s, icu::functions().str_to_upper);
}

bool is_whitespace(char32_t c) {
    return icu::functions().has_binary_property(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_alphabetic(char32_t c) { return icu::functions().has_binary_property(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t c) {
    auto t = icu::functions().char_type(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_decimal_digit(char32_t c) {
    return icu::functions().char_type(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// Skips ASCII spaces byte by byte and returns at the first other ASCII byte. From the first
// non-ASCII byte on, it decodes and asks ICU. E.g. "\t\xC2\xA0x": the tab is skipped here, U+00A0
// decodes as White_Space, and the view starts at x.
std::string_view trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) {
        if (!ascii_space(static_cast<unsigned char>(s[i]))) return s.substr(i);
        ++i;
    }
    while (i < s.size()) {
        size_t j = i;
        if (!is_whitespace(next(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0 && static_cast<unsigned char>(s[end - 1]) < 0x80) {
        if (!ascii_space(static_cast<unsigned char>(s[end - 1]))) return s.substr(0, end);
        --end;
    }
    while (end > 0) {
        // Steps back over continuation bytes to a possible lead byte. If decoding from there does
        // not end exactly at end (a truncated or ill-formed tail), trimming stops rather than cut
        // inside it. E.g. "x\xE3\x80\x80": U+3000 decodes to end and is White_Space, so "x"
        // remains.
        size_t start = end - 1;
        while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        size_t j = start;
        char32_t c = next(s, j);
        if (j != end || !is_whitespace(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_up_to(bytes) == std::string_view::npos; }

size_t valid_utf8_up_to(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII, eight bytes at a time: most text is.
        uint64_t word;
        while (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) i += 8;
        // Takes a lone ASCII byte: the tail shorter than eight bytes, or the ASCII bytes of a word
        // that also holds a non-ASCII byte.
        if (i < n && p[i] < 0x80) {
            ++i;
            continue;
        }
        if (i >= n) break;
        int32_t idx = static_cast<int32_t>(i);
        UChar32 c;
        U8_NEXT(p, idx, static_cast<int32_t>(n), c);
        // Returns where the bad sequence starts: "ab\xFF" gives 2.
        if (c < 0) return i;
        i = static_cast<size_t>(idx);
    }
    return std::string_view::npos;
}

std::string lossy_utf8(std::string_view bytes) {
    // Fast path: most names and fields are valid already.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t i = 0;
    while (i < bytes.size()) {
        size_t start = i;
        int32_t idx = static_cast<int32_t>(i);
        UChar32 c;
        // U8_NEXT consumes exactly one maximal subpart of an ill-formed sequence.
        U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), idx, static_cast<int32_t>(bytes.size()), c);
        i = static_cast<size_t>(idx);
        // Valid sequences keep their original bytes, and each ill-formed subpart becomes EF BF BD,
        // so "a\xFFb" turns into "a\xEF\xBF\xBDb".
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(start, i - start));
    }
    return out;
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) out.push_back(next(s, i));
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // The byte count follows the code point's range: U+00E9 is below 0x800 and gives C3 A9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    size_t i = 0;
    // An ill-formed subsequence counts as one character, as decode yields one U+FFFD for it.
    while (i < s.size()) {
        next(s, i);
        ++n;
    }
    return n;
}

}  // namespace support::unicode
