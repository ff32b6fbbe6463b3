/*
 * Checks timecode::tc_to_samples, which turns an "h:m:s:f" timecode, a sample rate and a frame
 * rate into a sample position. One table holds accepted timecodes with their exact positions, the
 * other refused timecodes with the exact support::Error text each must raise.
 */
#include "engine/timecode.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/error.hpp"

namespace {

// Expected result when the position saturates, as for a zero frame rate with frames, or hours
// beyond 64 bits.
constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();

// One accepted case: rate is samples per second, fps may be fractional, zero or negative.
struct Good {
    const char* tc;
    uint32_t rate;
    double fps;
    uint64_t samples;
};

// The message quotes the failing part exactly as given, spaces and signs included.
struct Bad {
    std::string tc;
    std::string message;
};

}  // namespace

TEST(Timecode, Positions) {
    // Worked example: "00:00:01:12" at 24 fps is 1 + 12/24 = 1.5 s, times 48000 gives 72,000
    // samples.
    const Good cases[] = {
        {"01:00:00:00", 48000, 25, 172'800'000},
        {"00:00:01:12", 48000, 24, 72'000},
        {"00:00:00:15", 48000, 29.97, 24'024},  // 24,024.024 truncated
        {"1:2:3:4", 1000, 25, 3'723'160},       // no fixed widths
        {"+01:00:00:00", 48000, 25, 172'800'000},
        {"00:00:00:00", 48000, 25, 0},
        {"00:99:99:99", 1, 1, 99 * 60 + 99 + 99},  // no range checks
        {"00:00:00:01", 48000, 0, max64},          // infinite quotient saturates
        {"00:00:00:00", 48000, 0, 0},              // 0 / 0 is not a number
        {"00:00:10:25", 48000, -25, 432'000},      // a negative rate lowers the position...
        {"00:00:01:50", 48000, -25, 0},            // ...but not below 0
        {"999999999999:00:00:00", 4294967295u, 25, max64},
        {"18446744073709551615:00:00:00", 1, 1, 18446744073709547520ull},  // wraps in integers first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tc);
        EXPECT_EQ(timecode::tc_to_samples(c.tc, c.rate, c.fps), c.samples);
    }
}

TEST(Timecode, Errors) {
    const Bad cases[] = {
        {"01:00:00", "Invalid timecode format: 01:00:00"},
        {"01:00:00:00:00", "Invalid timecode format: 01:00:00:00:00"},
        {"", "Invalid timecode format: "},
        {"01;00;00;00", "Invalid timecode format: 01;00;00;00"},
        {"00:00:00;15", "Invalid timecode format: 00:00:00;15"},
        {"-01:00:00:00", "Invalid hours: -01"},
        {" 01:00:00:00", "Invalid hours:  01"},
        {"01::00:00", "Invalid minutes: "},
        {"01:+:00:00", "Invalid minutes: +"},
        {"01:00:-:00", "Invalid seconds: -"},
        {"01:00:00:1.5", "Invalid frames: 1.5"},
        {"01:00:00:00 ", "Invalid frames: 00 "},
        {"01:00:00:++1", "Invalid frames: ++1"},
        {"18446744073709551616:00:00:00", "Invalid hours: 18446744073709551616"},
        {"x:y:z:w", "Invalid hours: x"},  // the first failing part wins
        {"01:00:00:\xd9\xa1", "Invalid frames: \xd9\xa1"},  // no non-ASCII digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tc);
        try {
            timecode::tc_to_samples(c.tc, 48000, 25);
            // Reached only when no error is thrown; an exception of another type escapes the catch
            // and fails the test on its own.
            ADD_FAILURE() << "no error";
        } catch (const support::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}
