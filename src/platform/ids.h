#pragma once
// Identifiers.
#include <string>
#include <string_view>

namespace sorvanta::platform {

// A random UUID (version 4), lower-case hyphenated.
std::string new_uuid_v4();
// True when `text` is a hyphenated UUID (any version, either case).
bool is_uuid(std::string_view text);

}  // namespace sorvanta::platform
