#pragma once
// Time stamps in RFC 3339 form.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanta::platform {

// UTC with microseconds: "2026-12-14T08:44:47.123456Z".
std::string rfc3339(std::chrono::system_clock::time_point t);
// Parses RFC 3339 ("T", "t" or a space between date and time; an optional
// fraction, kept to the microsecond; "Z" or an offset of at most 23:59) to a
// UTC time point. Dates are checked against the calendar.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);
// UTC written with the offset "+00:00" (never "Z") and a fraction only when
// the sub-second part is not zero: 3 digits for whole milliseconds, 6 for
// whole microseconds, else 9. The form of the times in list and meeting
// files: "2026-12-14T08:44:47.120+00:00".
std::string time_text(std::chrono::system_clock::time_point t);
// The same text of whole seconds since 1970 and their nanoseconds (below
// 1e9), for times the clock's nanoseconds cannot hold; the year must be 1 to
// 9999.
std::string time_text(std::int64_t seconds, std::uint32_t nanoseconds);
std::string current_time_text();

}  // namespace sorvanta::platform
