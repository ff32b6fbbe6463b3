/*
 * Each case feeds one text to `support::decimal::parse` at several integer widths and compares the
 * optional result, where nullopt means the text was refused. The first test covers unsigned
 * parsing with the default rules: which spellings are accepted and where each width overflows. The
 * second covers signed widths and the `Rules` flags that allow or forbid a leading "+" or "-".
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "support/decimal.hpp"

namespace decimal = support::decimal;

// The rules every caller had: an optional "+", ASCII digits only, nothing trimmed, no overflow.
TEST(Decimal, UnsignedAcceptanceAndRange) {
    // One text is checked at both widths, so a row such as "4294967296" (2^32) marks the exact
    // point where `uint32_t` refuses and `uint64_t` still accepts.
    struct Case {
        const char* text;
        std::optional<uint32_t> u32;
        std::optional<uint64_t> u64;
    } cases[] = {
        {"0", 0, 0},
        {"+0", 0, 0},
        {"007", 7, 7},
        {"+42", 42, 42},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", std::nullopt, 4294967296u},
        {"18446744073709551615", std::nullopt, UINT64_MAX},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"\xd9\xa3", std::nullopt, std::nullopt},      // ARABIC-INDIC DIGIT THREE
        {"\xef\xbc\x91", std::nullopt, std::nullopt},  // FULLWIDTH DIGIT ONE
    };
    // Both widths are checked for every row, so a row whose two columns differ shows which width's
    // overflow limit refused it.
    for (const auto& c : cases) {
        EXPECT_EQ(decimal::parse<uint32_t>(c.text), c.u32) << c.text;
        EXPECT_EQ(decimal::parse<uint64_t>(c.text), c.u64) << c.text;
    }
}

// Here "-0" gives 0, while the unsigned test refuses it, so a minus sign is only accepted when the
// target type is signed.
TEST(Decimal, SignedRangeAndSignRules) {
    struct Case {
        const char* text;
        // `{}` is the default, which accepts both signs; a designated initializer turns one sign
        // off, and a bare "5" still parses with both off.
        decimal::Rules rules;
        std::optional<int64_t> i64;
        std::optional<int8_t> i8;
    } cases[] = {
        {"-1", {}, -1, -1},
        {"-0", {}, 0, 0},
        {"+5", {}, 5, 5},
        {"127", {}, 127, 127},
        {"128", {}, 128, std::nullopt},
        {"-128", {}, -128, -128},
        {"-129", {}, -129, std::nullopt},
        {"9223372036854775807", {}, INT64_MAX, std::nullopt},
        {"9223372036854775808", {}, std::nullopt, std::nullopt},
        {"-9223372036854775808", {}, INT64_MIN, std::nullopt},
        {"-9223372036854775809", {}, std::nullopt, std::nullopt},
        {"--1", {}, std::nullopt, std::nullopt},
        {"+-1", {}, std::nullopt, std::nullopt},
        {"-", {}, std::nullopt, std::nullopt},
        {"+5", {.plus = false}, std::nullopt, std::nullopt},
        {"-5", {.minus = false}, std::nullopt, std::nullopt},
        {"5", {.plus = false, .minus = false}, 5, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal::parse<int64_t>(c.text, c.rules), c.i64) << c.text;
        EXPECT_EQ(decimal::parse<int8_t>(c.text, c.rules), c.i8) << c.text;
    }
    // The `uint8_t` edge is checked outside the table because `Case` only holds signed results:
    // 255 fits and 256 overflows to nullopt.
    EXPECT_EQ(decimal::parse<uint8_t>("255"), 255);
    EXPECT_EQ(decimal::parse<uint8_t>("256"), std::nullopt);
}
