/*
 * Splits the text at colons into exactly four decimal fields, turns them into whole seconds plus a
 * frame fraction, scales that by the sample rate in doubles, and converts back with saturation.
 */
#include "engine/timecode.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/decimal.hpp"
#include "support/error.hpp"

namespace timecode {
namespace {

// Truncates towards zero, saturating: NaN and negatives give 0, 2^64 and above the maximum.
uint64_t saturate(double x) {
    // The comparison is negated so that NaN, which fails every comparison, also lands here.
    if (!(x > 0)) return 0;
    // 2^64 is exact as a double, and converting a value at or above it to uint64_t would be
    // undefined, so it is caught first.
    if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(x);
}

}  // namespace

uint64_t tc_to_samples(std::string_view tc, uint32_t sample_rate, double fps) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = tc.find(':', start);
        parts.push_back(tc.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // "01:00:00" (three fields) and "1:2:3:4:5" (five) both fail here, and empty fields still
    // count as fields.
    if (parts.size() != 4) throw support::Error("Invalid timecode format: " + std::string(tc));

    static constexpr const char* names[] = {"hours", "minutes", "seconds", "frames"};
    uint64_t v[4];
    for (int i = 0; i < 4; ++i) {
        // ASCII digits after at most one leading "+", fitting 64 bits; nothing trimmed.
        const auto parsed = support::decimal::parse<uint64_t>(parts[i]);
        if (!parsed) throw support::Error(std::string("Invalid ") + names[i] + ": " + std::string(parts[i]));
        v[i] = *parsed;
    }
    const uint64_t whole = v[0] * 3600 + v[1] * 60 + v[2];  // wraps modulo 2^64 by design
    const double position =
        static_cast<double>(sample_rate) * (static_cast<double>(v[3]) / fps + static_cast<double>(whole));
    return saturate(position);
}

}  // namespace timecode
