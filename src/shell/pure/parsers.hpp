#pragma once
// The three parsers the context builder runs on its constants. Each throws support::Error
// naming what failed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH, no leading zeros, optional -pre and +build.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    std::string to_string() const;
};
SemVer parse_semver(std::string_view text);
// Precedence: below zero when a < b, zero when equal, above zero when a > b. Build metadata
// does not count; a pre-release is below its release.
int compare_semver(const SemVer& a, const SemVer& b);

// An absolute URL: scheme "://" host [":" port] path; enough for the development address.
struct Url {
    std::string scheme, host;
    std::optional<std::uint16_t> port;
    std::string path;  // "/" when the address has none
};
Url parse_url(std::string_view text);

// A shell-style glob (*, ?, [set], [!set], \escape) matched against a whole label, case-sensitively.
class Glob {
public:
    static Glob compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& pattern() const { return pattern_; }

private:
    std::string pattern_;
};

}  // namespace shell
