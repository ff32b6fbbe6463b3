#pragma once
// One decimal parser for the integers read from text (CSV cells, header values, timecodes).
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace support::decimal {

struct Rules {
    bool plus = true;   // one leading "+" is accepted
    bool minus = true;  // one leading "-" is accepted (signed types only)
};

// The value of `text`: an optional sign as `rules` allow, then one or more ASCII digits (no
// other digits, no spaces, nothing trimmed), within T's range. None for anything else,
// overflow included.
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::optional<T> parse(std::string_view text, Rules rules = {}) {
    bool negative = false;
    if (!text.empty() && text.front() == '+' && rules.plus) {
        text.remove_prefix(1);
    } else if (!text.empty() && text.front() == '-' && rules.minus && std::is_signed_v<T>) {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    // The magnitude allowed: one more below zero for signed types.
    const U limit = negative ? static_cast<U>(static_cast<U>(std::numeric_limits<T>::max()) + 1u)
                             : static_cast<U>(std::numeric_limits<T>::max());
    U value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const U digit = static_cast<U>(c - '0');
        if (value > static_cast<U>((limit - digit) / 10u)) return std::nullopt;
        value = static_cast<U>(value * 10u + digit);
    }
    if (!negative) return static_cast<T>(value);
    // Two's complement negation of the magnitude, which fits by the limit above.
    return static_cast<T>(static_cast<U>(0u - value));
}

}  // namespace support::decimal
