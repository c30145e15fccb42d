// The small decisions of the meeting import: its name, its start time text
// and the pause that ends a speech segment.
#include "features/meetings/import.h"

#include <gtest/gtest.h>

namespace sorvanta::meetings {
namespace {

// Without an option the name is the file name minus its last extension, a trailing slash is
// ignored, and invalid UTF-8 or a name of dots falls back to "Imported meeting"; a given option,
// even empty or padded, is used verbatim.
TEST(MeetingImport, NameFromTheOptionOrTheFile) {
    const struct {
        std::optional<std::string> name;
        std::string file;
        std::string expected;
    } cases[] = {
        {std::nullopt, "Weekly sync.m4a", "Weekly sync"},
        {std::nullopt, "dir/archive.tar.gz", "archive.tar"},
        {std::nullopt, "/abs/.hidden", ".hidden"},
        {std::nullopt, "noext", "noext"},
        {std::nullopt, "trailing/name.wav/", "name"},
        {std::nullopt, "bad\xFFname.wav", "Imported meeting"},
        {std::nullopt, "..", "Imported meeting"},
        {std::string(""), "Weekly sync.m4a", ""},
        {std::string(" Spaced "), "x.wav", " Spaced "},
    };
    for (const auto& c : cases) EXPECT_EQ(import_meeting_name(c.name, c.file), c.expected) << c.file;
}

TEST(MeetingImport, FileTimesAsUtcText) {
    // Fraction digits come in groups of three as needed: none for zero, three for whole
    // milliseconds, six for microseconds, nine otherwise.
    EXPECT_EQ(file_time_rfc3339({0, 0}), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(file_time_rfc3339({1772532000, 120000000}), "2026-03-03T10:00:00.120+00:00");
    EXPECT_EQ(file_time_rfc3339({1772532000, 123456000}), "2026-03-03T10:00:00.123456+00:00");
    EXPECT_EQ(file_time_rfc3339({1772532000, 123456789}), "2026-03-03T10:00:00.123456789+00:00");
    // Seconds out of the supported range give nullopt rather than overflowing.
    EXPECT_EQ(file_time_rfc3339({INT64_MAX, 0}), std::nullopt);
    // Beyond what the clock's nanoseconds hold (about 2262), up to year 9999.
    EXPECT_EQ(file_time_rfc3339({13569465600, 0}), "2400-01-01T00:00:00+00:00");
    EXPECT_EQ(file_time_rfc3339({253402300799, 5000000}), "9999-12-31T23:59:59.005+00:00");
    // One second past the last second of year 9999 is refused; year 1 is the lower end shown.
    EXPECT_EQ(file_time_rfc3339({253402300800, 0}), std::nullopt);
    EXPECT_EQ(file_time_rfc3339({-62135596800, 0}), "0001-01-01T00:00:00+00:00");
    // A negative second with a positive nanosecond part counts forward from that second, landing
    // just before the epoch.
    EXPECT_EQ(file_time_rfc3339({-1, 999999999}), "1969-12-31T23:59:59.999999999+00:00");
}

TEST(MeetingImport, SilenceGapFromTheMeetingsSetting) {
    const struct {
        settings::SilenceGap gap;
        std::uint32_t custom_ms;
        std::uint32_t expected;
    } cases[] = {
        {settings::SilenceGap::short_gap, 5000, 800},
        {settings::SilenceGap::long_gap, 5000, 1500},
        {settings::SilenceGap::custom, 120, 300},
        {settings::SilenceGap::custom, 300, 300},
        {settings::SilenceGap::custom, 301, 301},
        {settings::SilenceGap::custom, 2500, 2500},
    };
    for (const auto& c : cases) {
        settings::AudioSettings audio;
        audio.meetings_silence_gap = c.gap;
        audio.meetings_silence_gap_custom_ms = c.custom_ms;
        EXPECT_EQ(import_silence_gap_ms(audio), c.expected) << settings::to_string(c.gap) << " " << c.custom_ms;
    }
}

}  // namespace
}  // namespace sorvanta::meetings
