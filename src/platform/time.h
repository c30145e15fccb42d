#pragma once
// Time stamps in RFC 3339 form.
#include <chrono>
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

}  // namespace sorvanta::platform
