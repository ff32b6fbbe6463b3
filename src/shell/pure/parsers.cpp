/*
 * Hand-written parsers for version text, absolute URLs and glob patterns, each refusing bad input
 * with a support::Error quoting the text and the failed part. parse_semver splits off build
 * metadata, then the pre-release, then the three numbers; compare_semver orders the results by
 * precedence. parse_url keeps only scheme, lowercased host, port and path. Glob::compile only
 * validates and stores the pattern, which Glob::matches interprets afresh on each call.
 */
#include "shell/pure/parsers.hpp"

#include <algorithm>
#include <cctype>

#include "support/error.hpp"

namespace shell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

[[noreturn]] void bad_version(std::string_view text, const std::string& why) {
    throw support::Error("unexpected version text \"" + std::string(text) + "\": " + why);
}

// Non-empty, digits only, no leading zero except "0" itself, and refused before v * 10 + digit
// could leave the 64-bit range.
std::uint64_t number(std::string_view text, std::string_view part, const char* what) {
    if (part.empty()) bad_version(text, std::string("empty ") + what + " version number");
    if (part.size() > 1 && part[0] == '0') bad_version(text, std::string("invalid leading zero in ") + what + " version number");
    std::uint64_t v = 0;
    for (char c : part) {
        if (!is_digit(c)) bad_version(text, std::string("unexpected character in ") + what + " version number");
        if (v > (UINT64_MAX - 9) / 10) bad_version(text, std::string("value of ") + what + " version number exceeds u64::MAX");
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

// Each dot-separated segment must be non-empty and of [0-9A-Za-z-], so "alpha..1" or "rc." fails.
// With numeric_rule (pre-release only) an all-digit segment may not start with zero: "01" fails in
// a pre-release but passes as build metadata.
void identifiers(std::string_view text, std::string_view part, bool numeric_rule, const char* what) {
    if (part.empty()) bad_version(text, std::string("empty identifier in ") + what);
    size_t start = 0;
    while (start <= part.size()) {
        size_t dot = part.find('.', start);
        std::string_view id = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) bad_version(text, std::string("empty identifier segment in ") + what);
        bool all_digits = true;
        for (char c : id) {
            if (!is_ident(c)) bad_version(text, std::string("unexpected character in ") + what);
            all_digits = all_digits && is_digit(c);
        }
        if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0')
            bad_version(text, std::string("invalid leading zero in ") + what + " identifier");
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
}

}  // namespace

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

SemVer parse_semver(std::string_view text) {
    if (text.empty()) bad_version(text, "empty string, expected a semver version");
    std::string_view core = text, pre, build;
    bool has_pre = false, has_build = false;
    // '+' is split off first, so a '-' inside build metadata is not taken for a pre-release:
    // "1.0.0+build-5" has build "build-5" and no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    SemVer v;
    auto d1 = core.find('.');
    if (d1 == std::string_view::npos) bad_version(text, "expected a minor version number");
    auto d2 = core.find('.', d1 + 1);
    if (d2 == std::string_view::npos) bad_version(text, "expected a patch version number");
    v.major = number(text, core.substr(0, d1), "major");
    v.minor = number(text, core.substr(d1 + 1, d2 - d1 - 1), "minor");
    v.patch = number(text, core.substr(d2 + 1), "patch");
    if (has_pre) identifiers(text, pre, true, "pre-release");
    if (has_build) identifiers(text, build, false, "build metadata");
    v.pre = std::string(pre);
    v.build = std::string(build);
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // The one without a pre-release ranks higher: 1.0.0 against 1.0.0-rc gives cmp(true, false) =
    // 1; both empty gives 0.
    if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
    // Dot-separated identifiers, left to right: numbers numerically and below words, words by
    // their bytes; a shorter list that matches so far is lower.
    std::string_view x = a.pre, y = b.pre;
    while (true) {
        if (x.empty() || y.empty()) return cmp(!x.empty(), !y.empty());
        std::string_view xi = x.substr(0, x.find('.')), yi = y.substr(0, y.find('.'));
        x.remove_prefix(std::min(x.size(), xi.size() + 1));
        y.remove_prefix(std::min(y.size(), yi.size() + 1));
        bool xn = xi.find_first_not_of("0123456789") == std::string_view::npos;
        bool yn = yi.find_first_not_of("0123456789") == std::string_view::npos;
        // Numeric identifiers compare by length, then bytes, which equals numeric order given no
        // leading zeros: "9" < "10". A numeric one ranks below a word: "1" < "alpha".
        int c = xn && yn ? (xi.size() != yi.size() ? cmp(xi.size(), yi.size()) : xi.compare(yi))
                : xn != yn ? (xn ? -1 : 1)
                           : xi.compare(yi);
        if (c != 0) return c < 0 ? -1 : 1;
        // One list used up ranks lower: "alpha" < "alpha.1"; both used up loops once more and
        // returns 0 at the top.
        if (x.empty() != y.empty()) return x.empty() ? -1 : 1;
    }
}

// The scheme is a letter followed by letters, digits, '+', '-' or '.', and is lowercased.
Url parse_url(std::string_view text) {
    auto fail = [&](const char* why) -> Url { throw support::Error("invalid URL \"" + std::string(text) + "\": " + why); };
    auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return fail("relative URL without a base");
    Url u;
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (!(std::isalpha(static_cast<unsigned char>(c)) || (i > 0 && (is_digit(c) || c == '+' || c == '-' || c == '.'))))
            return fail("invalid scheme");
        u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string_view rest = text.substr(colon + 3);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) authority = authority.substr(authority.rfind('@') + 1);
    std::string_view host = authority;
    // The port follows the last ':' unless the authority holds a ']'; an empty port leaves port
    // unset, so "localhost:1420" gives host "localhost" and port 1420.
    if (auto pc = authority.rfind(':'); pc != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        host = authority.substr(0, pc);
        std::string_view port = authority.substr(pc + 1);
        if (!port.empty()) {
            unsigned long p = 0;
            for (char c : port) {
                if (!is_digit(c)) return fail("invalid port number");
                p = p * 10 + static_cast<unsigned>(c - '0');
                if (p > 65535) return fail("invalid port number");
            }
            u.port = static_cast<std::uint16_t>(p);
        }
    }
    if (host.empty()) return fail("empty host");
    for (char c : host)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '<' || c == '>' || c == '%') return fail("invalid domain character");
    for (char c : host) u.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    u.path = path.empty() ? "/" : std::string(path);
    return u;
}

// A ']' right after '[' or '[!' is a member, not the end, as in "[]a]". The reported position is
// that of the backslash or the '['.
Glob Glob::compile(std::string_view pattern) {
    // Refuse what could never match as meant: an unclosed set or a trailing escape.
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            if (++i >= pattern.size()) throw support::Error("Pattern syntax error near position " + std::to_string(i - 1) + ": trailing escape");
        } else if (pattern[i] == '[') {
            size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '!') ++j;
            if (j < pattern.size() && pattern[j] == ']') ++j;
            while (j < pattern.size() && pattern[j] != ']') ++j;
            if (j >= pattern.size()) throw support::Error("Pattern syntax error near position " + std::to_string(i) + ": invalid range pattern");
            i = j;
        }
    }
    Glob g;
    g.pattern_ = std::string(pattern);
    return g;
}

namespace {

// Iterative matcher with one back-tracking point for the last '*': linear in practice.
bool match_set(std::string_view p, size_t& i, char c) {
    // Starts at the '[' and leaves i past the closing ']'. "a-z" is a range by char value, but a
    // '-' before ']' is a plain member, so "[a-]" matches 'a' and '-'.
    size_t j = i + 1;
    bool negate = j < p.size() && p[j] == '!';
    if (negate) ++j;
    bool hit = false;
    bool first = true;
    while (j < p.size() && (p[j] != ']' || first)) {
        first = false;
        char lo = p[j];
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            if (c >= lo && c <= p[j + 2]) hit = true;
            j += 3;
        } else {
            if (c == lo) hit = true;
            ++j;
        }
    }
    i = j + 1;
    return hit != negate;
}

}  // namespace

// On a mismatch the last '*' takes one more label character and matching resumes after it: "a*c"
// on "abbc" tries the star as "", "b", then "bb", where 'c' matches.
bool Glob::matches(std::string_view s) const {
    std::string_view p = pattern_;
    size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star_p = ++pi;
            star_s = si;
            continue;
        }
        if (pi < p.size()) {
            size_t next = pi;
            bool ok = false;
            if (p[pi] == '?') { ok = true; next = pi + 1; }
            else if (p[pi] == '[') { ok = match_set(p, next, s[si]); }
            else if (p[pi] == '\\') { ok = pi + 1 < p.size() && p[pi + 1] == s[si]; next = pi + 2; }
            else { ok = p[pi] == s[si]; next = pi + 1; }
            if (ok) { pi = next; ++si; continue; }
        }
        if (star_p == std::string_view::npos) return false;
        pi = star_p;
        si = ++star_s;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace shell
