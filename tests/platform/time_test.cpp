/*
 * Checks RFC 3339 formatting and parsing of system-clock time points. Output is UTC with six
 * fraction digits and a Z. Parsing accepts offsets, lowercase separators and fractions of varying
 * length, and rejects out-of-range fields and trailing text.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

namespace sorvanta::platform {
namespace {

using namespace std::chrono;

TEST(Rfc3339, FormatsUtcWithMicroseconds) {
    auto t = system_clock::time_point(seconds(1797237887) + microseconds(123456));
    EXPECT_EQ(rfc3339(t), "2026-12-14T08:44:47.123456Z");
    EXPECT_EQ(rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
    // One microsecond before the epoch formats as the previous day's last microsecond, so negative
    // times are floored rather than truncated toward zero.
    EXPECT_EQ(rfc3339(system_clock::time_point(microseconds(-1))), "1969-12-31T23:59:59.999999Z");
}

TEST(Rfc3339, RoundTripsAndHonoursOffsets) {
    // Cast first, because the text keeps only six fraction digits and a finer clock value would
    // not round-trip.
    auto now = time_point_cast<microseconds>(system_clock::now());
    auto parsed = parse_rfc3339(rfc3339(now));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(time_point_cast<microseconds>(*parsed), now);

    auto expected = system_clock::time_point(seconds(1797237887) + milliseconds(500));
    // Each text names the same instant: offsets are subtracted to reach UTC, lowercase t and z are
    // accepted, and the seven-digit fraction's last digit falls below the microsecond cast.
    for (const char* text : {"2026-12-14T08:44:47.5Z", "2026-12-14T09:44:47.500+01:00", "2026-12-14T03:14:47.5-05:30",
                             "2026-12-14t08:44:47.500000z", "2026-12-14T08:44:47.5000009Z"}) {
        auto p = parse_rfc3339(text);
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(time_point_cast<microseconds>(*p), expected) << text;
    }
    auto whole = parse_rfc3339("2026-12-14T08:44:47Z");
    ASSERT_TRUE(whole);
    // With no fraction the result is compared exactly, without any cast.
    EXPECT_EQ(*whole, system_clock::time_point(seconds(1797237887)));
}

TEST(Rfc3339, RejectsMalformedText) {
    // Rejected here are a missing zone, an empty fraction, impossible dates and hours, and
    // trailing text. So are offsets lacking a colon or minutes, offsets of 24 hours or 60 minutes,
    // and a full-width digit.
    for (const char* text : {"", "2026-12-14", "2026-12-14T08:44:47", "2026-12-14T08:44:47.Z", "2026-13-01T00:00:00Z",
                             "2026-02-30T00:00:00Z", "2026-12-14T24:00:00Z", "2026-12-14T08:44:47Z junk",
                             "2026-12-14T08:44:47+0100", "2026-12-14T08:44:47+01", "2026/12/14T08:44:47Z",
                             "2026-12-14T08:44:47+24:00", "2026-12-14T08:44:47-01:60",
                             "２026-12-14T08:44:47Z"}) {
        EXPECT_FALSE(parse_rfc3339(text)) << text;
    }
}

}  // namespace
}  // namespace sorvanta::platform
