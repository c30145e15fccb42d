#pragma once
// Values of the "- **Field:** value" lines of the Markdown stores.
#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvanta::markdown {

// A signed 32-bit decimal: an optional "+" or "-", then digits only, in
// range. Anything else (blanks included) is none.
std::optional<std::int32_t> parse_i32(std::string_view text);

// The largest value plus one, but never past the largest 32-bit value, so a
// hand-edited file holding it cannot make the next number overflow.
std::int32_t next_after(std::int32_t largest);

}  // namespace sorvanta::markdown
