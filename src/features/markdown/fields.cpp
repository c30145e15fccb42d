/*
 * Parses signed 32-bit decimals from field values and gives the number after a largest one,
 * stopping at the top value.
 */
#include "features/markdown/fields.h"

#include <charconv>

namespace sorvanta::markdown {

std::optional<std::int32_t> parse_i32(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes a "-" but not a "+"
    // Lets from_chars see at most one sign: "++5" and "+-5" are none, while "-5" goes through.
    if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && digits.data() != text.data()))
        return std::nullopt;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::int32_t next_after(std::int32_t largest) {
    // E.g. 41 gives 42, and 2147483647 gives itself.
    return largest == std::numeric_limits<std::int32_t>::max() ? largest : largest + 1;
}

}  // namespace sorvanta::markdown
