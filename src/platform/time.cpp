/*
 * Converts between system-clock time points and RFC 3339 text in UTC. Both writers split the count
 * since 1970 into whole seconds and a non-negative fraction before gmtime_r breaks the seconds
 * into fields. The parser checks each field's digits and range, rebuilds the time with the chrono
 * calendar, and subtracts the offset to reach UTC.
 */
#include "platform/time.h"

#include <fmt/format.h>

#include <ctime>

namespace sorvanta::platform {

std::string rfc3339(std::chrono::system_clock::time_point t) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(us / 1000000);
    long frac = static_cast<long>(us % 1000000);
    // Division truncates toward zero, so a time before 1970 gives a negative fraction; borrowing
    // one second corrects it. For -1 microsecond, secs is 0 and frac is -1, which become secs -1
    // and frac 999999.
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, frac);
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    auto num = [&](size_t pos, size_t len) -> std::optional<int> {
        if (pos + len > s.size()) return std::nullopt;
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    // Twenty characters covers the 19 of date and time plus at least one for the zone, so every
    // fixed position read here exists.
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' ||
        s[16] != ':')
        return std::nullopt;
    auto Y = num(0, 4), M = num(5, 2), D = num(8, 2), h = num(11, 2), m = num(14, 2), sec = num(17, 2);
    // A second of 60 is accepted, and adding seconds{60} later carries it into the next minute.
    // Day 31 in a shorter month passes here and is rejected by ymd.ok().
    if (!Y || !M || !D || !h || !m || !sec || *M < 1 || *M > 12 || *D < 1 || *D > 31 || *h > 23 || *m > 59 || *sec > 60)
        return std::nullopt;
    size_t pos = 19;
    long long micros = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the sixth are read and dropped, not rounded, and fewer digits are
            // scaled up: ".5" gives 500000 and ".1234567" gives 123456.
            if (digits < 6) micros = micros * 10 + (s[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        for (int d = digits; d < 6; ++d) micros *= 10;
    }
    if (pos >= s.size()) return std::nullopt;
    int offset_min = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        auto oh = num(pos + 1, 2), om = num(pos + 4, 2);
        if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offset_min = (*oh * 60 + *om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    using namespace std::chrono;
    auto ymd = year{*Y} / month{static_cast<unsigned>(*M)} / day{static_cast<unsigned>(*D)};
    if (!ymd.ok()) return std::nullopt;
    // Subtracting the offset turns local time into UTC: 10:00+02:00 has offset_min 120 and becomes
    // 08:00 UTC.
    auto tp = sys_days{ymd} + hours{*h} + minutes{*m} + seconds{*sec} + microseconds{micros} - minutes{offset_min};
    return time_point_cast<system_clock::duration>(tp);
}

std::string time_text(std::chrono::system_clock::time_point t) {
    // A 64-bit nanosecond count spans only about 292 years either side of 1970; times beyond that
    // need the overload that takes seconds.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t secs = ns / 1000000000;
    long long frac = ns % 1000000000;
    if (frac < 0) {
        frac += 1000000000;
        --secs;
    }
    return time_text(secs, static_cast<std::uint32_t>(frac));
}

std::string time_text(std::int64_t seconds, std::uint32_t nanoseconds) {
    const auto secs = static_cast<std::time_t>(seconds);
    const long long frac = nanoseconds;
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The shortest of the three widths that loses nothing is used. 120000000 ns prints ".120",
    // 123456000 ns prints ".123456", 123456789 ns prints all nine digits, and zero prints no
    // fraction.
    if (frac % 1000000 == 0 && frac != 0) {
        out += fmt::format(".{:03}", frac / 1000000);
    } else if (frac % 1000 == 0 && frac != 0) {
        out += fmt::format(".{:06}", frac / 1000);
    } else if (frac != 0) {
        out += fmt::format(".{:09}", frac);
    }
    return out + "+00:00";
}

std::string current_time_text() { return time_text(std::chrono::system_clock::now()); }


}  // namespace sorvanta::platform
