#pragma once
// Values of the "- **Field:** value" lines of the Markdown stores.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace sorvanta::markdown {

// A signed 32-bit decimal: an optional "+" or "-", then digits only, in
// range. Anything else (blanks included) is none.
std::optional<std::int32_t> parse_i32(std::string_view text);

// The largest value plus one, but never past the largest 32-bit value, so a
// hand-edited file holding it cannot make the next number overflow.
std::int32_t next_after(std::int32_t largest);

// The sort order after every record's `sort_order` (by `next_after`), or
// `when_empty` when there are no records.
template <typename Records>
std::int32_t next_sort_order(const Records& records, std::int32_t when_empty) {
    if (records.empty()) return when_empty;
    std::int32_t largest = std::numeric_limits<std::int32_t>::min();
    for (const auto& record : records) largest = std::max(largest, record.sort_order);
    return next_after(largest);
}

}  // namespace sorvanta::markdown
